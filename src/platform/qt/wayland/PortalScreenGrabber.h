#pragma once
// Screen copies in a Wayland session. The program runs as an X11 client of
// the compositor's X server (Xwayland), which answers for its own windows
// (where they are, which is active, their titles) but cannot read the screen:
// copies come from the desktop's screenshot portal instead, cropped to what
// the X11 side says is wanted.
//
// Before the picture is cropped, the frame's marker code is looked for in it
// where the X11 side expects the frame: a picture that disagrees (the frame
// covered, the screen dimmed or scaled, outputs laid out differently) is
// refused rather than cropped in the wrong place.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Ports.h"
#include "platform/ScreenMarker.h"
#include "platform/qt/wayland/PortalScreenshot.h"
#include "platform/qt/wayland/WaylandOutputs.h"
#include "platform/qt/x11/X11ScreenGrabber.h"

namespace velamira {

class TPortalScreenGrabber final : public IScreenGrabber {
 public:
  // Learns the outputs' layout at once (RefreshLayout), and again whenever
  // Qt hears that the screens changed.
  explicit TPortalScreenGrabber(std::unique_ptr<TX11ScreenGrabber> windows);

  std::string ForegroundWindowTitle() override { return windows_->ForegroundWindowTitle(); }
  std::uint64_t ForegroundWindowId() override { return windows_->ForegroundWindowId(); }
  TBitmap CopyRect(const TRect& rect) override;
  TBitmap CopyForegroundWindow() override;
  TBitmap CopyPrimaryScreen() override;
  std::optional<TRect> WindowOnScreen(std::uint64_t window) override { return windows_->WindowOnScreen(window); }
  std::optional<TRect> HoleOnScreen(std::uint64_t window) override { return windows_->HoleOnScreen(window); }
  std::optional<TRect> ShownOnScreen(std::uint64_t window, const TRect& local) override {
    return windows_->ShownOnScreen(window, local);
  }
  void SetScreenMarker(IScreenMarker* marker) override { marker_ = marker; }
  // The scale of the outputs under `rect` (the largest where it lies on
  // several); the last picture's where the layout is unknown.
  double CopyScale(const TRect& rect) override;
  std::vector<TRect> ScreenRects() override { return windows_->ScreenRects(); }

  // Asks the compositor and the X server again where the outputs are and
  // at which scales: when they change, and before each copy.
  void RefreshLayout();

 private:
  TBitmap Copy(const TRect& rect);

  std::unique_ptr<TX11ScreenGrabber> windows_;
  TPortalScreenshot screenshot_;
  IScreenMarker* marker_ = nullptr;
  std::uint32_t captures_ = 0;
  std::vector<TScreenArea> areas_;
  double pictureScale_ = 1.0;
  // Holds the connections to Qt's screen signals for as long as we live.
  QObject screenWatch_;
  // Whether this compositor copies its frame as it is when asked, before it
  // shows what we have just drawn: learnt from a first picture without the
  // marker, and then waited for.
  bool settle_ = false;
};

// How many of the portal picture's pixels make one of the X server's: the
// output scale, which the compositor applies to Xwayland's windows and hides
// from their clients. None when the picture and the screen do not agree on
// a shape, so that no one factor maps the one onto the other.
std::optional<double> PictureScale(int pictureWidth, int pictureHeight, const TRect& screen);


struct TMarkedPicture {
  QImage picture;
  // The picture's pixels to one of `screen`'s; none when they disagree.
  std::optional<double> scale;
  // Of the marker in `picture`; none when it is not there.
  std::optional<TMarkerOffset> offset;
  // How many pictures were taken.
  int pictures = 0;
};

// A picture from `take`, of the X screen `screen`, that shows the marker
// `code` painted at `placement`, and where it shows it; the last of at most
// `pictures` pictures when none does: the second at once, later ones `pause`
// after the one before (serving events).
TMarkedPicture TakeMarkedPicture(const std::function<QImage()>& take, const TRect& screen,
                                 const TMarkerPlacement& placement, std::uint32_t code, int pictures,
                                 std::chrono::milliseconds pause);

// `rect` of `picture` (any format) as a device raster; black where `rect`
// lies outside the picture.
TBitmap CropPicture(const QImage& picture, const TRect& rect);

// `raster` made smaller to `width` x `height`, each pixel the average of the
// ones it covers.
TBitmap ShrinkBitmap(const TBitmap& raster, int width, int height);

}  // namespace velamira
