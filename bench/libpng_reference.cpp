// bench-libpng IN.ppm OUT.png [--repeat R]
// The reference for the PNG writer: libpng at its default settings (zlib
// level 6, a filter chosen per row among all five) writing the same pixels
// to a file through stdio. The rows are handed over as libpng wants them,
// red first, prepared outside the timing; our writer starts from the 32-bit
// raster and converts on the way, inside its timing.

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

#include "BenchUtil.h"
#include "Ppm.h"

namespace {

// Nothing with a destructor lives in this frame across the setjmp.
bool writePng(const char* path, const velamira::PpmImage& image, png_bytep* rows, std::string& error) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    error = std::string("cannot create ") + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    error = "libpng failed";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) {
    error = std::string("cannot write ") + path;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN.ppm OUT.png [--repeat R]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 3, {"repeat"})) return 2;
  const int repeat = options.Int("repeat", 1, 1, 100000);

  try {
    velamira::PpmImage image = velamira::ReadPpm(argv[1]);
    if (image.width == 0 || image.height == 0) throw std::runtime_error("empty image");
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
      rows[static_cast<std::size_t>(y)] = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
    }

    std::vector<double> times;
    for (int run = 0; run < repeat; ++run) {
      std::string error;
      const velamira::bench::Stopwatch watch;
      if (!writePng(argv[2], image, rows.data(), error)) throw std::runtime_error(error);
      times.push_back(watch.ElapsedMs());
    }
    velamira::bench::PrintMedian(times);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-libpng: %s\n", e.what());
    return 1;
  }
  return 0;
}
