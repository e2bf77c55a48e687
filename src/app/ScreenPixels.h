#pragma once
// Qt places each screen at its origin in device pixels and scales the rest
// of it by that screen's device pixel ratio; the X server and the copies
// know only device pixels. Conversions between the two for points on the
// screens.

#include <QPoint>

class QScreen;

namespace velamira {

// Device pixels from interface units: halves round up, as the window system
// rounds what Qt hands it.
int RoundHalfUp(double value);

// `logical`, a point in Qt's units, in device pixels, by the screen it lies
// on (`fallback` when it lies on none).
QPoint ToDevicePixels(const QPoint& logical, const QScreen* fallback);

// A point in device pixels in Qt's units; unchanged when no screen holds it.
QPoint FromDevicePixels(const QPoint& device);

}  // namespace velamira
