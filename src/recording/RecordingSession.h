#pragma once
// One recording from the frame's point of view: ask for a source for the
// hole, write the clip on the pipeline's threads, and give the complete file
// its name at the end. The interface thread only starts, stops and asks how
// far along it is; it never waits for a copy or the encoder.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "capture/FileNaming.h"
#include "recording/RecordingPipeline.h"
#include "recording/RecordingPorts.h"

namespace velamira {

class TClipFile;

enum class TClipFormat { Gif, Mp4 };

// ".gif", ".mp4".
const char* ExtensionFor(TClipFormat format);

struct TRecordingRequest {
  TRect hole;
  TClipFormat format = TClipFormat::Gif;
  int frameRate = 15;
  std::chrono::seconds maxLength = std::chrono::minutes(5);
  // Where the clip goes, and its name as the capture pattern made it when
  // the recording started (without extension).
  std::string folder;
  TExpandedName name;
};

struct TRecordingOutcome {
  enum class TKind {
    Saved,        // `path` is the clip
    NotStarted,   // no source: `reason` says why
    SaveFailed,   // the clip could not be written and nothing was left: `reason` says why
    Cancelled,    // stopped before the source opened
  };
  TKind kind = TKind::NotStarted;
  std::string path;
  std::string reason;
  TRecordingStats stats;
  // Saved: why it ended before it was stopped (the screen stopped being
  // readable), when it did.
  std::string endedEarly;
  bool reachedMaxLength = false;
};

class TRecordingSession {
 public:
  enum class TState { Idle, Opening, Recording, Finishing };

  // Runs a task on the interface thread, later: the pipeline ends on its
  // encoder thread and the rest happens there.
  using TPost = std::function<void(std::function<void()>)>;
  // The clip's format for a file opened at `path`; raises ERecordingFailed.
  using TWriterFactory =
      std::function<std::unique_ptr<IClipWriter>(TClipFormat, const std::string& path, int width, int height, int rate)>;
  using TOutcomeHandler = std::function<void(const TRecordingOutcome&)>;

  TRecordingSession(IFrameSourceOpener& opener, TPost post, TWriterFactory writers);
  // Completes and keeps a clip still being recorded, waiting for its
  // encoder; runs no handler.
  ~TRecordingSession();
  TRecordingSession(const TRecordingSession&) = delete;
  TRecordingSession& operator=(const TRecordingSession&) = delete;

  // Starts when idle (false otherwise). `onOutcome` runs once, on the
  // interface thread, when the recording is over whatever happened;
  // `onState` on every change of state.
  bool Start(const TRecordingRequest& request, TOutcomeHandler onOutcome, std::function<void(TState)> onState = {});
  // Ends the clip (or abandons the opening); the outcome follows once the
  // file is complete. Does nothing when idle or already finishing.
  void Stop();

  TState State() const { return state_; }
  // How long the clip is so far.
  std::chrono::microseconds Elapsed() const;
  const TRecordingRequest& Request() const { return request_; }

 private:
  void Opened(std::unique_ptr<IFrameSource> source);
  void Ended();
  void SetState(TState state);
  void Finish(const TRecordingOutcome& outcome);
  std::string Publish(TClipFile& file);

  IFrameSourceOpener& opener_;
  TPost post_;
  TWriterFactory writers_;
  TState state_ = TState::Idle;
  TRecordingRequest request_;
  TOutcomeHandler onOutcome_;
  std::function<void(TState)> onState_;
  std::unique_ptr<TClipFile> file_;
  std::unique_ptr<TRecordingPipeline> pipeline_;
  // Tasks posted from the encoder thread find it expired once we are gone.
  std::shared_ptr<TRecordingSession*> self_;
};

// The real formats: our animated GIF writer, and MP4 through FFmpeg.
TRecordingSession::TWriterFactory ClipWriters();

}  // namespace velamira
