#pragma once
// Rectangles in pixels, right and bottom exclusive, as window regions and
// screen copies use them.

#include <cmath>
#include <vector>

namespace velamira {

struct TRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const TRect& a, const TRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
};

// Whether the two share a pixel.
inline bool Intersects(const TRect& a, const TRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Whether `rect` shares no pixel with any of `screens`; never when the
// screens are unknown (none given).
inline bool OffEveryScreen(const TRect& rect, const std::vector<TRect>& screens) {
  if (screens.empty()) return false;
  for (const TRect& screen : screens) {
    if (Intersects(rect, screen)) return false;
  }
  return true;
}

// A coordinate scaled and rounded half up: from a window system's units to a
// scaled output's pixels.
inline int ScaleCoordinate(int value, double scale) { return static_cast<int>(std::floor(value * scale + 0.5)); }

// `rect` scaled edge by edge, so that rectangles side by side stay side by
// side.
inline TRect ScaleRect(const TRect& rect, double scale) {
  return TRect{ScaleCoordinate(rect.left, scale), ScaleCoordinate(rect.top, scale),
               ScaleCoordinate(rect.right, scale), ScaleCoordinate(rect.bottom, scale)};
}

}  // namespace velamira
