/*
 * Writes a captured raster to disk in one of four formats and holds the two mappings that go with
 * it: format to file extension, and palette index to GIF reduction method. JPG, GIF and PNG go
 * through an image object that lives only for the call, while BMP is saved by the raster itself.
 */
#include "imaging/CaptureWriter.h"

#include "imaging/GIFImage.h"
#include "imaging/JPEGImage.h"
#include "imaging/PNGImage.h"

namespace velamira {

const char* ExtensionFor(TCaptureFormat format) {
  switch (format) {
    case TCaptureFormat::JPG: return ".jpg";
    case TCaptureFormat::GIF: return ".gif";
    case TCaptureFormat::BMP: return ".bmp";
    case TCaptureFormat::PNG: return ".png";
  }
  // Reached only by a value outside the four enumerators, and gives an empty string, not null.
  return "";
}

std::uint8_t ReductionMethodForPaletteIndex(int paletteIndex) {
  switch (paletteIndex) {
    case 0: return ReduceOptimizedSystem;
    case 1: return ReduceHalftone;
    case 2: return ReduceFourGrays;
    case 3: return ReduceMonochrome;
    default: return TGIFDefaults::reductionMethod;
  }
}

// paletteIndex counts for GIF alone and jpegQuality for JPG alone; the other formats ignore them.
void WriteCapture(TBitmap& raster, TCaptureFormat format, const std::string& path, int paletteIndex,
                  int jpegQuality) {
  switch (format) {
    case TCaptureFormat::JPG: {
      TJPEGImage jpeg;
      jpeg.SetCompressionQuality(jpegQuality);
      jpeg.Assign(&raster);
      // Compressed before the file is made, so that an image JPEG cannot
      // hold, or any other refusal of the library, leaves no file behind.
      jpeg.Compress();
      jpeg.SaveToFile(path);
      return;
    }
    case TCaptureFormat::GIF: {
      TGIFImage gif;
      gif.reductionMethod = ReductionMethodForPaletteIndex(paletteIndex);
      gif.Assign(&raster);
      gif.SaveToFile(path);
      return;
    }
    case TCaptureFormat::BMP:
      raster.SaveToFile(path);
      return;
    case TCaptureFormat::PNG: {
      TPNGImage png;
      png.Assign(&raster);
      png.SaveToFile(path);
      return;
    }
  }
}

}  // namespace velamira
