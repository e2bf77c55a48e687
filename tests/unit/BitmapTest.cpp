// The platform bitmap: BMP bytes, packed-bitmap loading, pixel formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TestRasters.h"
#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Palette.h"
#include "platform/Stream.h"

using namespace velamira;
using velamira::test::MakeRaster;
using velamira::test::Rgb;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects what SaveToStream writes, so a test can check single header fields or compare whole
// files byte for byte.
Bytes bmpOf(TBitmap& bitmap) {
  TMemoryStream out;
  bitmap.SaveToStream(out);
  return out.Bytes();
}

// Reads four bytes, lowest first. The top byte is made unsigned before its shift, as a value of
// 0x80 or more would reach the sign bit of an int. There is no bounds check, so tests assert the
// size first where it matters.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint32_t u16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

TEST(BitmapFile, OnePixelIs58Bytes) {
  // Three different channel values make a swapped order visible: red 0x11, green 0x22 and blue
  // 0x33 must come out blue first, with a zero fourth byte.
  TBitmap pixel = velamira::test::SolidRaster(1, 1, 0x11, 0x22, 0x33);
  const Bytes file = bmpOf(pixel);
  ASSERT_EQ(file.size(), 58u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(u32(file, 2), 58u);
  EXPECT_EQ(u32(file, 6), 0u);
  // The pixels start after a 14-byte file header and a 40-byte info header; one four-byte pixel
  // then makes 58.
  EXPECT_EQ(u32(file, 10), 54u);
  EXPECT_EQ(u32(file, 14), 40u);
  EXPECT_EQ(u32(file, 18), 1u);
  EXPECT_EQ(u32(file, 22), 1u);
  EXPECT_EQ(u16(file, 26), 1u);
  EXPECT_EQ(u16(file, 28), 32u);
  EXPECT_EQ(u32(file, 30), 0u);
  EXPECT_EQ(u32(file, 34), 4u);
  for (std::size_t at = 38; at < 54; ++at) EXPECT_EQ(file[at], 0) << at;
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{0x33, 0x22, 0x11, 0x00}));
}

TEST(BitmapFile, RowsArePaddedAndStoredBottomUp) {
  // Red holds 10 * x + y, so the value names its pixel: 11 can only be x = 1, y = 1. Red is the
  // third byte of a pixel, hence the + 2 in the offsets below.
  TBitmap raster = MakeRaster(3, 2, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(10 * x + y), 0, 0}; });
  Bytes file = bmpOf(raster);
  EXPECT_EQ(u32(file, 34), 24u);
  EXPECT_EQ(file.size(), 54u + 24u);
  EXPECT_EQ(file[54 + 2], 1) << "the bottom row (y = 1) comes first";
  // A row is 3 * 4 = 12 bytes, so this is the first pixel of the second stored row, y = 0.
  EXPECT_EQ(file[54 + 12 + 2], 0);
  EXPECT_EQ(file[54 + 4 + 2], 11);

  raster.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(raster.RowStride(), 12u) << "9 bytes rounded up to 12";
  file = bmpOf(raster);
  EXPECT_EQ(u16(file, 28), 24u);
  EXPECT_EQ(u32(file, 34), 24u);
  EXPECT_EQ(file[54 + 3 + 2], 11);
}

TEST(BitmapFile, TopDownPixelsAreWrittenBottomUpWithTheUnusedByteCleared) {
  // Two rows of two pixels as a display server delivers them: top row first,
  // the fourth byte 0xFF.
  TPixelMemory memory = TPixelMemory::Allocate(16);
  const std::uint8_t pixels[16] = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF, 7, 8, 9, 0xFF, 10, 11, 12, 0xFF};
  std::memcpy(memory.data(), pixels, 16);
  TBitmap screen = TBitmap::FromTopDownPixels(2, 2, TPixelFormat::pfDevice, std::move(memory));
  EXPECT_EQ(screen.ScanLine(0)[0], 1);
  EXPECT_EQ(screen.ScanLine(1)[0], 7);
  const Bytes file = bmpOf(screen);
  ASSERT_EQ(file.size(), 54u + 16u);
  // The second row moves to the front and each 0xFF becomes 0, while the colour bytes keep their
  // order.
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{7, 8, 9, 0, 10, 11, 12, 0, 1, 2, 3, 0, 4, 5, 6, 0}));

  // Converting keeps the rows where they belong.
  screen.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(screen.ScanLine(1)[3], 10);
  // Three by two pixels of four bytes need 24 bytes, more than the 16 handed over.
  EXPECT_THROW(TBitmap::FromTopDownPixels(3, 2, TPixelFormat::pfDevice, TPixelMemory::Allocate(16)), EInvalidGraphic);
}

TEST(BitmapFile, NoPixelsGiveAnEmptyFile) {
  TBitmap none;
  EXPECT_TRUE(bmpOf(none).empty());
  TBitmap flat(5, 0);
  EXPECT_TRUE(bmpOf(flat).empty());
}

