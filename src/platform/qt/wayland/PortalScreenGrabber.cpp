#include "platform/qt/wayland/PortalScreenGrabber.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ScreenMarker.h"

namespace velamira {

namespace {

// How far the marker may lie from where the X11 side expects it: rounding
// between the two sides, never a different place on the screen.
constexpr int kMarkerTolerance = 4;

// The marker is painted just before the first picture is asked for; a busy
// compositor may show it a frame or two after that picture. Only after this
// many pictures, this far apart, without it is the frame taken as not shown.
constexpr int kMarkedPictures = 3;
constexpr std::chrono::milliseconds kMarkerRetryWait{100};
// What we drew reaches the screen with the compositor's next frame or two. A
// compositor that copies the next frame it draws (wlroots' tools) shows it
// at once; one that copies the frame it has (GNOME Shell) needs this long.
constexpr std::chrono::milliseconds kMarkerSettle{35};

void ServeEventsFor(std::chrono::milliseconds span) {
  QEventLoop wait;
  QTimer::singleShot(span, &wait, &QEventLoop::quit);
  wait.exec(QEventLoop::ExcludeUserInputEvents);
}

// Where the marker is in `picture` relative to where `at` (in the X
// server's pixels) puts it, once scaled by `scale`; its cells may be blended
// at their edges when the compositor scales the frame.
std::optional<TMarkerOffset> FindMarkerInPicture(const QImage& picture, const TMarkerPlacement& at, double scale,
                                                 std::uint32_t code) {
  const int left = ScaleCoordinate(at.left, scale), top = ScaleCoordinate(at.top, scale);
  const int cell = std::max(1, static_cast<int>(std::floor(at.cell * scale)));
  const int tolerance = static_cast<int>(std::ceil(kMarkerTolerance * scale));
  // Only the part of the picture where the marker may be, on the picture.
  const TRect around{std::max(left - tolerance, 0), std::max(top - tolerance, 0),
                     std::min(left + kMarkerCells * cell + tolerance, picture.width()),
                     std::min(top + cell + tolerance, picture.height())};
  if (around.Empty()) return std::nullopt;
  return FindMarker(CropPicture(picture, around), code, left - around.left, top - around.top, cell, tolerance);
}

}  // namespace

std::optional<double> PictureScale(int pictureWidth, int pictureHeight, const TRect& screen) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || screen.Empty()) return std::nullopt;
  const double scale = static_cast<double>(pictureWidth) / screen.Width();
  // The compositor rounds each scaled side to whole pixels on its own.
  if (std::abs(ScaleCoordinate(screen.Height(), scale) - pictureHeight) > 1) return std::nullopt;
  return scale;
}

TBitmap CropPicture(const QImage& picture, const TRect& rect) {
  TBitmap out(std::max(rect.Width(), 0), std::max(rect.Height(), 0), TPixelFormat::pfDevice);
  const int left = std::max(rect.left, 0), right = std::min(rect.right, picture.width());
  const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, picture.height());
  if (left >= right || top >= bottom) return out;
  // QImage's 32-bit formats are blue, green, red, alpha in memory: a device
  // pixel, whose fourth byte nobody reads. Any other format is converted,
  // only where it is cut: a whole screen would cost more than the cut.
  const bool device = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
  const QImage part =
      device ? picture : picture.copy(left, top, right - left, bottom - top).convertToFormat(QImage::Format_RGB32);
  const int dx = device ? 0 : left, dy = device ? 0 : top;
  for (int y = top; y < bottom; ++y) {
    std::memcpy(out.ScanLine(y - rect.top) + 4 * static_cast<std::size_t>(left - rect.left),
                part.constScanLine(y - dy) + 4 * static_cast<std::size_t>(left - dx),
                4 * static_cast<std::size_t>(right - left));
  }
  return out;
}

namespace {

// For each of `to` pixels along a line, the pixels of `from` it covers and by
// how much: a box of from/to pixels, cut at its fractional ends.
struct TCover {
  int first = 0;
  std::vector<double> weights;
};

std::vector<TCover> Coverage(int from, int to) {
  std::vector<TCover> covers(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step, end = std::min((i + 1) * step, static_cast<double>(from));
    TCover& cover = covers[static_cast<std::size_t>(i)];
    cover.first = static_cast<int>(std::floor(begin));
    for (int p = cover.first; p < end; ++p) {
      cover.weights.push_back((std::min(end, p + 1.0) - std::max(begin, static_cast<double>(p))) / step);
    }
  }
  return covers;
}

}  // namespace

