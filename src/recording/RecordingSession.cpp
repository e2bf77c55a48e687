#include "recording/RecordingSession.h"

#include <sys/stat.h>

#include <cerrno>

#include "capture/SystemErrorText.h"
#include "recording/ClipFile.h"

namespace velamira {

const char* ExtensionFor(TClipFormat format) { return format == TClipFormat::Mp4 ? ".mp4" : ".gif"; }

TRecordingSession::TRecordingSession(IFrameSourceOpener& opener, TPost post, TWriterFactory writers)
    : opener_(opener),
      post_(std::move(post)),
      writers_(std::move(writers)),
      self_(std::make_shared<TRecordingSession*>(this)) {}

TRecordingSession::~TRecordingSession() {
  *self_ = nullptr;
  if (state_ == TState::Opening) opener_.Cancel();
  // A recording still running when the program ends is a clip the user
  // wants: it is completed and kept, as a stop would have done.
  if (pipeline_) {
    pipeline_->Stop();
    std::unique_ptr<IFrameSource> source = pipeline_->Join();
    source.reset();
    if (!pipeline_->Error() && file_) {
      try {
        Publish(*file_);
      } catch (const ERecordingFailed&) {
        // Nowhere left to say it; the unnamed file goes with the program.
      }
    }
    pipeline_.reset();
  }
  file_.reset();
}

bool TRecordingSession::Start(const TRecordingRequest& request, TOutcomeHandler onOutcome,
                              std::function<void(TState)> onState) {
  if (state_ != TState::Idle) return false;
  request_ = request;
  if (!request_.folder.empty() && request_.folder.back() != '/') request_.folder += '/';
  onOutcome_ = std::move(onOutcome);
  onState_ = std::move(onState);
  SetState(TState::Opening);
  std::weak_ptr<TRecordingSession*> weak = self_;
  opener_.Open(
      request_.hole,
      [weak](std::unique_ptr<IFrameSource> source) {
        if (auto self = weak.lock(); self && *self) (*self)->Opened(std::move(source));
      },
      [weak](const std::string& reason) {
        auto self = weak.lock();
        if (!self || !*self || (*self)->state_ != TState::Opening) return;
        TRecordingOutcome outcome;
        outcome.kind = TRecordingOutcome::TKind::NotStarted;
        outcome.reason = reason;
        (*self)->Finish(outcome);
      });
  return true;
}

void TRecordingSession::Opened(std::unique_ptr<IFrameSource> source) {
  if (state_ != TState::Opening) return;
  TRecordingOutcome failed;
  failed.kind = TRecordingOutcome::TKind::SaveFailed;
  try {
    // The capture folder may not exist yet, as for a capture; a failure
    // shows when the file cannot be made in it.
    if (!request_.folder.empty()) ::mkdir(request_.folder.c_str(), 0777);
    file_ = std::make_unique<TClipFile>(request_.folder);
    std::unique_ptr<IClipWriter> writer =
        writers_(request_.format, file_->Path(), source->Width(), source->Height(), request_.frameRate);
    TRecordingPipeline::TOptions options;
    options.frameRate = request_.frameRate;
    options.maxLength = request_.maxLength;
    std::weak_ptr<TRecordingSession*> weak = self_;
    TPost post = post_;
    pipeline_ = std::make_unique<TRecordingPipeline>(std::move(source), std::move(writer), options, [weak, post] {
      post([weak] {
        if (auto self = weak.lock(); self && *self) (*self)->Ended();
      });
    });
  } catch (const ERecordingFailed& e) {
    file_.reset();
    failed.reason = e.Reason();
    Finish(failed);
    return;
  }
  SetState(TState::Recording);
}

void TRecordingSession::Stop() {
  if (state_ == TState::Opening) {
    opener_.Cancel();
    TRecordingOutcome outcome;
    outcome.kind = TRecordingOutcome::TKind::Cancelled;
    Finish(outcome);
  } else if (state_ == TState::Recording) {
    SetState(TState::Finishing);
    pipeline_->Stop();
  }
}

std::chrono::microseconds TRecordingSession::Elapsed() const {
  return pipeline_ ? pipeline_->Elapsed() : std::chrono::microseconds(0);
}

void TRecordingSession::Ended() {
  if (!pipeline_) return;
  // The encoder is done: joining is immediate. The source is closed here,
  // on the interface thread, where it was made.
  std::unique_ptr<IFrameSource> source = pipeline_->Join();
  source.reset();
  TRecordingOutcome outcome;
  outcome.stats = pipeline_->Stats();
  outcome.reachedMaxLength = pipeline_->ReachedMaxLength();
  outcome.endedEarly = pipeline_->SourceEnded().value_or(std::string());
  const std::optional<std::string> error = pipeline_->Error();
  pipeline_.reset();
  if (error) {
    outcome.kind = TRecordingOutcome::TKind::SaveFailed;
    outcome.reason = *error;
  } else {
    try {
      outcome.path = Publish(*file_);
      outcome.kind = TRecordingOutcome::TKind::Saved;
    } catch (const ERecordingFailed& e) {
      outcome.kind = TRecordingOutcome::TKind::SaveFailed;
      outcome.reason = e.Reason();
    }
  }
  file_.reset();  // unpublished, it is removed
  Finish(outcome);
}

std::string TRecordingSession::Publish(TClipFile& file) {
  const std::string extension = ExtensionFor(request_.format);
  // A name that is taken gets " [2]" and so on, as a capture's does; the
  // link never replaces a file.
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string path = request_.folder + nombreConSufijos(request_.name, attempt, extension.size()) + extension;
    if (file.Publish(path)) return path;
  }
  throw ERecordingFailed(SystemErrorText(EEXIST));
}

void TRecordingSession::SetState(TState state) {
  state_ = state;
  if (onState_) onState_(state);
}

void TRecordingSession::Finish(const TRecordingOutcome& outcome) {
  SetState(TState::Idle);
  TOutcomeHandler handler = std::move(onOutcome_);
  onOutcome_ = {};
  if (handler) handler(outcome);
}

}  // namespace velamira
