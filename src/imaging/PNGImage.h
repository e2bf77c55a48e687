#pragma once
// PNG output: lossless 8-bit RGB, no alpha and no ancillary chunks. The rows
// are filtered with one fixed filter and compressed in one piece by
// libdeflate; the chunks around the compressed data are our own.
//
// Why these settings (measured on synthetic and real screenshots; see
// bench/png_compare.sh and BM_PNG): choosing a filter per row, as libpng does
// by default, costs four extra passes over the image and gained under 0.5% in
// size; "Up" alone was the smallest fixed filter on every screenshot tried,
// Paeth a little larger and three times slower to compute. libdeflate's level
// 6 took at most a fifth more time than its levels 1 to 3 and made files 2-4%
// smaller; level 7 added another fifth for 1-2% on the synthetic capture and
// under 1% on real screenshots, and 8 and up cost twice the time and more.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Graphic.h"
#include "platform/PixelMemory.h"

namespace velamira {

// A raster that cannot be written as PNG (no pixels), or a compressor that
// failed.
class EPNG : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

namespace png {

// PNG file layout (all multi-byte numbers big-endian):
//   signature  8 bytes   89 50 4E 47 0D 0A 1A 0A
//   chunks     each: length (4, the data's size), type (4 ASCII letters),
//              data (length bytes), CRC-32 of type and data (4)
//   IHDR       width (4), height (4), bit depth (1) 8, colour type (1) 2 =
//              RGB, compression (1) 0, filter method (1) 0, interlace (1) 0
//   IDAT ...   the zlib stream of all filtered rows, cut into pieces of at
//              most kMaxIdatPiece bytes
//   IEND       no data
// A filtered row is one filter-type byte followed by width * 3 bytes (red,
// green, blue), top row first.
inline constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::size_t kIhdrSize = 13;
inline constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
inline constexpr std::size_t kMaxIdatPiece = std::size_t{1} << 20;

enum TFilterType : std::uint8_t { FilterNone = 0, FilterSub = 1, FilterUp = 2, FilterAverage = 3, FilterPaeth = 4 };

// Writes one chunk: length, `type`, `data`, CRC. `type` holds four letters.
void WriteChunk(TStream& stream, const char* type, const std::uint8_t* data, std::uint32_t length);

// The 13 data bytes of IHDR for an 8-bit RGB image.
std::vector<std::uint8_t> HeaderData(int width, int height);

// The size of the filtered rows of a `width` x `height` image; EOutOfMemory
// when it cannot be held in memory at all.
std::size_t FilteredSize(int width, int height);

// Fills `out` (FilteredSize bytes) with the raster's rows in PNG order: the
// first row unfiltered, every further row with "Up". Reads 32-bit rasters
// (blue, green, red, unused: the unused byte never reaches `out`) and 24-bit
// ones (blue, green, red); other formats raise EInvalidGraphic.
void FilterRows(const TBitmap& raster, std::uint8_t* out);

// The zlib stream of `size` bytes at `data` at libdeflate `level`: its bytes
// are the first `compressedSize` of `memory`.
struct TCompressed {
  TPixelMemory memory;
  std::size_t compressedSize = 0;
};
TCompressed CompressZlib(const std::uint8_t* data, std::size_t size, int level);

}  // namespace png

class TPNGImage final : public TGraphic {
 public:
  static constexpr int kDefaultCompressionLevel = 6;

  const char* ClassName() const override { return "TPNGImage"; }
  int Width() const override { return bitmap_.Width(); }
  int Height() const override { return bitmap_.Height(); }
  bool Empty() const override { return bitmap_.Empty(); }

  // libdeflate's levels 0 (stored) to 12; other values raise EInvalidGraphic.
  void SetCompressionLevel(int level);
  int CompressionLevel() const { return level_; }

  // Keeps the bitmap (its pixels are shared, not copied).
  void Assign(TGraphic* source) override;

  // Encodes and writes the whole file. A bitmap without pixels has no PNG
  // form and raises EPNG before anything is written.
  void SaveToStream(TStream& stream) override;

 private:
  TBitmap bitmap_;
  int level_ = kDefaultCompressionLevel;
};

}  // namespace velamira
