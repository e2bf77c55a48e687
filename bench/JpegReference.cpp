/*
 * Encodes rows of pixels to a JPEG in memory through the libjpeg API, then hands the finished
 * bytes to WriteFilePlain, so encoding and disk output stay separate steps.
 */
#include "JpegReference.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "BenchUtil.h"

namespace velamira::bench {

void CompressBgrxAndWrite(const std::vector<unsigned char*>& rows, int width, int height, int quality,
                          const char* path) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);  // reports and exits on any error
  jpeg_create_compress(&cinfo);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.in_color_space = JCS_EXT_BGRX;
  cinfo.input_components = 4;
  // Needs in_color_space already set, and resets the DCT method and the quality, so those two are
  // chosen after it.
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, quality, TRUE);

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates one with malloc and grows it as needed; it outlives
  // jpeg_destroy_compress and has to be freed here.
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

}  // namespace velamira::bench
