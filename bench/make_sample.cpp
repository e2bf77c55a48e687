// velamira-sample WIDTH HEIGHT OUT.ppm [SEED]
// Writes the synthetic desktop capture as a binary PPM, so that the encode
// tool and the reference programs all read the same pixels.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Ppm.h"
#include "ScreenshotRaster.h"

namespace {

bool ParseNumber(const char* text, long lo, long hi, long& out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.ppm [SEED]\n", argv[0]);
    return 2;
  }
  long width = 0, height = 0, seed = 1;
  if (!ParseNumber(argv[1], 1, velamira::kPpmMaxDimension, width) ||
      !ParseNumber(argv[2], 1, velamira::kPpmMaxDimension, height) ||
      (argc == 5 && !ParseNumber(argv[4], 0, 0xFFFFFFFFL, seed))) {
    std::fprintf(stderr, "width and height must be 1..%d, the seed 0..4294967295\n", velamira::kPpmMaxDimension);
    return 2;
  }
  try {
    const velamira::TBitmap raster =
        velamira::MakeScreenshotRaster(static_cast<int>(width), static_cast<int>(height), static_cast<unsigned>(seed));
    velamira::WritePpm(argv[3], velamira::RgbFromRaster(raster));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velamira-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
