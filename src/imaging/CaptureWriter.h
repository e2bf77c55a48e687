#pragma once
// How a capture is written to a file: which writer, with which settings.
// The capture command and the encode tool both go through here, so that what
// the tool measures is exactly what a capture does.

#include <cstdint>
#include <string>

#include "platform/Bitmap.h"

namespace velamira {

enum class TCaptureFormat { JPG, GIF, BMP, PNG };

// ".jpg", ".gif", ".bmp", ".png".
const char* ExtensionFor(TCaptureFormat format);

// The reduction method for the options dialog's palette index: 0 "Optimizada",
// 1 "256 colores", 2 "4 grises", 3 "Monocromo"; any other index leaves the GIF
// image's default method.
std::uint8_t ReductionMethodForPaletteIndex(int paletteIndex);

// Writes `raster` to `path`. GIF output converts the raster to 24 bits per
// pixel on the way. Every failure is raised (EStreamError, GIFException, EJPEG
// EPNG and kin); a file that was created stays on disk. JPEG output is
// compressed in full before the file is created, so its refusals
// (EJPEGTooLarge among them) create none.
void WriteCapture(TBitmap& raster, TCaptureFormat format, const std::string& path, int paletteIndex,
                  int jpegQuality);

}  // namespace velamira
