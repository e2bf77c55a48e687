#pragma once
// Qt places each screen at its origin in device pixels and scales the rest
// of it by that screen's device pixel ratio; the X server and the copies
// know only device pixels. Conversions between the two for points on the
// screens.

#include <QPoint>
#include <QRect>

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

// The screen's available area in Qt's units, cut so that a window of that
// size is no larger than the screen in device pixels. Qt rounds a screen's
// size in its units to the nearest (1280 pixels at 3 are 427 units, which
// make 1281 pixels), so the units are taken from the smallest size that
// rounds to them.
QRect FittingArea(const QScreen& screen);

}  // namespace velamira
