#include "imaging/PNGImage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include <libdeflate.h>

#include "platform/Stream.h"

namespace velamira {

namespace png {

namespace {

void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// One row of `width` pixels of `step` bytes each (blue, green, red first) as
// red, green, blue minus the same bytes of `prior`; with no prior row the
// bytes are copied unchanged.
void filterRow(const std::uint8_t* row, const std::uint8_t* prior, int width, int step, std::uint8_t* out) {
  if (!prior) {
    for (int x = 0; x < width; ++x, row += step, out += 3) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
    return;
  }
  for (int x = 0; x < width; ++x, row += step, prior += step, out += 3) {
    out[0] = static_cast<std::uint8_t>(row[2] - prior[2]);
    out[1] = static_cast<std::uint8_t>(row[1] - prior[1]);
    out[2] = static_cast<std::uint8_t>(row[0] - prior[0]);
  }
}

}  // namespace

void WriteChunk(TStream& stream, const char* type, const std::uint8_t* data, std::uint32_t length) {
  std::uint8_t head[8];
  putBigEndian32(head, length);
  std::memcpy(head + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (length > 0) crc = libdeflate_crc32(crc, data, length);
  std::uint8_t tail[4];
  putBigEndian32(tail, crc);
  stream.Write(head, sizeof head);
  if (length > 0) stream.Write(data, length);
  stream.Write(tail, sizeof tail);
}

std::vector<std::uint8_t> HeaderData(int width, int height) {
  std::vector<std::uint8_t> ihdr(kIhdrSize);
  putBigEndian32(&ihdr[0], static_cast<std::uint32_t>(width));
  putBigEndian32(&ihdr[4], static_cast<std::uint32_t>(height));
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // colour type: RGB
  ihdr[10] = 0;  // compression: deflate
  ihdr[11] = 0;  // filter method: the five adaptive filters
  ihdr[12] = 0;  // no interlace
  return ihdr;
}

std::size_t FilteredSize(int width, int height) {
  const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(std::max(width, 0));
  const std::size_t rows = static_cast<std::size_t>(std::max(height, 0));
  if (rows != 0 && rowBytes > std::numeric_limits<std::size_t>::max() / rows) {
    throw EOutOfMemory("Out of memory");
  }
  return rowBytes * rows;
}

void FilterRows(const TBitmap& raster, std::uint8_t* out) {
  int step = 0;
  switch (raster.BitsPerPixel()) {
    case 32: step = 4; break;
    case 24: step = 3; break;
    default: throw EInvalidGraphic("PNG output needs a 24- or 32-bit raster");
  }
  const int width = raster.Width();
  const int height = raster.Height();
  const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(width);
  const std::uint8_t* prior = nullptr;
  for (int y = 0; y < height; ++y, out += rowBytes) {
    const std::uint8_t* row = raster.ScanLine(y);
    out[0] = prior ? FilterUp : FilterNone;
    filterRow(row, prior, width, step, out + 1);
    prior = row;
  }
}

TCompressed CompressZlib(const std::uint8_t* data, std::size_t size, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) throw EOutOfMemory("Out of memory");
  struct Release {
    libdeflate_compressor* compressor;
    ~Release() { libdeflate_free_compressor(compressor); }
  } release{compressor};

  // The bound holds whatever the input: stored blocks at worst. Only the
  // pages the output reaches are ever touched.
  TCompressed out;
  out.memory = TPixelMemory::Allocate(libdeflate_zlib_compress_bound(compressor, size));
  out.compressedSize = libdeflate_zlib_compress(compressor, data, size, out.memory.data(), out.memory.size());
  if (out.compressedSize == 0) throw EPNG("PNG compression failed");
  return out;
}

}  // namespace png

void TPNGImage::SetCompressionLevel(int level) {
  if (level < 0 || level > 12) throw EInvalidGraphic("PNG compression level must lie between 0 and 12");
  level_ = level;
}

void TPNGImage::Assign(TGraphic* source) {
  if (!source) {
    bitmap_ = TBitmap();
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    bitmap_ = *bitmap;  // shares the pixels
  } else if (auto* image = dynamic_cast<TPNGImage*>(source)) {
    bitmap_ = image->bitmap_;
    level_ = image->level_;
  } else {
    AssignError(source);
  }
}

void TPNGImage::SaveToStream(TStream& stream) {
  if (bitmap_.Empty()) throw EPNG("A PNG image needs at least one pixel");

  TBitmap source = bitmap_;
  if (source.BitsPerPixel() != 32 && source.BitsPerPixel() != 24) {
    source.SetPixelFormat(TPixelFormat::pf24bit);  // converts a copy: the pixels are shared until then
  }

  // Tens of megabytes for a large screen: the pixel memory's huge pages keep
  // the first touches of these blocks from costing more than the filtering.
  png::TCompressed compressed;
  {
    const TPixelMemory filtered = TPixelMemory::Allocate(png::FilteredSize(source.Width(), source.Height()));
    png::FilterRows(source, filtered.data());
    compressed = png::CompressZlib(filtered.data(), filtered.size(), level_);
  }  // the filtered rows are as large as the raster: gone before the writing

  stream.Write(png::kSignature, sizeof png::kSignature);
  const std::vector<std::uint8_t> ihdr = png::HeaderData(source.Width(), source.Height());
  png::WriteChunk(stream, "IHDR", ihdr.data(), static_cast<std::uint32_t>(ihdr.size()));
  const std::uint8_t* idat = compressed.memory.data();
  for (std::size_t at = 0; at < compressed.compressedSize; at += png::kMaxIdatPiece) {
    const std::size_t piece = std::min(png::kMaxIdatPiece, compressed.compressedSize - at);
    png::WriteChunk(stream, "IDAT", idat + at, static_cast<std::uint32_t>(piece));
  }
  png::WriteChunk(stream, "IEND", nullptr, 0);
}

}  // namespace velamira
