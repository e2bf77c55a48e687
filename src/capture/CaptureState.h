#pragma once
// The main window state that the capture command, the frame logic and the
// dialogs share. One instance, owned by the main window for the whole run.

#include <string>

#include "platform/Geometry.h"

namespace velamira {

enum class TCaptureMode { Frame, ActiveWindow, FullScreen };
enum class TOutputFormat { JPG, GIF, BMP, PNG, Clipboard };

// Fixed widths of the window around the hole: the top one spans the title
// strip and the tool bar.
struct TFrameMargins {
  static constexpr int top = 64;
  static constexpr int bottom = 4;
  static constexpr int left = 4;
  static constexpr int right = 4;
};

struct TMainWindowState {
  TCaptureMode mode = TCaptureMode::Frame;
  TOutputFormat format = TOutputFormat::JPG;
  std::string captureFolder;  // gets a trailing "/" at the first file capture
  int captureCounter = 0;     // capture commands that passed the refusal; "%n"
  TRect hole;                 // relative to the window's outer top-left corner
  bool sound = true;
  bool alwaysOnTop = false;
  bool showHelp = false;
  bool lastCaptureEnabled = false;
  std::string shareUrl;
};

}  // namespace velamira
