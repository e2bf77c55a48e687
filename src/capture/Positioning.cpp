#include "capture/Positioning.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "capture/CaptureState.h"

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

std::optional<TWindowSize> ManualWindowSize(const std::string& widthText, const std::string& heightText) {
  const long long width = WholeNumber(widthText);
  const long long height = WholeNumber(heightText);
  if (width <= 0 || height <= 0) return std::nullopt;
  return WindowSizeForHole(static_cast<int>(std::min<long long>(width, kMaxHoleSide)),
                           static_cast<int>(std::min<long long>(height, kMaxHoleSide)));
}

}  // namespace velamira
