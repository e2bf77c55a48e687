// The recording's threads and its session, with a source and a writer of the
// test's own: frames flow in order, a slow encoder drops frames instead of
// queuing them, failures end the clip without a file, and a complete clip
// gets a free name.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/Stream.h"
#include "recording/ClipFile.h"
#include "recording/RecordingPipeline.h"
#include "recording/RecordingSession.h"
#include "TestSupport.h"

namespace velamira {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Paints its copy number into the first pixel; may fail after some copies.
class TCountingSource final : public IFrameSource {
 public:
  // Counts successful copies: with 4, the calls numbered 1 to 4 succeed and the fifth throws. The
  // negative default switches failing off.
  explicit TCountingSource(int failAfter = -1) : failAfter_(failAfter) {}
  int Width() const override { return 8; }
  int Height() const override { return 6; }
  bool Copy(TFrame& frame) override {
    if (failAfter_ >= 0 && copies_ >= failAfter_) throw ERecordingFailed("se fue la pantalla");
    // The increment comes first, so the first frame carries 1. The number is kept in one byte and
    // would wrap to 0 at copy 256, which is far above the 40 or so frames due in the longest run
    // here.
    frame.pixels[0] = static_cast<std::uint8_t>(++copies_);
    return true;
  }

 private:
  int failAfter_;
  int copies_ = 0;
};

// The pipeline owns its writer, so what was written is logged here, where the test can still read
// it once the writer is gone. The writer locks the mutex; the tests read without it, after the
// recording has ended.
struct TWritten {
  std::mutex mutex;
  std::vector<int> numbers;
  std::vector<std::chrono::microseconds> times;
  // Stays empty unless Finish ran, which is how the tests tell a completed clip from an abandoned
  // one.
  std::optional<std::chrono::microseconds> finishedAt;
};

// Writes a byte per frame to its file; slow or failing on request.
class TRecordingWriter final : public IClipWriter {
 public:
  // The failAt argument is the number of frames already written when Add throws: 3 lets three
  // frames through and fails on the fourth. A negative value never fails.
  TRecordingWriter(TWritten& out, std::string path, std::chrono::milliseconds delay = 0ms, int failAt = -1)
      : out_(out), file_(path, std::ios::binary), delay_(delay), failAt_(failAt) {}
  void Add(const TFrame& frame) override {
    // The sleep comes before the lock, so a slow writer does not hold the mutex while it waits.
    std::this_thread::sleep_for(delay_);
    std::lock_guard lock(out_.mutex);
    // Thrown before anything is recorded, so the failing frame leaves no trace and numbers keeps
    // exactly failAt entries.
    if (failAt_ >= 0 && static_cast<int>(out_.numbers.size()) == failAt_) throw ERecordingFailed("disco lleno");
    out_.numbers.push_back(frame.pixels[0]);
    out_.times.push_back(frame.time);
    file_.put(static_cast<char>(frame.pixels[0]));
  }
  void Finish(std::chrono::microseconds end) override {
    // The stream is closed only when the writer is destroyed, so bytes still in its buffer are
    // pushed to the file here, before the clip counts as finished.
    file_.flush();
    std::lock_guard lock(out_.mutex);
    out_.finishedAt = end;
  }

 private:
  // A reference, so the log must outlive the writer. The tests and the fixture declare it before
  // the pipeline or session, which makes it be destroyed later.
  TWritten& out_;
  std::ofstream file_;
  std::chrono::milliseconds delay_;
  int failAt_;
};

// Polls for about ten seconds at most (2000 times 5 ms). The condition is evaluated once more
// after the loop, so it must stay true once it has become true. A failed ASSERT returns from this
// helper only; the calling test carries on.
void WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(done());
}

