/*
 * Converts pictures between three forms: a P6 file, a tightly packed RGB array and a blue-first
 * bitmap. ReadPpm parses the three header numbers in turn, checks them and the file's length, and
 * only then allocates and reads the pixels. The two raster functions swap red and blue on the way
 * to and from TBitmap.
 */
#include "Ppm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Stream.h"

namespace velamira {

namespace {

// Closes the file on every way out of ReadPpm, thrown errors included; unique_ptr does not call it
// for a null pointer.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Skips whitespace and '#' comments, then reads one decimal number.
long readHeaderNumber(std::FILE* f, const std::string& path, const char* what) {
  int c = std::fgetc(f);
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = std::fgetc(f);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = std::fgetc(f);
  }
  if (c < '0' || c > '9') throw PpmError(path + ": bad PPM header: missing " + what);
  long value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 100000000 before the next multiplication and
    // 1000000009 after it, which fits even a 32-bit long.
    if (value > 100000000L) throw PpmError(path + ": bad PPM header: " + what + " is absurdly large");
    c = std::fgetc(f);
  }
  // Exactly one whitespace character ends the number.
  if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
    throw PpmError(path + ": bad PPM header after " + what);
  }
  // The terminating whitespace is already consumed, so after maxval the file stands at the first
  // pixel byte. Skipping more whitespace there would swallow pixel bytes that happen to be 10 or
  // 32.
  return value;
}

}  // namespace

PpmImage ReadPpm(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw PpmError(path + ": cannot open: " + std::strerror(errno));
  char magic[2];
  if (std::fread(magic, 1, 2, f.get()) != 2) {
    if (std::ferror(f.get())) throw PpmError(path + ": cannot read: " + std::strerror(errno));
    throw PpmError(path + ": not a binary PPM (P6) file");
  }
  if (magic[0] != 'P' || magic[1] != '6') throw PpmError(path + ": not a binary PPM (P6) file");
  const long width = readHeaderNumber(f.get(), path, "width");
  const long height = readHeaderNumber(f.get(), path, "height");
  const long maxval = readHeaderNumber(f.get(), path, "maxval");
  if (maxval != 255) throw PpmError(path + ": maxval " + std::to_string(maxval) + " is not supported (only 255)");
  if (width > kPpmMaxDimension || height > kPpmMaxDimension) {
    throw PpmError(path + ": dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                   " exceed the limit of " + std::to_string(kPpmMaxDimension) + " pixels per side");
  }

  // Compare with what the file holds before taking any pixel memory.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  // A pipe cannot report a position; the check is then skipped and the short read further down
  // catches missing data. A 2 x 2 picture needs 12 bytes after the header.
  const long here = std::ftell(f.get());
  if (here >= 0 && std::fseek(f.get(), 0, SEEK_END) == 0) {
    const long end = std::ftell(f.get());
    if (end >= here && static_cast<std::size_t>(end - here) < bytes) {
      throw PpmError(path + ": truncated pixel data (" + std::to_string(end - here) + " of " +
                     std::to_string(bytes) + " bytes)");
    }
    std::fseek(f.get(), here, SEEK_SET);
  }

  PpmImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  try {
    image.rgb.resize(bytes);
  } catch (const std::bad_alloc&) {
    throw PpmError(path + ": not enough memory for " + std::to_string(width) + "x" + std::to_string(height) +
                   " pixels");
  }
  // An empty picture skips the read, since data() of an empty vector may be null.
  const std::size_t got = bytes ? std::fread(image.rgb.data(), 1, bytes, f.get()) : 0;
  if (got != bytes) {
    if (std::ferror(f.get())) throw PpmError(path + ": cannot read: " + std::strerror(errno));
    throw PpmError(path + ": truncated pixel data (" + std::to_string(got) + " of " + std::to_string(bytes) +
                   " bytes)");
  }
  return image;
}

// Writes rgb as it stands, so its size must already be width * height * 3 to agree with the
// header.
void WritePpm(const std::string& path, const PpmImage& image) {
  const std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  TFileStream file(path);
  file.Write(header.data(), header.size());
  file.Write(image.rgb.data(), image.rgb.size());
  file.Close();
}

// rgb must hold width * height * 3 bytes. RGB 10, 20, 30 becomes the bytes 30, 20, 10, 0. Each row
// is fetched with ScanLine, so nothing is assumed about how rows follow each other in memory.
TBitmap RasterFromRgb(const PpmImage& image) {
  TBitmap raster(image.width, image.height, TPixelFormat::pfDevice);
  const std::uint8_t* src = image.rgb.data();
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* dst = raster.ScanLine(y);
    for (int x = 0; x < image.width; ++x, src += 3, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 0;
    }
  }
  return raster;
}

PpmImage RgbFromRaster(const TBitmap& raster) {
  PpmImage image;
  image.width = raster.Width();
  image.height = raster.Height();
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  // 4 for a 32-bit raster, whose unused byte is stepped over, and 3 for a 24-bit one.
  const int step = raster.BitsPerPixel() / 8;
  std::uint8_t* dst = image.rgb.data();
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* src = raster.ScanLine(y);
    for (int x = 0; x < image.width; ++x, src += step, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  return image;
}

}  // namespace velamira
