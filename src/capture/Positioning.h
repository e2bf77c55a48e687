#pragma once
// Placing the hole to the pixel: arrow keys, preset hole sizes and a typed
// size. Each gives the main window's new outer bounds; the frame follows.

#include <optional>
#include <string>

#include "capture/Settings.h"

namespace velamira {

// Key codes of the arrow keys.
enum TArrowKey : int { kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40 };

// With Ctrl the arrows move the window by one pixel; without it they resize
// it by one pixel, keeping the top-left corner. Any other key leaves the
// bounds as they are.
TWindowBounds BoundsAfterKey(const TWindowBounds& bounds, int keyCode, bool ctrl);

struct TWindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const TWindowSize& o) const { return width == o.width && height == o.height; }
};

// The largest hole side a typed size may ask for: X11 windows cannot be
// larger, and the sum with the margins must not overflow.
inline constexpr int kMaxHoleSide = 32767 - 68;

// The outer size of a window whose hole is `holeWidth` x `holeHeight`.
TWindowSize WindowSizeForHole(int holeWidth, int holeHeight);

// The outer size, in interface units, of a window whose hole shows
// `holeWidth` x `holeHeight` device pixels on a display that draws `ratio`
// device pixels per unit: that exact hole where the display can show it,
// else the nearest one it can (at a ratio of 2 only even sizes exist).
TWindowSize WindowSizeForDeviceHole(int holeWidth, int holeHeight, double ratio);

// The hole size typed in the manual size dialog, or none when either text is
// not a whole number greater than 0. Sizes beyond kMaxHoleSide are brought
// down to it.
std::optional<TWindowSize> ManualHoleSize(const std::string& widthText, const std::string& heightText);

// The window size for the hole size typed in the manual size dialog, or none
// when either text is not a whole number greater than 0. Sizes beyond
// kMaxHoleSide are brought down to it.
std::optional<TWindowSize> ManualWindowSize(const std::string& widthText, const std::string& heightText);

}  // namespace velamira