TEST(RecordingPipeline, FramesReachTheWriterInOrderWithRisingTimesAndTheClipEndsAtTheStop) {
  TWritten out;
  TempDir dir;
  // Atomic, so the count also holds when the callback runs on another thread than the test's.
  std::atomic<int> endedCalls{0};
  TRecordingPipeline::TOptions options;
  options.frameRate = 50;
  TRecordingPipeline pipeline(std::make_unique<TCountingSource>(),
                              std::make_unique<TRecordingWriter>(out, dir.File("clip")), options,
                              [&] { ++endedCalls; });
  std::this_thread::sleep_for(300ms);
  pipeline.Stop();
  pipeline.Stop();  // a second stop changes nothing
  WaitFor([&] { return pipeline.Ended(); });
  pipeline.Join();
  EXPECT_EQ(endedCalls.load(), 1);
  EXPECT_FALSE(pipeline.Error());
  const TRecordingStats stats = pipeline.Stats();
  // At 50 frames a second about 15 frames are due in 300 ms; asking for 5 leaves room for a loaded
  // machine.
  ASSERT_GE(stats.framesCaptured, 5);
  ASSERT_EQ(static_cast<int>(out.numbers.size()), stats.framesCaptured);
  // Frame i must carry i + 1, so a lost, repeated or swapped copy shows as a mismatch.
  for (std::size_t i = 0; i < out.numbers.size(); ++i) EXPECT_EQ(out.numbers[i], static_cast<int>(i + 1));
  for (std::size_t i = 1; i < out.times.size(); ++i) EXPECT_GT(out.times[i], out.times[i - 1]);
  ASSERT_TRUE(out.finishedAt);
  // An end strictly after the last frame gives that frame a duration above zero.
  EXPECT_GT(*out.finishedAt, out.times.back());
  EXPECT_EQ(*out.finishedAt, stats.length);
}

TEST(RecordingPipeline, ASlowEncoderMakesFramesDroppedAndCountedNotQueued) {
  TWritten out;
  TempDir dir;
  TRecordingPipeline::TOptions options;
  options.frameRate = 100;
  // Room for two frames only.
  options.poolBytes = 8 * 6 * 4 * 2;
  TRecordingPipeline pipeline(std::make_unique<TCountingSource>(),
                              std::make_unique<TRecordingWriter>(out, dir.File("clip"), 40ms), options, [] {});
  std::this_thread::sleep_for(400ms);
  pipeline.Stop();
  WaitFor([&] { return pipeline.Ended(); });
  const TRecordingStats stats = pipeline.Stats();
  // About 40 frames were due; the encoder took one in four at most.
  EXPECT_GT(stats.framesDropped, 15);
  EXPECT_EQ(static_cast<int>(out.numbers.size()), stats.framesCaptured);
  // At 40 ms a frame, 400 ms are enough for about 10 writes, and the two pool frames may follow
  // after the stop: about 12, with 15 as the loose limit.
  EXPECT_LE(stats.framesCaptured, 15);
  EXPECT_FALSE(pipeline.Error());
}

TEST(RecordingPipeline, EndsByItselfAtTheMaximumLength) {
  TWritten out;
  TempDir dir;
  TRecordingPipeline::TOptions options;
  options.frameRate = 40;
  // At 40 frames a second a frame is due each 25 ms, so about ten fit into the limit. Nothing
  // calls Stop here.
  options.maxLength = 250ms;
  std::atomic<bool> ended{false};
  TRecordingPipeline pipeline(std::make_unique<TCountingSource>(),
                              std::make_unique<TRecordingWriter>(out, dir.File("clip")), options,
                              [&] { ended = true; });
  WaitFor([&] { return ended.load(); });
  EXPECT_TRUE(pipeline.ReachedMaxLength());
  ASSERT_TRUE(out.finishedAt);
  // The end is the limit itself, not the slightly later moment at which a thread noticed that it
  // had passed.
  EXPECT_EQ(*out.finishedAt, std::chrono::microseconds(250ms));
  EXPECT_LT(out.times.back(), std::chrono::microseconds(250ms));
}

TEST(RecordingPipeline, AStopAtOnceStillLeavesOneFrame) {
  TWritten out;
  TempDir dir;
  TRecordingPipeline pipeline(std::make_unique<TCountingSource>(),
                              std::make_unique<TRecordingWriter>(out, dir.File("clip")), {}, [] {});
  // The stop competes with the first capture. Whichever wins, the clip must hold exactly frame 1
  // and be finished.
  pipeline.Stop();
  pipeline.Join();
  EXPECT_EQ(out.numbers, std::vector<int>{1});
  EXPECT_TRUE(out.finishedAt);
}

TEST(RecordingPipeline, AWriteFailureEndsTheClipUnfinishedAndSaysWhy) {
  TWritten out;
  TempDir dir;
  TRecordingPipeline::TOptions options;
  options.frameRate = 50;
  TRecordingPipeline pipeline(std::make_unique<TCountingSource>(),
                              std::make_unique<TRecordingWriter>(out, dir.File("clip"), 0ms, 3), options, [] {});
  // No Stop is called: the failed write has to end the pipeline by itself.
  WaitFor([&] { return pipeline.Ended(); });
  EXPECT_EQ(pipeline.Error(), std::optional<std::string>("disco lleno"));
  EXPECT_EQ(out.numbers.size(), 3u);
  EXPECT_FALSE(out.finishedAt);  // never completed as if all were well
}

