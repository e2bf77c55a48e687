/*
 * Gives row access to a bitmap for reading and for replacing its pixels. The reader brings the
 * bitmap itself to the wanted format. The writer assembles a complete BMP image in memory: the
 * first ScanRow allocates it and fills in the information header and colour table, the caller
 * fills the rows, and Finish adds the file header and loads the whole into the target bitmap.
 */
#include "imaging/DIB.h"

#include <limits>
#include <new>

#include "imaging/GIFImage.h"

namespace velamira {

namespace {
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Least significant byte first, as BMP fields require, whatever the byte order of the machine.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The in-memory bitmap: a 14-byte file header (filled in when the writer is
// released), the 40-byte information header, for 8 bits a colour table of
// exactly 256 entries, then the pixel rows bottom-up, each padded to 4 bytes.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kTableEntries = 256;
}  // namespace

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat format) : TDIB(bitmap, format) {
  // Converted before the size is taken, and only when the format differs.
  if (bitmap.PixelFormat() != format) bitmap.SetPixelFormat(format);
  width_ = bitmap.Width();
  height_ = bitmap.Height();
}

TDIBWriter::TDIBWriter(TBitmap& target, TPixelFormat format, int width, int height, const TPalette* palette)
    : TDIB(target, format), palette_(palette) {
  width_ = width;
  height_ = height;
}

TDIBWriter::~TDIBWriter() {
  try {
    // Exceptions stop here because a destructor must not throw; a caller that needs to know of a
    // failure calls Finish itself.
    Finish();
  } catch (...) {
  }
}

void TDIBWriter::Build() const {
  const int bits = BitsPerPixelOf(format_);
  if (format_ != TPixelFormat::pf8bit && format_ != TPixelFormat::pf24bit) {
    throw GIFException("Unsupported PixelFormat");
  }
  if (width_ <= 0 || height_ <= 0) throw GIFException("Invalid image dimensions");
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which gives 4 words
  // or 16 bytes, one of them padding.
  stride_ = ((static_cast<std::size_t>(width_) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
  const std::size_t tableBytes = bits == 8 ? kTableEntries * sizeof(TRGBQuad) : 0;
  pixelOffset_ = kFileHeaderSize + kInfoHeaderSize + tableBytes;
  const std::size_t pixelBytes = stride_ * static_cast<std::size_t>(height_);
  try {
    dib_ = TPixelMemory::Allocate(pixelOffset_ + pixelBytes);
  } catch (const EOutOfMemory&) {
    throw EOutOfMemory("Failed to allocate memory for GIF DIB");
  }
  std::uint8_t* info = dib_.data() + kFileHeaderSize;
  put32(info + 0, kInfoHeaderSize);
  put32(info + 4, static_cast<std::uint32_t>(width_));
  // A positive height marks the rows as bottom-up, which ScanRow relies on.
  put32(info + 8, static_cast<std::uint32_t>(height_));
  put16(info + 12, 1);
  put16(info + 14, static_cast<std::uint32_t>(bits));
  // compression 0, image size 0, resolutions 0
  if (bits == 8) {
    const int count = palette_ ? palette_->EntryCount() : 0;
    put32(info + 32, kTableEntries);
    // The table is declared with 256 colours, while the palette's real count goes into the field
    // for important colours.
    put32(info + 36, static_cast<std::uint32_t>(count));
    std::uint8_t* table = info + kInfoHeaderSize;
    for (int i = 0; i < count; ++i) {
      const TPaletteEntry& e = palette_->Entries()[static_cast<std::size_t>(i)];
      table[4 * i + 0] = e.peBlue;
      table[4 * i + 1] = e.peGreen;
      table[4 * i + 2] = e.peRed;
    }
  }
}

std::uint8_t* TDIBWriter::ScanRow(int row) {
  return const_cast<std::uint8_t*>(static_cast<const TDIBWriter*>(this)->ScanRow(row));
}

const std::uint8_t* TDIBWriter::ScanRow(int row) const {
  if (dib_.empty()) Build();
  if (row < 0 || row >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
  // Row 0 is the top of the image and lies last in memory: with height 3 it starts two strides
  // into the pixels.
  return dib_.data() + pixelOffset_ + stride_ * static_cast<std::size_t>(height_ - 1 - row);
}

void TDIBWriter::Finish() {
  // If no row was ever asked for there is no buffer, and the target bitmap stays as it was.
  if (finished_ || dib_.empty()) return;
  // Set before anything can throw, so the destructor does not try again after a failed Finish.
  finished_ = true;
  if (dib_.size() > std::numeric_limits<std::uint32_t>::max()) throw GIFException("Image too large");
  dib_.data()[0] = 'B';
  dib_.data()[1] = 'M';
  put32(dib_.data() + 2, static_cast<std::uint32_t>(dib_.size()));
  put32(dib_.data() + 10, static_cast<std::uint32_t>(pixelOffset_));
  // The buffer is handed over here, so row pointers obtained earlier must not be used afterwards.
  bitmap_.LoadFromMemory(std::move(dib_));
}

}  // namespace velamira
