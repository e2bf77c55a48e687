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
#include "Ppm.h"

namespace {

void CompressAndWrite(const std::vector<JSAMPROW>& rows, int width, int height, int quality, const char* path) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);  // reports and exits on any error
  jpeg_create_compress(&cinfo);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.in_color_space = JCS_EXT_BGRX;
  cinfo.input_components = 4;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, quality, TRUE);

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW row = rows[static_cast<std::size_t>(y)];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  try {
    velamira::bench::WriteFilePlain(path, buffer, size);
  } catch (...) {
    std::free(buffer);
    throw;
  }
  std::free(buffer);
}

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
      CompressAndWrite(rows, raster.Width(), raster.Height(), quality, argv[2]);
      times.push_back(watch.ElapsedMs());
    }
    velamira::bench::PrintMedian(times);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-jpeg-direct: %s\n", e.what());
    return 1;
  }
  return 0;
}
