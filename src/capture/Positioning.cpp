#include "capture/Positioning.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "capture/CaptureState.h"
#include "capture/FrameLogic.h"

namespace velamira {

TWindowBounds BoundsAfterKey(const TWindowBounds& bounds, int keyCode, bool ctrl) {
  TWindowBounds b = bounds;
  switch (keyCode) {
    case kKeyUp:
      ctrl ? --b.top : --b.height;
      break;
    case kKeyDown:
      ctrl ? ++b.top : ++b.height;
      break;
    case kKeyLeft:
      ctrl ? --b.left : --b.width;
      break;
    case kKeyRight:
      ctrl ? ++b.left : ++b.width;
      break;
    default:
      break;
  }
  return b;
}

TWindowSize WindowSizeForHole(int holeWidth, int holeHeight) {
  return {holeWidth + TFrameMargins::left + TFrameMargins::right,
          holeHeight + TFrameMargins::top + TFrameMargins::bottom};
}

namespace {

// A whole number in decimal, blanks around it allowed; 0 for anything else.
long long WholeNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin) return 0;  // out of range saturates, and is then capped
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' ? value : 0;
}

}  // namespace

std::optional<TWindowSize> ManualHoleSize(const std::string& widthText, const std::string& heightText) {
  const long long width = WholeNumber(widthText);
  const long long height = WholeNumber(heightText);
  if (width <= 0 || height <= 0) return std::nullopt;
  return TWindowSize{static_cast<int>(std::min<long long>(width, kMaxHoleSide)),
                     static_cast<int>(std::min<long long>(height, kMaxHoleSide))};
}

std::optional<TWindowSize> ManualWindowSize(const std::string& widthText, const std::string& heightText) {
  const std::optional<TWindowSize> hole = ManualHoleSize(widthText, heightText);
  if (!hole) return std::nullopt;
  return WindowSizeForHole(hole->width, hole->height);
}

TWindowSize WindowSizeForDeviceHole(int holeWidth, int holeHeight, double ratio) {
  if (!(ratio > 0)) ratio = 1;
  const TWindowSize plain = WindowSizeForHole(holeWidth, holeHeight);
  // The device hole grows with the window in steps of about `ratio`; the
  // window whose hole comes nearest lies within a unit of the plain
  // quotient. Ties go to the larger hole, so that nothing asked for is cut.
  auto nearest = [ratio](int asked, int margins, auto deviceSide) {
    const int guess = static_cast<int>(std::lround(asked / ratio)) + margins;
    int best = std::max(guess - 2, margins + 1);
    int bestError = std::abs(deviceSide(best) - asked);
    for (int side = best + 1; side <= guess + 2; ++side) {
      const int error = std::abs(deviceSide(side) - asked);
      if (error <= bestError) {
        best = side;
        bestError = error;
      }
    }
    return best;
  };
  const int width = nearest(holeWidth, plain.width - holeWidth, [ratio](int w) {
    return DeviceHoleRect(w, TFrameMargins::top + TFrameMargins::bottom + 1, ratio).Width();
  });
  const int height = nearest(holeHeight, plain.height - holeHeight, [ratio](int h) {
    return DeviceHoleRect(TFrameMargins::left + TFrameMargins::right + 1, h, ratio).Height();
  });
  return {width, height};
}

}  // namespace velamira
