#pragma once
// The record button, CTRL+SHIFT+F12 and `velamira --record`: start and stop
// a recording of the frame's hole, show it on the frame while it runs, and
// offer the clip as a capture is offered once it is complete.

#include <functional>
#include <string>
#include <vector>

#include "capture/CapturePorts.h"
#include "capture/CaptureState.h"
#include "platform/Ports.h"
#include "recording/RecordingOptions.h"
#include "recording/RecordingSession.h"

namespace velamira {

// The frame window as a recording sees it.
class IRecordingFrame {
 public:
  virtual ~IRecordingFrame() = default;
  // The hole on the screen, in device pixels.
  virtual TRect HoleOnScreen() = 0;
  // Whether a capture is still running (its dialog or message box open).
  virtual bool CaptureBusy() = 0;
  // While on: the frame shows plainly that it records, and keeps its size
  // and place; the hole stays see-through.
  virtual void ShowRecording(bool on) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The title the frame shows when it does not record.
  virtual void RestoreTitle() = 0;
};

// What came of one request, for whoever asked from outside.
struct TRecordReply {
  enum class TKind { Recording, Saved, Error };
  TKind kind = TKind::Error;
  std::string text;  // Saved: the clip's path; Error: why, one line
};

class TRecordingCommand {
 public:
  using TReplyHandler = std::function<void(const TRecordReply&)>;

  TRecordingCommand(TMainWindowState& state, IRecordingFrame& frame, ICaptureOptions& captureOptions,
                    std::function<TRecordingOptions()> options, IPostCaptureDialog& dialog, IMessageBoxes& messages,
                    IScreenGrabber& screen, IClock& clock, TRecordingSession& session);
  TRecordingCommand(const TRecordingCommand&) = delete;
  TRecordingCommand& operator=(const TRecordingCommand&) = delete;

  // Each answers `reply` once: Start when the recording runs (or could not
  // start), Stop when the clip is complete (or failed). Without a reply the
  // user is told in message boxes instead, as for the buttons and keys.
  void Start(TReplyHandler reply = {});
  void Stop(TReplyHandler reply = {});
  void Toggle(TReplyHandler reply = {});
  // Refreshes the elapsed time in the title; the frame calls it a few times
  // a second while Active().
  void Tick();
  // Learns when Active() changes.
  void SetOnActivity(std::function<void(bool active)> onActivity) { onActivity_ = std::move(onActivity); }
  // From the start until the clip is complete.
  bool Active() const { return session_.State() != TRecordingSession::TState::Idle; }

  // The title while recording, for `elapsed` seconds.
  static std::string RecordingTitle(long long elapsedSeconds);

 private:
  void Refuse(const TReplyHandler& reply, const std::string& why, bool tellUser);
  void StateChanged(TRecordingSession::TState state);
  void Ended(const TRecordingOutcome& outcome);

  TMainWindowState& state_;
  IRecordingFrame& frame_;
  ICaptureOptions& captureOptions_;
  std::function<TRecordingOptions()> options_;
  IPostCaptureDialog& dialog_;
  IMessageBoxes& messages_;
  IScreenGrabber& screen_;
  IClock& clock_;
  TRecordingSession& session_;
  // Who asked and waits: the start for the recording to run, the stops for
  // the clip to be complete.
  TReplyHandler startReply_;
  std::vector<TReplyHandler> stopReplies_;
  std::function<void(bool)> onActivity_;
};

}  // namespace velamira
