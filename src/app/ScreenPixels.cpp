/*
 * Converts points between Qt's units and device pixels, and trims a screen's area to what fits.
 * Each conversion finds the point's screen, then scales only the distance from that screen's
 * origin, which is the same in both systems.
 */
#include "app/ScreenPixels.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <cmath>

namespace velamira {

// Halves go up for negatives too: -2.5 gives -2, where std::round gives -3.
int RoundHalfUp(double value) { return static_cast<int>(std::floor(value + 0.5)); }

QPoint ToDevicePixels(const QPoint& logical, const QScreen* fallback) {
  const QScreen* on = QGuiApplication::screenAt(logical);
  if (!on) on = fallback;
  const QPoint origin = on ? on->geometry().topLeft() : QPoint(0, 0);
  const double ratio = on ? on->devicePixelRatio() : 1.0;
  const QPoint from = logical - origin;
  return origin + QPoint(RoundHalfUp(from.x() * ratio), RoundHalfUp(from.y() * ratio));
}

QPoint FromDevicePixels(const QPoint& device) {
  for (const QScreen* on : QGuiApplication::screens()) {
    const QRect area(on->geometry().topLeft(), on->geometry().size() * on->devicePixelRatio());
    if (!area.contains(device)) continue;
    const QPoint from = device - area.topLeft();
    const double ratio = on->devicePixelRatio();
    return area.topLeft() + QPoint(RoundHalfUp(from.x() / ratio), RoundHalfUp(from.y() / ratio));
  }
  return device;
}

QRect FittingArea(const QScreen& screen) {
  const QRect area = screen.availableGeometry();
  const double ratio = screen.devicePixelRatio();
  if (ratio == 1.0) return area;
  auto fit = [ratio](int units) {
    // For 427 units at ratio 3: 426.5 * 3 = 1279.5, so at least 1280 pixels, and 1280 / 3 floors
    // to 426.
    const double fewest = std::ceil((units - 0.5) * ratio);
    return static_cast<int>(std::floor(fewest / ratio + 1e-9));
  };
  return QRect(area.topLeft(), QSize(fit(area.width()), fit(area.height())));
}

}  // namespace velamira
