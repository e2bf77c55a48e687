/*
 * Connects recording to the rest of the program. The constructor gives the command to the frame
 * and lets the stop key toggle it, while OnChannelRequest drives the same command from outside.
 * Tasks from the session come back through PostToInterface, and the ticker runs only while the
 * command reports activity. The destructor detaches from the frame first, so the frame must still
 * exist then.
 */
#include "app/RecordingControl.h"

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>

#include "app/CaptureClient.h"
#include "app/Unit1.h"

namespace velamira {

namespace {

// Tasks from the encoder thread, run by the event loop of the interface
// thread.
void PostToInterface(std::function<void()> task) {
  // Queued, so the caller returns at once and the task runs later in the application object's
  // thread.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

// Builds the answer as a status word, a newline and, except for a started recording, a text: the
// clip's path or the error.
std::string WireReply(const TRecordReply& reply) {
  switch (reply.kind) {
    case TRecordReply::TKind::Recording: return std::string(channel::kRecording) + "\n";
    case TRecordReply::TKind::Saved: {
      std::error_code ignored;
      // The asker may have another working directory, so a relative path is completed here. On
      // failure the result is empty and the path goes out as it was.
      const std::filesystem::path absolute = std::filesystem::absolute(reply.text, ignored);
      return std::string(channel::kSaved) + "\n" + (absolute.empty() ? reply.text : absolute.string());
    }
    case TRecordReply::TKind::Error: break;
  }
  return std::string(channel::kError) + "\n" + reply.text;
}

}  // namespace

TRecordingControl::TRecordingControl(TFrmMain& frame, IFrameSourceOpener& opener, ICaptureOptions& captureOptions,
                                     std::function<TRecordingOptions()> options, IPostCaptureDialog& dialog,
                                     IMessageBoxes& messages, IScreenGrabber& screen, IClock& clock, IHotKey* stopKey,
                                     TRecordingSession::TWriterFactory writers)
    : frame_(frame),
      stopKey_(stopKey),
      session_(opener, PostToInterface, std::move(writers)),
      command_(frame.State(), frame, captureOptions, std::move(options), dialog, messages, screen, clock, session_) {
  frame_.SetRecording(&command_);
  // Seconds in the title: four looks a second keep it from lagging by more
  // than a quarter. The timer runs from each start until the clip is
  // complete.
  ticker_.setInterval(250);
  connect(&ticker_, &QTimer::timeout, this, [this] { command_.Tick(); });
  command_.SetOnActivity([this](bool active) {
    if (active) {
      ticker_.start();
    } else {
      ticker_.stop();
    }
  });
  if (stopKey_ != nullptr) {
    stopKeyHeld_ = stopKey_->Register([this] { command_.Toggle(); });
    if (!stopKeyHeld_) {
      std::fprintf(stderr, "velamira: otro programa usa CTRL+SHIFT+F12; la grabación se detiene con su botón\n");
    }
  }
}

TRecordingControl::~TRecordingControl() {
  frame_.SetRecording(nullptr);
  // Unregisters only a key that this object really obtained.
  if (stopKey_ != nullptr && stopKeyHeld_) stopKey_->Unregister();
}

void TRecordingControl::OnChannelRequest(const std::string& verb, std::function<void(const std::string&)> reply) {
  auto answer = [reply](const TRecordReply& r) { reply(WireReply(r)); };
  if (verb == "start") {
    command_.Start(answer);
  } else if (verb == "stop") {
    command_.Stop(answer);
  } else {
    // Any verb other than start and stop toggles.
    command_.Toggle(answer);
  }
}

}  // namespace velamira
