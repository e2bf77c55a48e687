// bench-jpeg-direct IN.ppm OUT.jpg [--quality Q] [--repeat R]
// The reference for the JPEG writer: libjpeg driven directly with the same
// settings on the same 32-bit raster, compressed into memory and written to
// the file in one write. Its output must equal the writer's byte for byte, so
// any time difference is overhead of ours, not different work.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "BenchUtil.h"
#include "JpegReference.h"
#include "Ppm.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN.ppm OUT.jpg [--quality Q] [--repeat R]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 3, {"quality", "repeat"})) return 2;
  const int quality = options.Int("quality", 90, 1, 100);
  const int repeat = options.Int("repeat", 1, 1, 100000);

  try {
    velamira::TBitmap raster = velamira::RasterFromRgb(velamira::ReadPpm(argv[1]));
    if (raster.Empty()) throw std::runtime_error("empty image");
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(raster.Height()));
    for (int y = 0; y < raster.Height(); ++y) rows[static_cast<std::size_t>(y)] = raster.ScanLine(y);

    std::vector<double> times;
    for (int run = 0; run < repeat; ++run) {
      const velamira::bench::Stopwatch watch;
      velamira::bench::CompressBgrxAndWrite(rows, raster.Width(), raster.Height(), quality, argv[2]);
      times.push_back(watch.ElapsedMs());
    }
    velamira::bench::PrintMedian(times);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-jpeg-direct: %s\n", e.what());
    return 1;
  }
  return 0;
}