TBitmap ShrinkBitmap(const TBitmap& raster, int width, int height) {
  if (width <= 0 || height <= 0 || raster.Width() <= 0 || raster.Height() <= 0) return TBitmap();
  const std::vector<TCover> columns = Coverage(raster.Width(), width), rows = Coverage(raster.Height(), height);
  TBitmap out(width, height, TPixelFormat::pfDevice);
  std::vector<double> line(static_cast<std::size_t>(raster.Width()) * 3);
  for (int y = 0; y < height; ++y) {
    // The rows this one covers, blended, then the columns of that.
    std::fill(line.begin(), line.end(), 0.0);
    const TCover& row = rows[static_cast<std::size_t>(y)];
    for (std::size_t r = 0; r < row.weights.size(); ++r) {
      const std::uint8_t* in = raster.ScanLine(row.first + static_cast<int>(r));
      for (int x = 0; x < raster.Width(); ++x) {
        for (int c = 0; c < 3; ++c) line[3 * static_cast<std::size_t>(x) + c] += row.weights[r] * in[4 * x + c];
      }
    }
    std::uint8_t* outLine = out.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TCover& column = columns[static_cast<std::size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::size_t k = 0; k < column.weights.size(); ++k) {
          sum += column.weights[k] * line[3 * static_cast<std::size_t>(column.first + static_cast<int>(k)) + c];
        }
        outLine[4 * x + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
      outLine[4 * x + 3] = 0;
    }
  }
  return out;
}

TPortalScreenGrabber::TPortalScreenGrabber(std::unique_ptr<TX11ScreenGrabber> windows) : windows_(std::move(windows)) {
  RefreshLayout();
  if (!qGuiApp) return;
  auto follow = [this](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, &screenWatch_, [this] { RefreshLayout(); });
  };
  for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &screenWatch_, [this, follow](QScreen* screen) {
    follow(screen);
    RefreshLayout();
  });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &screenWatch_, [this] { RefreshLayout(); });
}

void TPortalScreenGrabber::RefreshLayout() {
  const std::vector<TWaylandOutput> outputs = WaylandOutputs();
  areas_ = OutputAreas(outputs, windows_->OutputRects());
  if (!areas_.empty()) return;
  // Outputs we cannot place: one scale for the whole screen, when one fits.
  const TRect screen = windows_->ScreenRect();
  if (const std::optional<double> scale = OutputScaleForScreen(outputs, screen)) {
    areas_.push_back(TScreenArea{screen, *scale});
  }
}

double TPortalScreenGrabber::CopyScale(const TRect& rect) {
  return ScaleForRect(areas_, rect).value_or(pictureScale_);
}

TMarkedPicture TakeMarkedPicture(const std::function<QImage()>& take, const TRect& screen,
                                 const TMarkerPlacement& placement, std::uint32_t code, int pictures,
                                 std::chrono::milliseconds pause) {
  TMarkedPicture marked;
  for (int taken = 1;; ++taken) {
    marked.picture = take();
    marked.pictures = taken;
    marked.scale = PictureScale(marked.picture.width(), marked.picture.height(), screen);
    // A picture of another shape is no late one: the next would be the same.
    if (!marked.scale) return marked;
    marked.offset = FindMarkerInPicture(marked.picture, placement, *marked.scale, code);
    if (marked.offset || taken >= pictures) return marked;
    // The first picture's round trip gave the compositor time already.
    if (taken > 1) ServeEventsFor(pause);
  }
}

TBitmap TPortalScreenGrabber::Copy(const TRect& rect) {
  if (rect.Empty()) return TBitmap();
  const std::uint32_t code = MarkerCode(++captures_);
  const std::optional<TMarkerPlacement> placement = marker_ ? marker_->ShowMarker(code) : std::nullopt;
  struct THide {
    IScreenMarker* marker;
    ~THide() {
      if (marker) marker->HideMarker();
    }
  } hide{marker_};

  RefreshLayout();
  const TRect screen = windows_->ScreenRect();
  TMarkedPicture taken;
  if (placement) {
    if (settle_) ServeEventsFor(kMarkerSettle);
    taken = TakeMarkedPicture([this] { return screenshot_.Take(); }, screen, *placement, code, kMarkedPictures,
                              kMarkerRetryWait);
    if (taken.offset && taken.pictures > 1) settle_ = true;
  } else {
    taken.picture = screenshot_.Take();
    taken.scale = PictureScale(taken.picture.width(), taken.picture.height(), screen);
  }
  if (!taken.scale) {
    throw EScreenCopyFailed("The portal's picture does not have the screen's shape",
                            "la imagen que dio el escritorio no tiene la forma de la pantalla (puede que las "
                            "pantallas estén dispuestas de otro modo), y recortarla sería adivinar");
  }
  if (placement && !taken.offset) {
    throw EScreenCopyFailed("The frame's marker is not in the portal's picture",
                            "la imagen que dio el escritorio no muestra el marco de Velamira donde está (puede "
                            "estar tapado, o la pantalla atenuada), y recortarla sería adivinar");
  }
  pictureScale_ = *taken.scale;
  TRect crop = ScaleRect(rect, pictureScale_);
  if (taken.offset) {
    const TMarkerOffset offset = *taken.offset;
    crop = TRect{crop.left + offset.dx, crop.top + offset.dy, crop.right + offset.dx, crop.bottom + offset.dy};
  }
  TBitmap copy = CropPicture(taken.picture, crop);
  // A compositor draws its picture of several outputs at the largest of
  // their scales, so a rectangle on outputs of smaller scales comes back
  // with several of the picture's pixels for each of theirs.
  const double scale = CopyScale(rect);
  if (scale < pictureScale_ - 1e-6) {
    const TRect wanted = ScaleRect(rect, scale);
    copy = ShrinkBitmap(copy, wanted.Width(), wanted.Height());
  }
  return copy;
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
