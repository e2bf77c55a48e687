#include "recording/RecordingPipeline.h"

#include <algorithm>
#include <exception>

namespace velamira {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr char kEncoderFailed[] = "el codificador falló";

}  // namespace

TRecordingPipeline::TRecordingPipeline(std::unique_ptr<IFrameSource> source, std::unique_ptr<IClipWriter> writer,
                                       const TOptions& options, std::function<void()> onEnded)
    : source_(std::move(source)), writer_(std::move(writer)), options_(options), onEnded_(std::move(onEnded)) {
  options_.frameRate = std::max(1, options_.frameRate);
  const std::size_t frameBytes =
      std::max<std::size_t>(1, static_cast<std::size_t>(source_->Width()) * 4 * static_cast<std::size_t>(source_->Height()));
  const std::size_t poolFrames = std::clamp<std::size_t>(options_.poolBytes / frameBytes, 2, kMaxPoolFrames);
  // Allocated as they are first needed: a short clip of a large hole that
  // the encoder keeps up with never holds more than two or three.
  free_.resize(poolFrames);
  start_ = TClock::now();
  capture_ = std::thread([this] { CaptureLoop(); });
  encoder_ = std::thread([this] { EncodeLoop(); });
}

TRecordingPipeline::~TRecordingPipeline() {
  Stop();
  if (capture_.joinable()) capture_.join();
  if (encoder_.joinable()) encoder_.join();
}

void TRecordingPipeline::Stop() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  stopAt_ = TClock::now();
  wake_.notify_all();
}

std::chrono::microseconds TRecordingPipeline::Elapsed() const {
  if (ended_.load()) return stats_.length;
  return std::min(duration_cast<microseconds>(TClock::now() - start_), options_.maxLength);
}

std::unique_ptr<IFrameSource> TRecordingPipeline::Join() {
  if (capture_.joinable()) capture_.join();
  if (encoder_.joinable()) encoder_.join();
  return std::move(source_);
}

TRecordingStats TRecordingPipeline::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::optional<std::string> TRecordingPipeline::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::optional<std::string> TRecordingPipeline::SourceEnded() const {
  std::lock_guard lock(mutex_);
  return sourceEnded_;
}

std::unique_ptr<TFrame> TRecordingPipeline::TakeFree() {
  std::lock_guard lock(mutex_);
  // A null slot is a frame not yet allocated; an empty pool means every
  // frame is queued or being written.
  if (free_.empty()) return nullptr;
  std::unique_ptr<TFrame> frame = std::move(free_.back());
  free_.pop_back();
  return frame ? std::move(frame) : std::make_unique<TFrame>();
}

void TRecordingPipeline::GiveBack(std::unique_ptr<TFrame> frame) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(frame));
}

void TRecordingPipeline::CaptureLoop() {
  const nanoseconds period(1'000'000'000LL / options_.frameRate);
  TClock::time_point due = start_;
  const int width = source_->Width();
  const int height = source_->Height();
  // The first frame is copied whatever happens, so that a stop pressed at
  // once still leaves a clip of one picture rather than an empty file.
  bool first = true;
  for (;;) {
    if (!first) {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, due, [this] { return stopping_; });
      if (stopping_) break;
    }
    const TClock::time_point now = TClock::now();
    if (!first && now - start_ >= options_.maxLength) {
      reachedMax_ = true;
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stopAt_ = start_ + options_.maxLength;
      break;
    }
    // Deadlines that passed while a copy ran late are frames nobody saw.
    if (now - due >= period) {
      const auto missed = (now - due) / period;
      due += missed * period;
      std::lock_guard lock(mutex_);
      stats_.framesDropped += static_cast<int>(missed);
    }
    std::unique_ptr<TFrame> frame = TakeFree();
    if (!frame) {
      std::lock_guard lock(mutex_);
      ++stats_.framesDropped;
    } else {
      frame->Resize(width, height);
      bool changed = false;
      std::optional<std::string> gone;
      try {
        changed = source_->Copy(*frame);
      } catch (const std::exception& e) {
        gone = e.what();  // an ERecordingFailed's what() is its reason
      }
      if (gone) {
        GiveBack(std::move(frame));
        std::lock_guard lock(mutex_);
        sourceEnded_ = gone;
        stopping_ = true;
        stopAt_ = now;
        break;
      }
      frame->time = duration_cast<microseconds>(now - start_);
      // A picture like the one before adds nothing: the one before just
      // shows longer. The first is always kept.
      if (changed || first) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(frame));
        ++stats_.framesCaptured;
        ready_.notify_one();
      } else {
        GiveBack(std::move(frame));
      }
    }
    first = false;
    due += period;
  }
  std::lock_guard lock(mutex_);
  captureDone_ = true;
  ready_.notify_all();
}

void TRecordingPipeline::EncodeLoop() {
  bool failed = false;
  for (;;) {
    std::unique_ptr<TFrame> frame;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty() || captureDone_; });
      if (queue_.empty()) break;
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!failed) {
      std::optional<std::string> why;
      try {
        writer_->Add(*frame);
      } catch (const ERecordingFailed& e) {
        why = e.Reason();
      } catch (const std::exception&) {
        why = kEncoderFailed;
      }
      if (why) {
        // Nothing more is written; the capture thread is told to end and
        // what it still queues is only given back.
        failed = true;
        std::lock_guard lock(mutex_);
        error_ = why;
        if (!stopping_) {
          stopping_ = true;
          stopAt_ = TClock::now();
        }
        wake_.notify_all();
      }
    }
    GiveBack(std::move(frame));
  }

  microseconds end{0};
  {
    std::lock_guard lock(mutex_);
    end = duration_cast<microseconds>(stopAt_.value_or(TClock::now()) - start_);
    end = std::min(end, options_.maxLength);
  }
  if (!failed) {
    std::optional<std::string> why;
    try {
      writer_->Finish(end);
    } catch (const ERecordingFailed& e) {
      why = e.Reason();
    } catch (const std::exception&) {
      why = kEncoderFailed;
    }
    if (why) {
      std::lock_guard lock(mutex_);
      error_ = why;
    }
  }
  {
    std::lock_guard lock(mutex_);
    stats_.length = end;
  }
  // The writer holds the file open: it is closed here, on this thread,
  // before anyone is told the clip is done.
  writer_.reset();
  ended_ = true;
  if (onEnded_) onEnded_();
}

}  // namespace velamira
