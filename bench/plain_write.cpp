// bench-plain-write IN.ppm OUT.bmp [--repeat R]
// The reference for the BMP writer: the exact bytes it produces, made
// beforehand, written with nothing but open, write and close. What the writer
// spends above this is its own overhead.

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "BenchUtil.h"
#include "Ppm.h"
#include "platform/Stream.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN.ppm OUT.bmp [--repeat R]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 3, {"repeat"})) return 2;
  const int repeat = options.Int("repeat", 1, 1, 100000);

  try {
    velamira::TBitmap raster = velamira::RasterFromRgb(velamira::ReadPpm(argv[1]));
    velamira::TMemoryStream bmp;
    raster.SaveToStream(bmp);
    const std::vector<std::uint8_t>& bytes = bmp.Bytes();
    if (bytes.empty()) throw std::runtime_error("empty image");

    std::vector<double> times;
    for (int run = 0; run < repeat; ++run) {
      const velamira::bench::Stopwatch watch;
      velamira::bench::WriteFilePlain(argv[2], bytes.data(), bytes.size());
      times.push_back(watch.ElapsedMs());
    }
    velamira::bench::PrintMedian(times);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-plain-write: %s\n", e.what());
    return 1;
  }
  return 0;
}
