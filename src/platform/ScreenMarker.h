#pragma once
// A short colour code that the frame paints on its own border just before a
// screenshot made by the desktop (a Wayland compositor's portal), so that the
// program can check that the picture and the window agree on where the hole
// is before it crops the picture. A different code at each capture keeps an
// old picture from passing.
//
// Layout: kMarkerCells square cells in a row, left to right. Cell i shows
// bits 3i (red), 3i+1 (green) and 3i+2 (blue) of the code, each channel full
// (255) or off (0).

#include <array>
#include <cstdint>
#include <optional>

#include "platform/Bitmap.h"

namespace velamira {

inline constexpr int kMarkerCells = 8;

struct TMarkerColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

std::array<TMarkerColour, kMarkerCells> MarkerColours(std::uint32_t code);

// A code for the `n`th capture that changes every cell's colour from the
// code before; cells start apart, so neighbours rarely match.
std::uint32_t MarkerCode(std::uint32_t n);

struct TMarkerOffset {
  int dx = 0;
  int dy = 0;
  bool operator==(const TMarkerOffset& o) const { return dx == o.dx && dy == o.dy; }
};

// Where the code lies in `picture` (a device raster) relative to where it is
// expected, its first cell's top-left at (`left`, `top`) with cells of
// `cell` pixels: the offset, at most `tolerance` pixels each way, at which
// the inner part of every cell shows its colour clearly (each channel at
// least 192 or at most 63). None when it is nowhere there: covered, dimmed,
// scaled, or another picture.
std::optional<TMarkerOffset> FindMarker(const TBitmap& picture, std::uint32_t code, int left, int top, int cell,
                                        int tolerance);

}  // namespace velamira
