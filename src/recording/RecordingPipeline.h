#pragma once
// The threads of one recording. The capture thread copies the hole at the
// frame rate, on deadlines of the steady clock; the encoder thread writes
// what it copied. Between them a queue of a few frames, drawn from a fixed
// pool: when the encoder falls behind and the pool is empty, the frame due
// is dropped and counted, never queued without bound, so memory stays the
// same whatever the length. Nothing here blocks the interface thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/RecordingPorts.h"

namespace velamira {

struct TRecordingStats {
  int framesCaptured = 0;  // copied and handed to the encoder
  int framesDropped = 0;   // due, but not copied: the encoder or the copy fell behind
  std::chrono::microseconds length{0};  // from the start to the end of the clip
};

class TRecordingPipeline {
 public:
  using TClock = std::chrono::steady_clock;

  struct TOptions {
    int frameRate = 15;
    std::chrono::microseconds maxLength = std::chrono::minutes(5);
    // The pool's size in bytes; it holds at least two frames and at most
    // kMaxPoolFrames.
    std::size_t poolBytes = std::size_t{64} << 20;
  };
  static constexpr std::size_t kMaxPoolFrames = 32;

  // Starts both threads at once; the clip's time 0 is now. `onEnded` runs
  // once, on the encoder thread, when the clip is complete or failed: after
  // Stop(), at the maximum length, or on an error.
  TRecordingPipeline(std::unique_ptr<IFrameSource> source, std::unique_ptr<IClipWriter> writer,
                     const TOptions& options, std::function<void()> onEnded);
  // Stops and waits for both threads; the clip is then complete or failed.
  ~TRecordingPipeline();
  TRecordingPipeline(const TRecordingPipeline&) = delete;
  TRecordingPipeline& operator=(const TRecordingPipeline&) = delete;

  // Ends the clip now; returns at once. Later calls do nothing.
  void Stop();
  // Time since the start, up to the end once it ended.
  std::chrono::microseconds Elapsed() const;
  // Whether the threads are done; then the results below are final.
  bool Ended() const { return ended_.load(); }
  // Waits for the threads to be done (at once after onEnded), and gives the
  // source back, to be closed by the caller on its own thread.
  std::unique_ptr<IFrameSource> Join();

  TRecordingStats Stats() const;
  // Why the clip could not be written; none when it is complete.
  std::optional<std::string> Error() const;
  // Why the recording ended before it was asked to, when the screen stopped
  // being readable; the clip is complete up to then.
  std::optional<std::string> SourceEnded() const;
  bool ReachedMaxLength() const { return reachedMax_.load(); }

 private:
  void CaptureLoop();
  void EncodeLoop();
  std::unique_ptr<TFrame> TakeFree();
  void GiveBack(std::unique_ptr<TFrame> frame);

  std::unique_ptr<IFrameSource> source_;
  std::unique_ptr<IClipWriter> writer_;
  TOptions options_;
  std::function<void()> onEnded_;
  TClock::time_point start_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // the capture thread's deadline, cut short by Stop
  std::condition_variable ready_;  // the encoder's queue
  std::vector<std::unique_ptr<TFrame>> free_;
  std::deque<std::unique_ptr<TFrame>> queue_;
  bool stopping_ = false;
  bool captureDone_ = false;
  std::optional<TClock::time_point> stopAt_;
  std::optional<std::string> error_;
  std::optional<std::string> sourceEnded_;
  TRecordingStats stats_;
  std::atomic<bool> reachedMax_{false};
  std::atomic<bool> ended_{false};
  std::chrono::microseconds end_{0};

  std::thread capture_;
  std::thread encoder_;
};

}  // namespace velamira