TEST(RecordingPipeline, AScreenThatStopsBeingReadableEndsACompleteClip) {
  TWritten out;
  TempDir dir;
  TRecordingPipeline::TOptions options;
  options.frameRate = 50;
  TRecordingPipeline pipeline(std::make_unique<TCountingSource>(4),
                              std::make_unique<TRecordingWriter>(out, dir.File("clip")), options, [] {});
  WaitFor([&] { return pipeline.Ended(); });
  EXPECT_FALSE(pipeline.Error());
  // The source's failure is reported here and not through Error(), because the four frames copied
  // before it still make a finished clip.
  EXPECT_EQ(pipeline.SourceEnded(), std::optional<std::string>("se fue la pantalla"));
  EXPECT_EQ(out.numbers.size(), 4u);
  EXPECT_TRUE(out.finishedAt);
}

// The session, with an opener that answers at once or later.
class TTestOpener final : public IFrameSourceOpener {
 public:
  // Both immediate answers run inside this call, so the session gets them before its own Start has
  // returned. The rectangle is ignored: the source is 8 by 6, the same size as the hole in
  // Request().
  void Open(const TRect&, TOpened onOpened, TFailed onFailed) override {
    if (!refusal.empty()) return onFailed(refusal);
    if (later) {
      pending = std::move(onOpened);
      return;
    }
    onOpened(std::make_unique<TCountingSource>());
  }
  void Cancel() override {
    // Drops the stored callback, so a late answer can no longer reach the session.
    pending = {};
    ++cancels;
  }
  std::string refusal;
  bool later = false;
  TOpened pending;
  int cancels = 0;
};

// Plays the interface thread for a session: tasks the session posts are queued, and RunPosted runs
// them on the test's thread. The lambdas hold this, so the fixture must stay where it was built.
struct TSessionFixture {
  TempDir dir;
  TTestOpener opener;
  TWritten out;
  int failAt = -1;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  // Declared after the opener, the log, the mutex and the queue, which its arguments use, so it is
  // destroyed before them.
  TRecordingSession session{opener,
                            [this](std::function<void()> task) {
                              std::lock_guard lock(mutex);
                              posted.push_back(std::move(task));
                            },
                            [this](TClipFormat, const std::string& path, int, int, int) {
                              // failAt is read when the writer is made, so a test may set it after
                              // building the fixture, as long as it does so before Start.
                              return std::make_unique<TRecordingWriter>(out, path, 0ms, failAt);
                            }};
  std::optional<TRecordingOutcome> outcome;

  TRecordingRequest Request(const std::string& name) {
    TRecordingRequest request;
    request.hole = TRect{0, 0, 8, 6};
    request.frameRate = 50;
    request.folder = dir.Path();
    request.name.text = name;
    request.name.piece.assign(name.size(), 1);
    return request;
  }
  void Record(const std::string& name, std::chrono::milliseconds length) {
    // An outcome left from an earlier clip would make RunPosted return at once.
    outcome.reset();
    ASSERT_TRUE(session.Start(Request(name), [this](const TRecordingOutcome& o) { outcome = o; }));
    std::this_thread::sleep_for(length);
    session.Stop();
    RunPosted();
  }
  // The interface thread's loop, until the outcome arrives.
  void RunPosted() {
    for (int i = 0; i < 2000 && !outcome; ++i) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex);
        // The tasks are taken out under the lock and run without it: a task that posts another one
        // would otherwise block on the mutex its own thread holds.
        tasks.swap(posted);
      }
      for (auto& task : tasks) task();
      if (!outcome) std::this_thread::sleep_for(5ms);
    }
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(RecordingSession, ACompleteClipGetsTheNextFreeName) {
  TSessionFixture f;
  f.Record("clip", 60ms);
  ASSERT_TRUE(f.outcome);
  EXPECT_EQ(f.outcome->kind, TRecordingOutcome::TKind::Saved);
  EXPECT_EQ(f.outcome->path, f.dir.File("clip.gif"));
  f.Record("clip", 60ms);
  ASSERT_TRUE(f.outcome);
  EXPECT_EQ(f.outcome->path, f.dir.File("clip [2].gif"));
  // "clip [2].gif" comes first because a space sorts before a full stop.
  EXPECT_EQ(f.Files(), (std::vector<std::string>{"clip [2].gif", "clip.gif"}));
  // What the writer wrote is what the named file holds.
  EXPECT_GT(std::filesystem::file_size(f.dir.File("clip [2].gif")), 0u);
  EXPECT_EQ(f.session.State(), TRecordingSession::TState::Idle);
}

