#pragma once
// Small rasters for tests: a 32-bit device raster filled from a function of
// (x, y) giving red, green and blue.

#include <cstdint>
#include <functional>
#include <tuple>

#include "platform/Bitmap.h"

namespace velamira::test {

using Rgb = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;

inline TBitmap MakeRaster(int width, int height, const std::function<Rgb(int x, int y)>& color,
                          TPixelFormat format = TPixelFormat::pfDevice) {
  TBitmap raster(width, height, format);
  const int step = raster.BitsPerPixel() / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = raster.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const auto [r, g, b] = color(x, y);
      row[step * x + 0] = b;
      row[step * x + 1] = g;
      row[step * x + 2] = r;
    }
  }
  return raster;
}

inline TBitmap SolidRaster(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return MakeRaster(width, height, [&](int, int) { return Rgb{r, g, b}; });
}

}  // namespace velamira::test
