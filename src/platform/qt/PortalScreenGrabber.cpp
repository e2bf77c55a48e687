#include "platform/qt/PortalScreenGrabber.h"

#include <algorithm>
#include <cstring>

#include <QEventLoop>
#include <QTimer>

namespace velamira {

namespace {

// How far the marker may lie from where the X11 side expects it: rounding
// between the two sides, never a different place on the screen.
constexpr int kMarkerTolerance = 4;

std::optional<TMarkerOffset> FindMarkerIn(const QImage& picture, const TMarkerPlacement& at, std::uint32_t code) {
  // Only the part of the picture where the marker may be, on the picture.
  const TRect around{std::max(at.left - kMarkerTolerance, 0), std::max(at.top - kMarkerTolerance, 0),
                     std::min(at.left + kMarkerCells * at.cell + kMarkerTolerance, picture.width()),
                     std::min(at.top + at.cell + kMarkerTolerance, picture.height())};
  if (around.Empty()) return std::nullopt;
  return FindMarker(CropPicture(picture, around), code, at.left - around.left, at.top - around.top, at.cell,
                    kMarkerTolerance);
}

void ServeEventsFor(std::chrono::milliseconds pause) {
  QEventLoop wait;
  QTimer::singleShot(pause, &wait, &QEventLoop::quit);
  wait.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

TMarkedPicture TakeMarkedPicture(const std::function<QImage()>& take, const TMarkerPlacement& placement,
                                 std::uint32_t code, int pictures, std::chrono::milliseconds pause) {
  TMarkedPicture marked;
  for (int taken = 1;; ++taken) {
    marked.picture = take();
    marked.offset = FindMarkerIn(marked.picture, placement, code);
    if (marked.offset || taken >= pictures) return marked;
    ServeEventsFor(pause);
  }
}

TBitmap CropPicture(const QImage& picture, const TRect& rect) {
  TBitmap out(std::max(rect.Width(), 0), std::max(rect.Height(), 0), TPixelFormat::pfDevice);
  const int left = std::max(rect.left, 0), right = std::min(rect.right, picture.width());
  const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, picture.height());
  // QImage's 32-bit RGB is blue, green, red, 0xFF in memory: a device pixel.
  for (int y = top; y < bottom && left < right; ++y) {
    std::memcpy(out.ScanLine(y - rect.top) + 4 * static_cast<std::size_t>(left - rect.left),
                picture.constScanLine(y) + 4 * static_cast<std::size_t>(left),
                4 * static_cast<std::size_t>(right - left));
  }
  return out;
}

TPortalScreenGrabber::TPortalScreenGrabber(std::unique_ptr<TX11ScreenGrabber> windows)
    : windows_(std::move(windows)) {}

TBitmap TPortalScreenGrabber::Copy(const TRect& rect) {
  if (rect.Empty()) return TBitmap();
  const std::uint32_t code = MarkerCode(++captures_);
  const std::optional<TMarkerPlacement> placement = marker_ ? marker_->ShowMarker(code) : std::nullopt;
  TMarkedPicture taken;
  try {
    if (placement) {
      // The marker is painted just before the first picture is asked for; a
      // busy compositor may show it a frame or two after that picture.
      taken = TakeMarkedPicture([this] { return screenshot_.Take(); }, *placement, code, 3,
                                std::chrono::milliseconds(100));
    } else {
      taken.picture = screenshot_.Take();
    }
  } catch (...) {
    if (marker_) marker_->HideMarker();
    throw;
  }
  if (marker_) marker_->HideMarker();
  TRect crop = rect;
  if (placement) {
    if (!taken.offset) {
      throw EScreenCopyFailed("The frame's marker is not in the portal's picture",
                              "la imagen que dio el escritorio no muestra el marco de Velamira donde está (puede "
                              "estar tapado, o la pantalla atenuada o escalada), y recortarla sería adivinar");
    }
    const TMarkerOffset offset = *taken.offset;
    crop = TRect{rect.left + offset.dx, rect.top + offset.dy, rect.right + offset.dx, rect.bottom + offset.dy};
  }
  return CropPicture(taken.picture, crop);
}

TBitmap TPortalScreenGrabber::CopyRect(const TRect& rect) { return Copy(rect); }

TBitmap TPortalScreenGrabber::CopyForegroundWindow() {
  const TRect frame = windows_->ForegroundFrameRect();
  if (frame.Empty()) {
    throw EScreenCopyFailed("No X11 window is active",
                            "en una sesión Wayland este modo solo puede capturar ventanas de programas X11, y la "
                            "ventana activa no lo es");
  }
  return Copy(frame);
}

TBitmap TPortalScreenGrabber::CopyPrimaryScreen() { return Copy(windows_->PrimaryScreenRect()); }

}  // namespace velamira
