/*
 * Holds a raster in a reference-counted Image that several TBitmap handles can share, and converts
 * it between pixel formats and to and from the BMP layout. Copying a handle shares the Image.
 * Changes made in place first require sole ownership; other changes build a new Image and swap it
 * in last, so a throw leaves the old one standing. Rows lie in memory top first or bottom first,
 * while callers count them from the top. Loading validates the headers, then either copies the
 * rows or adopts the caller's block.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Errors.h"
#include "platform/PixelMemory.h"
#include "platform/Stream.h"

namespace velamira {

namespace {

// Rounds a row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes with one of padding.
std::size_t strideFor(int width, int bitsPerPixel) {
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32) * 4;
}

// Bytes for `height` rows of `stride`, or EOutOfMemory when that cannot be
// addressed at all.
std::size_t pixelBytes(int width, int height, std::size_t stride) {
  // Callers work out the stride first, so a negative width arrives here with a wrapped stride;
  // throwing now keeps that number from being used.
  if (width < 0 || height < 0) throw EInvalidGraphic("Invalid bitmap dimensions");
  // Dividing keeps the test itself from overflowing, and a zero height must skip it. The signed
  // limit keeps every offset into the block representable as a pointer difference.
  if (height != 0 && stride > std::numeric_limits<std::ptrdiff_t>::max() / static_cast<std::size_t>(height)) {
    throw EOutOfMemory("Out of memory");
  }
  return stride * static_cast<std::size_t>(height);
}

// These helpers go byte by byte, so neither the host's byte order nor the alignment of the address
// matters: 0x1234 is stored as 34 12.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get16(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// BMP file layout, little-endian:
//   file header (14 bytes)
//     0  2  "BM"
//     2  4  file size
//     6  4  reserved, 0
//    10  4  offset of the pixel data
//   information header (40 bytes)
//    14  4  header size, 40
//    18  4  width
//    22  4  height; positive: rows stored bottom to top
//    26  2  planes, 1
//    28  2  bits per pixel
//    30  4  compression, 0 (uncompressed)
//    34  4  image size: row stride x height
//    38  8  horizontal and vertical resolution, 0 and 0
//    46  4  colours used
//    50  4  important colours
//   colour table (8 bits per pixel only): blue, green, red, 0 per entry
//   pixel rows, bottom row first, each padded to a multiple of 4 bytes
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
static_assert(kHeadersSize == 54, "BMP headers are 54 bytes");

}  // namespace

// The state that handles share. `size` is stride times height, but `block` can be larger: it may
// hold file headers before `bits`, or slack after an in-place conversion.
struct TBitmap::Image {
  int width = 0;
  int height = 0;
  TPixelFormat format = TPixelFormat::pfDevice;
  std::size_t stride = 0;
  std::size_t size = 0;
  TPixelMemory block;
  std::uint8_t* bits = nullptr;  // the first row in memory; inside `block`
  bool topDown = false;          // rows in memory top first, else bottom first as in a BMP file
  std::vector<TRGBQuad> colors;
  int important = 0;

  // Row 0 is the top of the picture: with 3 bottom-up rows it lies at bits + 2 * stride. The index
  // is not checked here.
  std::uint8_t* row(int r) const {
    return bits + stride * static_cast<std::size_t>(topDown ? r : height - 1 - r);
  }

  // The format must be set beforehand, because the stride follows from it. Call this on a fresh
  // Image: a throw leaves stride and size already changed.
  void allocate(int w, int h) {
    stride = strideFor(w, BitsPerPixelOf(format));
    size = pixelBytes(w, h, stride);
    block = TPixelMemory::Allocate(size);
    bits = block.data();
    width = w;
    height = h;
  }

  // Copies only the `size` bytes from `bits`, so headers or slack in the old block are left
  // behind. The rows keep their memory order, hence topDown is copied too.
  std::shared_ptr<Image> clone() const {
    auto copy = std::make_shared<Image>();
    copy->format = format;
    copy->colors = colors;
    copy->important = important;
    copy->allocate(width, height);
    copy->topDown = topDown;
    if (size) std::memcpy(copy->bits, bits, size);
    return copy;
  }
};

// 0 marks a format this class cannot store; callers test for it before allocating.
int BitsPerPixelOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
      return 32;
    case TPixelFormat::pf24bit:
      return 24;
    case TPixelFormat::pf8bit:
      return 8;
    default:
      return 0;
  }
}

TBitmap::TBitmap() : image_(std::make_shared<Image>()) {}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : TBitmap() {
  // The format goes in before SetSize, which carries it over to the new Image and derives the
  // stride from it.
  if (BitsPerPixelOf(format) == 0) throw EInvalidGraphic("Unsupported pixel format");
  image_->format = format;
  SetSize(width, height);
}

int TBitmap::Width() const { return image_->width; }
int TBitmap::Height() const { return image_->height; }
TPixelFormat TBitmap::PixelFormat() const { return image_->format; }
int TBitmap::BitsPerPixel() const { return BitsPerPixelOf(image_->format); }
std::size_t TBitmap::RowStride() const { return image_->stride; }
const std::vector<TRGBQuad>& TBitmap::ColorTable() const { return image_->colors; }
int TBitmap::ImportantColors() const { return image_->important; }

void TBitmap::Detach() {
  // The handle about to write gets the copy; the others keep the old Image. A sole owner pays
  // nothing.
  if (image_.use_count() > 1) image_ = image_->clone();
}

// Old pixels are not carried over, even at an unchanged size; only format and colour table are.
// Rows are bottom-up afterwards, and handles that shared the old Image keep it.
void TBitmap::SetSize(int width, int height) {
  auto next = std::make_shared<Image>();
  next->format = image_->format;
  next->colors = image_->colors;
  next->important = image_->important;
  next->allocate(width, height);
  image_ = std::move(next);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  const TPixelFormat from = image_->format;
  if (from == format) return;
  const int toBits = BitsPerPixelOf(format);
  const int fromBits = BitsPerPixelOf(from);
  // Going down to 8 bits would need a palette to be chosen, which is not done here.
  if (toBits == 0 || (toBits == 8 && fromBits != 8)) {
    throw EInvalidGraphic("Unsupported pixel format conversion");
  }
  if (toBits == fromBits) {  // device and 32-bit share one layout
    // Only the label changes, but it sits in the shared Image, so other handles must be split off
    // first.
    Detach();
    image_->format = format;
    return;
  }
  if (fromBits == 32 && toBits == 24 && image_.use_count() == 1) {
    // In place: every 24-bit row starts at or before its 32-bit row and each
    // pixel moves down, so no byte is written before it has been read.
    Image& img = *image_;
    const std::size_t stride24 = strideFor(img.width, 24);
    const int w = img.width;
    // Walks rows in memory order, not picture order, so topDown stays valid. Rows must go upwards:
    // at width 4 the second row is read from byte 16 and written from byte 12.
    for (int i = 0; i < img.height; ++i) {
      const std::uint8_t* s = img.bits + img.stride * static_cast<std::size_t>(i);
      std::uint8_t* d = img.bits + stride24 * static_cast<std::size_t>(i);
      // Stops before the last pixel, which has no successor to overwrite the spare fourth byte; it
      // is stored as three bytes below.
      for (int x = 0; x + 1 < w; ++x, s += 4, d += 3) {
        std::uint32_t pixel;
        std::memcpy(&pixel, s, 4);
        std::memcpy(d, &pixel, 4);  // the fourth byte is the next pixel's, written next
      }
      if (w > 0) {
        const std::uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = b;
        d[1] = g;
        d[2] = r;
        // Clears what the 32-bit row left in the padding, since SaveToStream writes padding to the
        // file too. At width 5 this is byte 15 of 16.
        for (std::size_t pad = 3 * static_cast<std::size_t>(w); pad < stride24; ++pad) {
          img.bits[stride24 * static_cast<std::size_t>(i) + pad] = 0;
        }
      }
    }
    // Updated only after the loop, which still needs the old stride to find its source rows.
    img.stride = stride24;
    img.size = stride24 * static_cast<std::size_t>(img.height);
    img.format = format;
    return;
  }
  // A shared source, or one whose pixels grow, goes to a new Image. Both sides are addressed
  // through row(), so a top-down source comes out bottom-up.
  auto next = std::make_shared<Image>();
  next->format = format;
  next->allocate(image_->width, image_->height);
  const Image& src = *image_;
  const int w = src.width;
  for (int y = 0; y < src.height; ++y) {
    const std::uint8_t* s = src.row(y);
    std::uint8_t* d = next->row(y);
    if (fromBits == 32 && toBits == 24) {
      for (int x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    } else if (fromBits == 24 && toBits == 32) {
      for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0;
      }
    } else {  // 8 bits to 24 or 32 through the colour table
      const int step = toBits / 8;
      for (int x = 0; x < w; ++x, d += step) {
        const std::size_t i = s[x];
        // The table can have fewer than 256 entries; the test keeps index 200 from reading past
        // the end of a 16-entry table.
        if (i < src.colors.size()) {
          d[0] = src.colors[i].rgbBlue;
          d[1] = src.colors[i].rgbGreen;
          d[2] = src.colors[i].rgbRed;
        }
      }
    }
  }
  image_ = std::move(next);
}

std::uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= image_->height) throw EInvalidGraphicOperation("Scan line index out of range");
  // Copies a shared Image even if the caller only reads; the const overload avoids that.
  Detach();
  return image_->row(row);
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= image_->height) throw EInvalidGraphicOperation("Scan line index out of range");
  return image_->row(row);
}

void TBitmap::SetColorTable(std::vector<TRGBQuad> table, int importantColors) {
  // An 8-bit pixel cannot address more than 256 entries.
  if (table.size() > 256) table.resize(256);
  Detach();
  image_->colors = std::move(table);
  image_->important = importantColors;
}

void TBitmap::SaveToStream(TStream& stream) {
  const Image& img = *image_;
  if (img.width == 0 || img.height == 0) return;
  const int bits = BitsPerPixelOf(img.format);
  const std::size_t tableBytes = bits == 8 ? img.colors.size() * sizeof(TRGBQuad) : 0;
  const std::size_t offset = kHeadersSize + tableBytes;
  // Subtracting from the limit avoids overflow in the sum. The file size field has 32 bits and
  // must hold headers, table and pixels together.
  if (img.size > std::numeric_limits<std::uint32_t>::max() - offset) {
    throw EInvalidGraphic("Bitmap too large for the BMP format");
  }
  std::uint8_t header[kHeadersSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  put32(header + 2, static_cast<std::uint32_t>(offset + img.size));
  put32(header + 10, static_cast<std::uint32_t>(offset));
  put32(header + 14, kInfoHeaderSize);
  put32(header + 18, static_cast<std::uint32_t>(img.width));
  // Positive, which declares bottom-up rows; both branches below write them in that order.
  put32(header + 22, static_cast<std::uint32_t>(img.height));
  put16(header + 26, 1);
  put16(header + 28, static_cast<std::uint32_t>(bits));
  put32(header + 34, static_cast<std::uint32_t>(img.size));
  if (bits == 8) {
    put32(header + 46, static_cast<std::uint32_t>(img.colors.size()));
    put32(header + 50, static_cast<std::uint32_t>(img.important));
  }
  stream.Write(header, sizeof header);
  if (tableBytes) stream.Write(img.colors.data(), tableBytes);
  if (img.topDown) {
    // Rows straight from the screen: bottom-up for the file, and a 32-bit
    // pixel's unused byte, which holds whatever the display left there,
    // written as zero so that no reader takes it for transparency.
    std::vector<std::uint8_t> line(img.stride);
    // Works on a line buffer because the Image may be shared and must not change while being
    // saved.
    for (int y = img.height - 1; y >= 0; --y) {
      std::memcpy(line.data(), img.row(y), img.stride);
      if (bits == 32) {
        for (std::size_t x = 3; x < line.size(); x += 4) line[x] = 0;
      }
      stream.Write(line.data(), line.size());
    }
  } else {
    stream.Write(img.bits, img.size);
  }
}

namespace {

// What the headers of a packed bitmap say, checked against the data size.
struct PackedLayout {
  int width = 0;
  int height = 0;
  bool topDown = false;
  int bits = 0;
  TPixelFormat format = TPixelFormat::pf32bit;
  std::size_t pixelOffset = 0;
  std::size_t stride = 0;
  std::vector<TRGBQuad> colors;
  int important = 0;
};

PackedLayout parsePacked(const std::uint8_t* data, std::size_t size) {
  auto invalid = [] { return EInvalidGraphic("Bitmap image is not valid"); };
  // With at least 54 bytes present, all the fixed header fields read below lie inside the data.
  if (size < kHeadersSize || data[0] != 'B' || data[1] != 'M') throw invalid();
  PackedLayout layout;
  layout.pixelOffset = get32(data + 10);
  const std::uint32_t infoSize = get32(data + 14);
  if (infoSize < kInfoHeaderSize || infoSize > size - kFileHeaderSize) throw invalid();
  const auto width = static_cast<std::int32_t>(get32(data + 18));
  const auto rawHeight = static_cast<std::int32_t>(get32(data + 22));
  const std::uint32_t planes = get16(data + 26);
  const std::uint32_t bits = get16(data + 28);
  const std::uint32_t compression = get32(data + 30);
  std::uint32_t colorsUsed = get32(data + 46);
  const std::uint32_t important = get32(data + 50);
  // The smallest 32-bit height is refused because its negation, needed for top-down images, does
  // not fit the type.
  if (width < 0 || rawHeight == std::numeric_limits<std::int32_t>::min() || planes != 1 || compression != 0) {
    throw invalid();
  }
  switch (bits) {
    case 8: layout.format = TPixelFormat::pf8bit; break;
    case 24: layout.format = TPixelFormat::pf24bit; break;
    case 32: layout.format = TPixelFormat::pf32bit; break;
    default: throw invalid();
  }
  layout.bits = static_cast<int>(bits);
  layout.width = width;
  layout.topDown = rawHeight < 0;
  layout.height = layout.topDown ? -rawHeight : rawHeight;
  if (bits == 8) {
    // In a BMP, zero colours used at 8 bits means the full table of 256.
    if (colorsUsed == 0) colorsUsed = 256;
    if (colorsUsed > 256) throw invalid();
    const std::size_t tableAt = kFileHeaderSize + infoSize;
    if (tableAt + colorsUsed * sizeof(TRGBQuad) > size) throw invalid();
    layout.colors.resize(colorsUsed);
    std::memcpy(layout.colors.data(), data + tableAt, colorsUsed * sizeof(TRGBQuad));
  }
  layout.important = static_cast<int>(std::min<std::uint32_t>(important, 256));
  // The data must hold every row before any pixel memory is taken.
  layout.stride = strideFor(width, layout.bits);
  // The offset is tested first so that the subtraction cannot wrap. With 1000 bytes, offset 54 and
  // 10 rows, 946 / 10 allows 94 bytes per row: stride 92 passes, 96 fails.
  if (layout.pixelOffset > size ||
      (layout.height != 0 &&
       layout.stride > (size - layout.pixelOffset) / static_cast<std::size_t>(layout.height))) {
    throw invalid();
  }
  return layout;
}

}  // namespace

void TBitmap::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  PackedLayout layout = parsePacked(data, size);
  auto next = std::make_shared<Image>();
  next->format = layout.format;
  next->allocate(layout.width, layout.height);
  next->colors = std::move(layout.colors);
  next->important = layout.important;
  if (next->size) {
    if (layout.topDown) {
      // Turns the rows over while copying: of 3 rows, the first in the file goes to the last place
      // in memory.
      for (int y = 0; y < layout.height; ++y) {
        std::memcpy(next->row(y), data + layout.pixelOffset + next->stride * static_cast<std::size_t>(y),
                    next->stride);
      }
    } else {
      std::memcpy(next->bits, data + layout.pixelOffset, next->size);
    }
  }
  image_ = std::move(next);
}

void TBitmap::LoadFromMemory(TPixelMemory&& packed) {
  PackedLayout layout = parsePacked(packed.data(), packed.size());
  if (layout.topDown) {
    LoadFromMemory(packed.data(), packed.size());
    return;
  }
  // Bottom-up rows are already laid out as a bitmap keeps them: take the
  // block over instead of copying it.
  auto next = std::make_shared<Image>();
  next->format = layout.format;
  next->width = layout.width;
  next->height = layout.height;
  next->stride = layout.stride;
  next->size = layout.stride * static_cast<std::size_t>(layout.height);
  // Taken before the move, while `packed` still owns the block. Rows may then start at unaligned
  // addresses, such as 54 bytes in, so do not read pixels through 32-bit pointers.
  next->bits = packed.data() + layout.pixelOffset;
  next->block = std::move(packed);
  next->colors = std::move(layout.colors);
  next->important = layout.important;
  image_ = std::move(next);
}

void TBitmap::Assign(TGraphic* source) {
  if (!source) {
    // An empty Image, not a null pointer: the getters dereference image_ without a test.
    image_ = std::make_shared<Image>();
    return;
  }
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
    image_ = bitmap->image_;
    return;
  }
  AssignError(source);
}

TBitmap TBitmap::FromTopDownPixels(int width, int height, TPixelFormat format, TPixelMemory&& pixels) {
  const int bits = BitsPerPixelOf(format);
  if (bits == 0 || bits == 8) throw EInvalidGraphic("Unsupported pixel format");
  const std::size_t stride = strideFor(width, bits);
  const std::size_t size = pixelBytes(width, height, stride);
  // Rows must already have the padded stride computed above. A larger block is accepted, and a
  // throw here comes before the move, so the caller still owns the pixels.
  if (pixels.size() < size) throw EInvalidGraphic("Bitmap image is not valid");
  auto image = std::make_shared<Image>();
  image->format = format;
  image->width = width;
  image->height = height;
  image->stride = stride;
  image->size = size;
  image->bits = pixels.data();
  image->topDown = true;
  image->block = std::move(pixels);
  TBitmap bitmap;
  bitmap.image_ = std::move(image);
  return bitmap;
}

TBitmap TBitmap::Clone() const {
  TBitmap copy;
  // Copies the pixels at once, unlike plain assignment, which shares them until one side writes.
  copy.image_ = image_->clone();
  return copy;
}

}  // namespace velamira
