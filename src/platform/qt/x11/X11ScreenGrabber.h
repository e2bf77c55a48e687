#pragma once
// Screen copies from the X root window, through MIT-SHM when the server
// offers it (one shared segment, kept and reused between copies) and
// GetImage otherwise.
//
// The root window's pixels are read in the server's own format and turned
// into device rasters (bytes blue, green, red, unused) with the masks of the
// root visual, whatever they are; TrueColor and DirectColor visuals of 8 to
// 32 bits per pixel are supported.
//
// Parts of a requested rectangle outside the screen (the root window) come
// back black: callers ask for the rectangle of a frame or a window that may
// hang over the screen's edge, and expect a raster of exactly that size.
// A copy that the server refuses, or answers with fewer bytes than asked,
// raises EScreenCopyFailed instead of passing for a black picture.

#include <memory>
#include <vector>

#include "platform/Ports.h"
#include "platform/qt/x11/X11Display.h"

namespace velamira {

class TX11ScreenGrabber final : public IScreenGrabber {
 public:
  // `allowSharedMemory` false always copies with GetImage, as on a remote
  // display. `source`, when given, is a window whose own contents CopyRect
  // reads, in its coordinates, instead of the screen's. Throws
  // std::runtime_error when the root visual is not supported.
  explicit TX11ScreenGrabber(TX11Display display, bool allowSharedMemory = true,
                             xcb_window_t source = XCB_WINDOW_NONE);
  ~TX11ScreenGrabber() override;
  TX11ScreenGrabber(const TX11ScreenGrabber&) = delete;
  TX11ScreenGrabber& operator=(const TX11ScreenGrabber&) = delete;

  std::string ForegroundWindowTitle() override;
  std::uint64_t ForegroundWindowId() override;
  TBitmap CopyRect(const TRect& rect) override;
  TBitmap CopyForegroundWindow() override;
  // The primary screen as Qt knows it when the grabber works on Qt's own
  // connection, in the device pixels of its output; on any other
  // connection, the whole root window.
  TBitmap CopyPrimaryScreen() override;
  std::optional<TRect> WindowOnScreen(std::uint64_t window) override;
  std::optional<TRect> HoleOnScreen(std::uint64_t window) override;
  std::optional<TRect> ShownOnScreen(std::uint64_t window, const TRect& local) override;
  // The outputs (OutputRects); the whole root window without RandR, or the
  // source window when there is one.
  std::vector<TRect> ScreenRects() override;

  // The primary screen's rectangle, as CopyPrimaryScreen copies it.
  TRect PrimaryScreenRect();
  // All the screens together: the root window, or the source window.
  TRect ScreenRect();
  // What each output shows of the root window; empty without RandR.
  std::vector<TRect> OutputRects();
  // The rectangle of the foreground window's frame on the screen; empty when
  // there is no foreground window or it is not shown.
  TRect ForegroundFrameRect();
  // Whether the last copy went through MIT-SHM.
  bool UsedSharedMemory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velamira