TEST(Bitmap, LoadsWhatItSaves) {
  TBitmap indexed(5, 3, TPixelFormat::pf8bit);
  // The 2 is the count of important colours, read back below to show that it survives the file.
  indexed.SetColorTable({{1, 2, 3, 0}, {4, 5, 6, 0}}, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) indexed.ScanLine(y)[x] = static_cast<std::uint8_t>((x * y) & 1);
  const Bytes file = bmpOf(indexed);
  TBitmap loaded;
  loaded.LoadFromMemory(file.data(), file.size());
  EXPECT_EQ(loaded.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(loaded.ColorTable(), indexed.ColorTable());
  EXPECT_EQ(loaded.ImportantColors(), 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(loaded.ScanLine(y)[x], indexed.ScanLine(y)[x]);
  // Saving again and comparing whole files also covers the header fields not checked one by one.
  EXPECT_EQ(bmpOf(loaded), file);
}

TEST(Bitmap, LoadsTopDownRows) {
  TBitmap raster = MakeRaster(2, 3, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x + 10 * y), 0, 0}; });
  Bytes file = bmpOf(raster);
  // Rewrite as top-down: negative height, rows reversed.
  const std::int32_t negative = -3;
  std::memcpy(&file[22], &negative, 4);
  Bytes rows(file.begin() + 54, file.end());
  // Rows are 8 bytes. They are read from the copy, since reversing in place would overwrite the
  // first row before it is moved.
  for (int y = 0; y < 3; ++y) std::copy_n(rows.begin() + 8 * (2 - y), 8, file.begin() + 54 + 8 * y);
  TBitmap loaded;
  loaded.LoadFromMemory(file.data(), file.size());
  ASSERT_EQ(loaded.Height(), 3);
  // Pixel x = 1 of the bottom row: 1 + 10 * 2 = 21.
  EXPECT_EQ(loaded.ScanLine(2)[4 + 2], 21);
}

TEST(Bitmap, RefusesDamagedBitmapsAndKeepsItsPixels) {
  TBitmap pixel = velamira::test::SolidRaster(2, 2, 1, 2, 3);
  const Bytes good = bmpOf(pixel);
  std::vector<Bytes> damaged;
  damaged.push_back(Bytes(good.begin(), good.begin() + 20));           // header cut short
  damaged.push_back(Bytes(good.begin(), good.end() - 1));              // pixels cut short
  Bytes magic = good;
  magic[0] = 'X';
  damaged.push_back(magic);
  Bytes rle = good;
  rle[30] = 1;  // compressed
  damaged.push_back(rle);
  Bytes bits = good;
  bits[28] = 7;
  damaged.push_back(bits);
  Bytes huge = good;
  // With 0x0F on top the width is 0x0FFFFFFF, still positive, so it is refused for its size and
  // not for its sign.
  huge[18] = huge[19] = huge[20] = 0xFF;  // a width the data cannot hold
  huge[21] = 0x0F;
  damaged.push_back(huge);

  // Size and colour differ from the damaged sources, so a load that failed halfway would show in
  // the target.
  TBitmap target = velamira::test::SolidRaster(1, 1, 9, 9, 9);
  for (const Bytes& d : damaged) {
    EXPECT_THROW(target.LoadFromMemory(d.data(), d.size()), EInvalidGraphic);
    EXPECT_EQ(target.Width(), 1);
    EXPECT_EQ(target.ScanLine(0)[0], 9);
  }
}

TEST(Bitmap, ConvertsFormatsWithoutChangingColours) {
  TBitmap raster = MakeRaster(3, 2, [](int x, int y) { return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200}; });
  TBitmap copy = raster;  // shares until one side changes
  raster.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pfDevice);
  EXPECT_EQ(raster.ScanLine(1)[3 * 2 + 2], 2);
  EXPECT_EQ(raster.ScanLine(1)[3 * 2 + 1], 1);
  EXPECT_EQ(raster.ScanLine(1)[3 * 2 + 0], 200);
  copy.ScanLine(0)[0] = 7;
  // A second copy is written to, and the first must keep its 7: a write may not reach the other
  // side of shared pixels.
  TBitmap again = copy;
  again.ScanLine(0)[0] = 8;
  EXPECT_EQ(copy.ScanLine(0)[0], 7);

  TBitmap indexed(2, 1, TPixelFormat::pf8bit);
  indexed.SetColorTable({{1, 2, 3, 0}, {4, 5, 6, 0}});
  indexed.ScanLine(0)[1] = 1;
  indexed.SetPixelFormat(TPixelFormat::pf24bit);
  // Index 1 picks the entry {4, 5, 6}, whose bytes land in the second pixel, at offsets 3 to 5.
  EXPECT_EQ(indexed.ScanLine(0)[3], 4);
  EXPECT_EQ(indexed.ScanLine(0)[5], 6);
  EXPECT_THROW(indexed.SetPixelFormat(TPixelFormat::pf8bit), EInvalidGraphic);
}

TEST(Bitmap, RefusesImpossibleSizes) {
  TBitmap b;
  EXPECT_THROW(b.SetSize(-1, 5), EInvalidGraphic);
  // Both sides are positive, so the sign check lets them through and the failure is one of memory.
  EXPECT_THROW(b.SetSize(0x7FFFFFFF, 0x7FFFFFFF), EOutOfMemory);
  EXPECT_THROW(b.ScanLine(0), EInvalidGraphicOperation);
}

TEST(Palettes, StaticColoursFrameTheHalftonePalette) {
  const auto& statics = StaticColors();
  EXPECT_EQ(statics[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(statics[7], (TPaletteEntry{192, 192, 192, 0}));
  EXPECT_EQ(statics[19], (TPaletteEntry{255, 255, 255, 0}));
  const auto halftone = CreateHalftonePalette();
  ASSERT_EQ(halftone->EntryCount(), 256);
  // The first ten static colours fill slots 0 to 9 and the last ten slots 246 to 255.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(halftone->Entries()[static_cast<std::size_t>(i)], statics[static_cast<std::size_t>(i)]);
    EXPECT_EQ(halftone->Entries()[static_cast<std::size_t>(246 + i)], statics[static_cast<std::size_t>(10 + i)]);
  }
  TPaletteEntry out[4];
  // Only entries 254 and 255 exist from there on, so 2 of the 4 wanted are delivered; a start past
  // the end delivers 0.
  EXPECT_EQ(halftone->GetEntries(254, 4, out), 2);
  EXPECT_EQ(halftone->GetEntries(300, 4, out), 0);
}

}  // namespace