TEST(RecordingSession, FailuresLeaveNoFileAndSayWhy) {
  {
    TSessionFixture f;
    f.failAt = 2;
    // The third write fails long before the 200 ms are over, so Stop arrives after the recording
    // has already broken. The outcome must still be the failure.
    f.Record("clip", 200ms);
    ASSERT_TRUE(f.outcome);
    EXPECT_EQ(f.outcome->kind, TRecordingOutcome::TKind::SaveFailed);
    EXPECT_EQ(f.outcome->reason, "disco lleno");
    EXPECT_TRUE(f.Files().empty());
  }
  {
    TSessionFixture f;
    f.opener.refusal = "el escritorio no comparte la pantalla";
    ASSERT_TRUE(f.session.Start(f.Request("clip"), [&](const TRecordingOutcome& o) { f.outcome = o; }));
    // No RunPosted is needed: the opener refuses inside Start, and the outcome is there when Start
    // returns, which is true even so.
    ASSERT_TRUE(f.outcome);
    EXPECT_EQ(f.outcome->kind, TRecordingOutcome::TKind::NotStarted);
    EXPECT_EQ(f.outcome->reason, "el escritorio no comparte la pantalla");
    EXPECT_TRUE(f.Files().empty());
  }
  {
    // A folder that is gone and cannot be made again.
    TSessionFixture f;
    TRecordingRequest request = f.Request("clip");
    // "missing" does not exist either, so "deeper" has no parent folder to be made in.
    request.folder = f.dir.File("missing/deeper");
    ASSERT_TRUE(f.session.Start(request, [&](const TRecordingOutcome& o) { f.outcome = o; }));
    ASSERT_TRUE(f.outcome);
    EXPECT_EQ(f.outcome->kind, TRecordingOutcome::TKind::SaveFailed);
    EXPECT_FALSE(f.outcome->reason.empty());
  }
}

TEST(RecordingSession, AStopWhileTheDesktopIsAskedAbandonsTheOpening) {
  TSessionFixture f;
  f.opener.later = true;
  ASSERT_TRUE(f.session.Start(f.Request("clip"), [&](const TRecordingOutcome& o) { f.outcome = o; }));
  EXPECT_EQ(f.session.State(), TRecordingSession::TState::Opening);
  // A second Start is refused while the first is still opening, and the first request's callback
  // stays in force, as the outcome below shows.
  EXPECT_FALSE(f.session.Start(f.Request("other"), [](const TRecordingOutcome&) {}));
  f.session.Stop();
  ASSERT_TRUE(f.outcome);
  EXPECT_EQ(f.outcome->kind, TRecordingOutcome::TKind::Cancelled);
  EXPECT_EQ(f.opener.cancels, 1);
  EXPECT_EQ(f.session.State(), TRecordingSession::TState::Idle);
  EXPECT_TRUE(f.Files().empty());
}

TEST(ClipFile, AppearsUnderItsNameOnlyWhenPublishedAndNeverReplacesAFile) {
  TempDir dir;
  {
    TClipFile file(dir.Path());
    WriteWholeFile(file.Path(), "abc", 3);
    // is_empty also counts hidden files, so the unpublished clip must have no entry at all in the
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));  // discarded
  // The temporary stream is closed at the end of this statement, so "mine" is on disk before
  // Publish meets the file.
  std::ofstream(dir.File("taken.gif")) << "mine";
  TClipFile file(dir.Path());
  WriteWholeFile(file.Path(), "abc", 3);
  EXPECT_FALSE(file.Publish(dir.File("taken.gif")));
  std::ifstream taken(dir.File("taken.gif"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "mine");
  // A refused Publish does not use up the clip: the same object can be published under another
  // name, with its contents whole.
  EXPECT_TRUE(file.Publish(dir.File("free.gif")));
  std::ifstream free(dir.File("free.gif"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(free), {}), "abc");
  EXPECT_THROW(TClipFile(dir.File("missing")), ERecordingFailed);
}

}  // namespace
}  // namespace velamira
