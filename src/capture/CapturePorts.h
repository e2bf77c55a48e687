#pragma once
// What the capture command needs from the windows around it. The main window,
// the options dialog and the post-capture dialog implement these; tests use
// doubles.

#include <optional>
#include <string>

#include "imaging/CaptureWriter.h"
#include "platform/Bitmap.h"
#include "platform/Geometry.h"
#include "platform/LocalTime.h"

namespace velamira {

// The main window as the capture command sees it.
class ICaptureWindow {
 public:
  virtual ~ICaptureWindow() = default;
  // Whether the program's active window is the main window itself.
  virtual bool IsActiveWindow() = 0;
  virtual std::string Title() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetLastCaptureEnabled(bool enabled) = 0;
  // Raises and activates the main window.
  virtual void BringToFront() = 0;
  // Hides the window and lets the screen repaint without it for 500 ms,
  // events still being served.
  virtual void HideForCapture() = 0;
  virtual void ShowAfterCapture() = 0;
  // The hole on the screen, in the screen's device pixels: what shows
  // through it is the frame capture, at whatever scale the window is drawn.
  virtual TRect HoleOnScreen() = 0;
  // A part of the window's own title strip, which is never black, in device
  // pixels on the screen, while the screen shows it uncovered; none when the
  // window cannot vouch for any (hidden, off the screen, covered). A copy of
  // it that comes back black shows that the screen is not being read.
  virtual std::optional<TRect> OwnPixelsOnScreen() = 0;
};

// The options dialog's controls, read at the moment of each capture.
class ICaptureOptions {
 public:
  virtual ~ICaptureOptions() = default;
  virtual std::string Pattern() = 0;   // EditNombres
  virtual int JpegQuality() = 0;       // CompresionJPG, 1..100
  virtual int PaletteIndex() = 0;      // ComboPaleta, -1 when nothing is selected
};

class IPostCaptureDialog {
 public:
  virtual ~IPostCaptureDialog() = default;
  virtual void SetPath(const std::string& path) = 0;  // LabelPath
  // The same for a recording: the dialog speaks of a recording, not a picture,
  // until the next SetPath.
  virtual void SetRecordingPath(const std::string& path) = 0;
  virtual std::string Path() = 0;
  // Modal: returns when the dialog closes.
  virtual void ShowModal() = 0;
};

// Empties the cached share URL; every capture calls it.
class IShareUrlCache {
 public:
  virtual ~IShareUrlCache() = default;
  virtual void Clear() = 0;
};

// Writes a raster to a file; the real one is WriteCapture.
class ICaptureWriter {
 public:
  virtual ~ICaptureWriter() = default;
  virtual void Write(TBitmap& raster, TCaptureFormat format, const std::string& path, int paletteIndex,
                     int jpegQuality) = 0;
};

class TImageFileWriter final : public ICaptureWriter {
 public:
  void Write(TBitmap& raster, TCaptureFormat format, const std::string& path, int paletteIndex,
             int jpegQuality) override {
    WriteCapture(raster, format, path, paletteIndex, jpegQuality);
  }
};

// The local clock, settable in tests.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TLocalTime Now() = 0;
};

class TSystemClock final : public IClock {
 public:
  TLocalTime Now() override;
};

}  // namespace velamira
