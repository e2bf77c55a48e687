#pragma once
// Binary PPM (P6, maxval 255) in and out, and the 32-bit raster a capture
// holds. Used by the encode tool and the benchmark programs.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace velamira {

class PpmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PpmImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, red first, top row first
};

// Dimensions above this are refused before any pixel memory is taken.
constexpr int kPpmMaxDimension = 65535;

// Reads a P6 file with maxval 255. Throws PpmError with a one-line message for
// a missing or unreadable file, another format, another maxval, absurd
// dimensions or truncated pixel data.
PpmImage ReadPpm(const std::string& path);

void WritePpm(const std::string& path, const PpmImage& image);

// The device-format raster (blue, green, red, unused) of the RGB pixels.
TBitmap RasterFromRgb(const PpmImage& image);

// The RGB pixels of a 32- or 24-bit raster.
PpmImage RgbFromRaster(const TBitmap& raster);

}  // namespace velamira
