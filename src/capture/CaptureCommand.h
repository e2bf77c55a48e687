#pragma once
// The capture button and the CTRL+F12 hot-key: copies the frame's hole, the
// active window or the screen, and writes the copy to a file in the capture
// folder or puts it on the clipboard.

#include <functional>
#include <string>

#include "capture/CapturePorts.h"
#include "capture/CaptureState.h"
#include "platform/Ports.h"

namespace velamira {

// Whether every pixel of `raster` is black; the unused fourth byte of device
// pixels is not looked at.
bool IsAllBlack(const TBitmap& raster);

// What became of one capture command.
struct TCaptureOutcome {
  enum class TKind {
    Saved,               // `path` is the file written
    Clipboard,           // the picture is on the clipboard
    Busy,                // another capture is still running (its dialog or message box is open)
    ActiveWindowIsOurs,  // active-window mode while our own window is the active one
    NothingCaptured,     // no foreground window, or a hole of no size
    CopyFailed,          // the screen could not be read, or no screen shows the hole; `detail`
                         // says why, for the user
    SaveFailed,          // the file could not be written; `detail` is the capture folder
    Failed,              // another error, which goes on to the caller; `detail` is its message
  };
  TKind kind = TKind::Failed;
  std::string path;
  std::string detail;
  // SaveFailed: why, in Spanish, when the system said.
  std::string cause = {};
};

class TCaptureCommand {
 public:
  // Called once per Run(), as soon as the outcome is known: before the
  // post-capture dialog or the closing message box opens, which may stay
  // open for as long as the user likes.
  using TOutcomeHandler = std::function<void(const TCaptureOutcome&)>;

  TCaptureCommand(TMainWindowState& state, ICaptureWindow& window, ICaptureOptions& options,
                  IPostCaptureDialog& dialog, IShareUrlCache& shareUrl, ICaptureWriter& writer,
                  IScreenGrabber& screen, IClipboard& clipboard, IMessageBoxes& messages, ISoundPlayer& sound,
                  IFileSystem& fs, IClock& clock);
  TCaptureCommand(const TCaptureCommand&) = delete;
  TCaptureCommand& operator=(const TCaptureCommand&) = delete;

  // One capture. Returns at once while a capture is still running: its
  // message boxes, its dialog and the wait while the window is hidden all
  // serve events, so the hot-key can arrive again in the middle of one.
  // Errors other than a failed save propagate to the caller; the window is
  // shown again and its title restored first.
  void Run(const TOutcomeHandler& onOutcome = {});
  bool Running() const { return running_; }

 private:
  void Capture();
  // Gives the outcome to this run's handler, once; later calls do nothing.
  void Report(TCaptureOutcome::TKind kind, std::string path = {}, std::string detail = {},
              std::string cause = {});
  TBitmap CopyScreen();
  // Whether an all-black copy is the screen's real content or the server
  // failing to read it: the window's own pixels are copied the same way.
  bool ScreenReadsBlack();
  // Writes `raster` to a new file in the capture folder. On success returns
  // true with the file's path in `savedPath`; on failure the user has been
  // told and nothing of ours is left on disk.
  bool SaveToFile(TBitmap& raster, TCaptureFormat format, const std::string& title, std::string& savedPath);
  // `cause` is empty when the folder is to blame, which the usual text says;
  // otherwise it names what went wrong.
  void ReportSaveFailure(const std::string& cause = {});

  TMainWindowState& state_;
  ICaptureWindow& window_;
  ICaptureOptions& options_;
  IPostCaptureDialog& dialog_;
  IShareUrlCache& shareUrl_;
  ICaptureWriter& writer_;
  IScreenGrabber& screen_;
  IClipboard& clipboard_;
  IMessageBoxes& messages_;
  ISoundPlayer& sound_;
  IFileSystem& fs_;
  IClock& clock_;
  bool running_ = false;
  TOutcomeHandler onOutcome_;
  bool reported_ = false;
};

}  // namespace velamira
