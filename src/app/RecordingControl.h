#pragma once
// The recording's place in the running program: its session and command,
// the timer that keeps the elapsed time in the frame's title, CTRL+SHIFT+F12
// and the capture channel's record requests.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "recording/RecordingCommand.h"
#include "recording/RecordingSession.h"

namespace velamira {

class TFrmMain;

class TRecordingControl : public QObject {
  Q_OBJECT

 public:
  // `stopKey` (may be null) is CTRL+SHIFT+F12: it starts and stops a
  // recording, like the button. Everything passed in must outlive this.
  TRecordingControl(TFrmMain& frame, IFrameSourceOpener& opener, ICaptureOptions& captureOptions,
                    std::function<TRecordingOptions()> options, IPostCaptureDialog& dialog, IMessageBoxes& messages,
                    IScreenGrabber& screen, IClock& clock, IHotKey* stopKey,
                    TRecordingSession::TWriterFactory writers = ClipWriters());
  ~TRecordingControl() override;

  TRecordingCommand& Command() { return command_; }
  // A record request from the channel, answered in its wire format.
  void OnChannelRequest(const std::string& verb, std::function<void(const std::string&)> reply);
  // Whether CTRL+SHIFT+F12 is ours.
  bool StopKeyHeld() const { return stopKeyHeld_; }

 private:
  TFrmMain& frame_;
  IHotKey* stopKey_;
  bool stopKeyHeld_ = false;
  TRecordingSession session_;
  TRecordingCommand command_;
  QTimer ticker_;
};

}  // namespace velamira
