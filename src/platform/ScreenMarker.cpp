#include "platform/ScreenMarker.h"

#include <algorithm>
#include <cstdlib>

namespace velamira {

std::array<TMarkerColour, kMarkerCells> MarkerColours(std::uint32_t code) {
  std::array<TMarkerColour, kMarkerCells> colours;
  for (int i = 0; i < kMarkerCells; ++i) {
    const std::uint32_t bits = (code >> (3 * i)) & 7u;
    colours[static_cast<std::size_t>(i)] = TMarkerColour{static_cast<std::uint8_t>(bits & 1u ? 255 : 0),
                                                         static_cast<std::uint8_t>(bits & 2u ? 255 : 0),
                                                         static_cast<std::uint8_t>(bits & 4u ? 255 : 0)};
  }
  return colours;
}

std::uint32_t MarkerCode(std::uint32_t n) {
  // Each cell steps through the seven colours other than the one it had, at
  // a pace of its own, so neighbours rarely match and no code repeats for a
  // long while.
  std::uint32_t code = 0;
  for (int i = 0; i < kMarkerCells; ++i) {
    // An odd step at every capture, even where the slower term moves too,
    // so no cell keeps its colour from one capture to the next; the slower
    // terms, a different pace for each cell, keep thousands of codes apart.
    const std::uint32_t odd = static_cast<std::uint32_t>(2 * i + 1);
    const std::uint32_t step = n * odd + 2 * (n >> (2 * i + 3)) + static_cast<std::uint32_t>(i * 3);
    code |= (step % 8u) << (3 * i);
  }
  return code;
}

namespace {

// Whether the pixel shows `want` clearly.
bool Shows(const std::uint8_t* bgr, const TMarkerColour& want) {
  auto channel = [](std::uint8_t got, std::uint8_t expected) { return expected ? got >= 192 : got <= 63; };
  return channel(bgr[2], want.red) && channel(bgr[1], want.green) && channel(bgr[0], want.blue);
}

bool MarkerAt(const TBitmap& picture, const std::array<TMarkerColour, kMarkerCells>& colours, int left, int top,
              int cell, int inset) {
  if (left < 0 || top < 0 || left + kMarkerCells * cell > picture.Width() || top + cell > picture.Height()) {
    return false;
  }
  for (int i = 0; i < kMarkerCells; ++i) {
    const TMarkerColour& want = colours[static_cast<std::size_t>(i)];
    for (int y = top + inset; y < top + cell - inset; ++y) {
      const std::uint8_t* row = picture.ScanLine(y);
      for (int x = left + i * cell + inset; x < left + (i + 1) * cell - inset; ++x) {
        if (!Shows(row + 4 * x, want)) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<TMarkerOffset> FindMarker(const TBitmap& picture, std::uint32_t code, int left, int top, int cell,
                                        int tolerance) {
  if (cell <= 0 || picture.PixelFormat() != TPixelFormat::pfDevice) return std::nullopt;
  const auto colours = MarkerColours(code);
  // Whole cells first, which only the exact place matches; then, for a
  // compositor that blends the cells' edges while it scales, their inner
  // parts. Nearest offsets first in each pass.
  const int insets[] = {0, cell >= 4 ? 1 : 0};
  for (const int inset : insets) {
    for (int distance = 0; distance <= tolerance; ++distance) {
      for (int dy = -distance; dy <= distance; ++dy) {
        for (int dx = -distance; dx <= distance; ++dx) {
          if (std::max(std::abs(dx), std::abs(dy)) != distance) continue;
          if (MarkerAt(picture, colours, left + dx, top + dy, cell, inset)) return TMarkerOffset{dx, dy};
        }
      }
    }
    if (insets[1] == 0) break;
  }
  return std::nullopt;
}

}  // namespace velamira
