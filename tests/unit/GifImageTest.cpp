// The GIF model: what a capture's file holds, byte for byte, and the
// reduction that fills its frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "TestRasters.h"
#include "imaging/CaptureWriter.h"
#include "imaging/GIFImage.h"
#include "imaging/JPEGImage.h"
#include "platform/Stream.h"

using namespace velamira;
using velamira::test::MakeRaster;
using velamira::test::Rgb;
using velamira::test::SolidRaster;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Goes through SaveToStream into memory, so tests can compare whole files byte by byte without
// touching the disk.
Bytes save(TGIFImage& gif) {
  TMemoryStream out;
  gif.SaveToStream(out);
  return out.Bytes();
}

// The reduction method has to be set before Assign, because Assign is the step that reduces the
// raster and fills the frame.
Bytes captureGif(TBitmap raster, int paletteIndex) {
  TGIFImage gif;
  gif.reductionMethod = ReductionMethodForPaletteIndex(paletteIndex);
  gif.Assign(&raster);
  return save(gif);
}

// The 799 bytes are 13 for signature and screen descriptor, 10 for the image descriptor, 3 * 256 =
// 768 for the local colour table, 7 for the image data and 1 for the trailer.
TEST(GifFile, OneBlackPixelIs799Bytes) {
  const Bytes file = captureGif(SolidRaster(1, 1, 0, 0, 0), 0);
  ASSERT_EQ(file.size(), 799u);
  // Sizes are little-endian 16-bit values. 0x77 has its top bit clear, so there is no global
  // table; 0x87 has it set, so a local table follows, and its low three bits give 2^(7+1) = 256
  // entries.
  const Bytes head = {'G', 'I', 'F', '8', '7', 'a', 0x01, 0x00, 0x01, 0x00, 0x77, 0x00, 0x00,
                      0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x87};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 23), head);
  // Three nine-bit codes, clear 256, index 0 and end 257, make 27 bits and so fill a 4-byte
  // sub-block. The 0x00 ends the image data and 0x3B ends the file.
  const Bytes tail = {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00, 0x3B};
  EXPECT_EQ(Bytes(file.end() - 8, file.end()), tail);
  // The table: ten static colours, the image's black, black up to 245, the
  // last ten static colours.
  const auto& statics = StaticColors();
  // The table starts at offset 23, after 13 + 10 bytes of descriptors. Static colours 10 to 19 sit
  // at the top, hence i - 236: entry 246 holds static colour 10.
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* e = file.data() + 23 + 3 * i;
    TPaletteEntry expected{0, 0, 0, 0};
    if (i < 10) expected = statics[static_cast<std::size_t>(i)];
    if (i >= 246) expected = statics[static_cast<std::size_t>(i - 236)];
    EXPECT_EQ(e[0], expected.peRed) << i;
    EXPECT_EQ(e[1], expected.peGreen) << i;
    EXPECT_EQ(e[2], expected.peBlue) << i;
  }
}

// The empty frame stays in the model but writes no descriptor, table or data, so only the 13
// header bytes and the trailer remain.
TEST(GifFile, EmptyCaptureIsA14ByteFileWithAnEmptyFrame) {
  TBitmap empty;
  TGIFImage gif;
  gif.reductionMethod = ReduceOptimizedSystem;
  gif.Assign(&empty);
  ASSERT_EQ(gif.images.size(), 1u);
  EXPECT_TRUE(gif.images[0]->Empty());
  const Bytes expected = {'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x3B};
  EXPECT_EQ(save(gif), expected);
}

// mkstemp creates the file with length 0, so a length still 0 after the exception shows that no
// byte went out before the version check failed.
TEST(GifFile, ImageWithoutFramesFailsBeforeWritingAndLeavesAnEmptyFile) {
  char path[] = "/tmp/velamira-gif-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  TGIFImage gif;
  try {
    gif.SaveToFile(path);
    FAIL() << "expected GIFException";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Unsupported GIF version");
  }
  FILE* f = std::fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
  std::remove(path);
}

// Expected bytes for a table of `colors` entries. In both packed bytes a size field n stands for
// 2^(n+1) entries; the screen byte repeats n in bits 4 to 6, and the descriptor byte adds 0x80 for
// a local table.
struct TableCase {
  int colors;
  int writtenEntries;
  std::uint8_t descriptorPacked;
  std::uint8_t screenPacked;
  std::uint8_t minCodeSize;
};

class GifColourTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(GifColourTable, IsPaddedToAPowerOfTwo) {
  const TableCase& c = GetParam();
  TGIFImage gif;
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  // Red starts at 1, so no real entry can be mistaken for zero padding. Green wraps at 129
  // colours, where 2 * 128 becomes 0; the check below applies the same cast.
  for (int i = 0; i < c.colors; ++i) {
    frame->colorMap.Add({static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(2 * i), 7});
  }
  frame->SetWidth(1);
  frame->SetHeight(1);
  // Assign is not used here, so the screen size must be set by hand. The frame is filled in first
  // because the move leaves `frame` null.
  gif.header.width = gif.header.height = 1;
  gif.images.push_back(std::move(frame));

  const Bytes file = save(gif);
  // Byte 10 is the packed byte of the screen descriptor; byte 22 is the last of the image
  // descriptor, just before the table.
  EXPECT_EQ(file[10], c.screenPacked);
  EXPECT_EQ(file[22], c.descriptorPacked);
  for (int i = 0; i < c.writtenEntries; ++i) {
    const std::uint8_t* e = file.data() + 23 + 3 * i;
    if (i < c.colors) {
      EXPECT_EQ(e[0], i + 1);
      EXPECT_EQ(e[1], static_cast<std::uint8_t>(2 * i));
      EXPECT_EQ(e[2], 7);
    } else {
      EXPECT_EQ(e[0] | e[1] | e[2], 0) << "padding entry " << i;
    }
  }
  // The minimum code size directly follows the padded table, so a wrong entry count would shift
  // it. With 3 colours it is at 23 + 3 * 4 = 35.
  EXPECT_EQ(file[23 + 3 * static_cast<std::size_t>(c.writtenEntries)], c.minCodeSize);
}

// Five colours need 3 bits, so n = 2: 8 entries, 0x82, 0x22 and code size 3. One and two colours
// need a single bit, yet the code size stays at 2, the least that GIF's LZW allows.
INSTANTIATE_TEST_SUITE_P(Counts, GifColourTable,
                         ::testing::Values(TableCase{1, 2, 0x80, 0x00, 2}, TableCase{2, 2, 0x80, 0x00, 2},
                                           TableCase{3, 4, 0x81, 0x11, 2}, TableCase{5, 8, 0x82, 0x22, 3},
                                           TableCase{129, 256, 0x87, 0x77, 8}),
                         [](const auto& info) { return std::to_string(info.param.colors) + "Colours"; });

// The sort flag, 0x20 in the descriptor's packed byte, is defined only from 89a on. The version is
// worked out at each save, so setting the flag between two saves changes the signature.
TEST(GifFile, SortedTableMakesAn89aFile) {
  TGIFImage gif;
  TBitmap raster = SolidRaster(2, 2, 10, 20, 30);
  gif.reductionMethod = ReduceFourGrays;
  gif.Assign(&raster);
  Bytes file = save(gif);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
  gif.images[0]->colorMap.sorted = true;
  file = save(gif);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  EXPECT_EQ(file[22], 0x87 | 0x20);
  // Saving again gives the same bytes.
  EXPECT_EQ(save(gif), file);
}

// GIF stores width and height in 16 bits, so 65535 is the largest side. The same object accepts a
// valid source after the refusal.
TEST(GifImage, RefusesSourcesBeyond65535Pixels) {
  TBitmap wide(65536, 1);
  TGIFImage gif;
  EXPECT_THROW(gif.Assign(&wide), GIFException);
  EXPECT_EQ(wide.PixelFormat(), TPixelFormat::pfDevice) << "refused before any conversion";
  TBitmap widest(65535, 1);
  gif.Assign(&widest);
  EXPECT_EQ(gif.Width(), 65535);
}

// Assign changes its source: a caller that needs the old pixel format must keep a copy. The
// palette goes into the frame, and the global table stays empty.
TEST(GifImage, AssigningConvertsTheCallersBitmapTo24Bits) {
  TBitmap raster = SolidRaster(3, 2, 1, 2, 3);
  TGIFImage gif;
  gif.reductionMethod = ReduceMonochrome;
  gif.Assign(&raster);
  EXPECT_EQ(raster.PixelFormat(), TPixelFormat::pf24bit);
  ASSERT_EQ(gif.images.size(), 1u);
  EXPECT_EQ(gif.Width(), 3);
  EXPECT_EQ(gif.Height(), 2);
  EXPECT_EQ(gif.header.colorMap.Count(), 0);
}

// The table is filled up to 256 entries with black even though two colours are in use; the light
// grey pixel takes index 1, white.
TEST(GifImage, MonochromeOnePixelHasBlackWhiteThenBlack) {
  TBitmap raster = SolidRaster(1, 1, 200, 200, 200);
  TGIFImage gif;
  gif.reductionMethod = ReduceMonochrome;
  gif.Assign(&raster);
  const TGIFSubImage& frame = *gif.images[0];
  ASSERT_EQ(frame.colorMap.Count(), 256);
  EXPECT_EQ(frame.colorMap[0], (TGIFColor{0, 0, 0}));
  EXPECT_EQ(frame.colorMap[1], (TGIFColor{255, 255, 255}));
  for (int i = 2; i < 256; ++i) EXPECT_EQ(frame.colorMap[i], (TGIFColor{0, 0, 0}));
  EXPECT_EQ(frame.pixels, Bytes{1});
}

TEST(GifImage, OptimizedKeepsUpTo236ColoursExactly) {
  // 50 colours, each in its own 15-bit cell, none in a static colour's cell.
  auto color = [](int i) {
    // A 15-bit cell spans 8 levels per channel. Red hits the middle of cells 0 to 24, and green
    // falls in cell 10 or 15, which gives 25 * 2 = 50 separate cells.
    return Rgb{static_cast<std::uint8_t>(8 * (i % 25) + 4), static_cast<std::uint8_t>(i < 25 ? 80 : 120), 100};
  };
  TBitmap raster = MakeRaster(50, 3, [&](int x, int) { return color(x); });
  TGIFImage gif;
  gif.reductionMethod = ReduceOptimizedSystem;
  gif.Assign(&raster);
  const TGIFSubImage& frame = *gif.images[0];
  ASSERT_EQ(frame.colorMap.Count(), 256);
  for (int x = 0; x < 50; ++x) {
    const auto [r, g, b] = color(x);
    const TGIFColor& mapped = frame.colorMap[frame.pixels[static_cast<std::size_t>(x)]];
    EXPECT_EQ(mapped, (TGIFColor{r, g, b})) << "column " << x;
    // The image's own colours follow the ten low static ones, so 50 of them fill entries 10 to 59.
    // The limit of 236 is 256 less the 20 static entries.
    EXPECT_GE(frame.pixels[static_cast<std::size_t>(x)], 10);
    EXPECT_LT(frame.pixels[static_cast<std::size_t>(x)], 60);
  }
  for (int i = 60; i < 246; ++i) EXPECT_EQ(frame.colorMap[i], (TGIFColor{0, 0, 0})) << i;
  const auto& statics = StaticColors();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(frame.colorMap[i], (TGIFColor{statics[i].peRed, statics[i].peGreen, statics[i].peBlue}));
    EXPECT_EQ(frame.colorMap[246 + i],
              (TGIFColor{statics[10 + i].peRed, statics[10 + i].peGreen, statics[10 + i].peBlue}));
  }
}

TEST(GifImage, OptimizedMapsToALowerEntryThatOwnsTheCell) {
  // (2,2,2) shares the cell of static black, which owns it: the pixel maps to
  // entry 0 although the palette holds (2,2,2) exactly.
  TBitmap raster = MakeRaster(2, 1, [](int x, int) { return x == 0 ? Rgb{2, 2, 2} : Rgb{90, 160, 30}; });
  TGIFImage gif;
  gif.reductionMethod = ReduceOptimizedSystem;
  gif.Assign(&raster);
  const TGIFSubImage& frame = *gif.images[0];
  EXPECT_EQ(frame.pixels[0], 0);
  // The whole range between the static colours is searched, so the test does not depend on the
  // order in which the image's colours are stored.
  bool exactPresent = false;
  for (int i = 10; i < 246; ++i) exactPresent |= frame.colorMap[i] == TGIFColor{2, 2, 2};
  EXPECT_TRUE(exactPresent);
  EXPECT_EQ(frame.colorMap[frame.pixels[1]], (TGIFColor{90, 160, 30}));
}

// The cube has 6 * 6 * 6 = 216 entries at index 36r + 6g + b, with levels 51 apart. Index 43 is
// therefore (1, 1, 1), or 51 in each channel, and entries from 216 on stay black.
TEST(GifImage, PaletteIndexOutsideTheListLeavesTheColourCube) {
  EXPECT_EQ(ReductionMethodForPaletteIndex(-1), ReduceColorCube);
  EXPECT_EQ(ReductionMethodForPaletteIndex(4), ReduceColorCube);
  TBitmap raster = MakeRaster(4, 1, [](int x, int) { return Rgb{static_cast<std::uint8_t>(x * 80), 25, 255}; });
  TGIFImage gif;
  gif.reductionMethod = ReductionMethodForPaletteIndex(-1);
  gif.Assign(&raster);
  const TGIFSubImage& frame = *gif.images[0];
  EXPECT_EQ(frame.colorMap[215], (TGIFColor{255, 255, 255}));
  EXPECT_EQ(frame.colorMap[36 + 6 + 1], (TGIFColor{51, 51, 51}));
  for (int i = 216; i < 256; ++i) EXPECT_EQ(frame.colorMap[i], (TGIFColor{0, 0, 0}));
  // (160, 25, 255): red (163/51)=3, green (28/51)=0, blue 5.
  EXPECT_EQ(frame.pixels[2], 36 * 3 + 0 + 5);
}

// An 8-bit source skips both the reduction and the 24-bit conversion. Its table entries are in
// blue, green, red order, so {4, 5, 6} becomes (6, 5, 4).
TEST(GifImage, EightBitSourceKeepsItsOwnTable) {
  TBitmap indexed(3, 2, TPixelFormat::pf8bit);
  indexed.SetColorTable({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) indexed.ScanLine(y)[x] = static_cast<std::uint8_t>((x + y) % 3);
  TGIFImage gif;
  gif.Assign(&indexed);
  const TGIFSubImage& frame = *gif.images[0];
  ASSERT_EQ(frame.colorMap.Count(), 3);
  EXPECT_EQ(frame.colorMap[1], (TGIFColor{6, 5, 4}));
  // Frame pixels are packed without row padding: the second row starts at offset 3, the width.
  EXPECT_EQ(frame.pixels, (Bytes{0, 1, 2, 1, 2, 0}));
  EXPECT_EQ(indexed.PixelFormat(), TPixelFormat::pf8bit);
}

// An unsupported graphic throws and adds no frame, while a null source is accepted and leaves the
// image empty.
TEST(GifImage, OtherGraphicsCannotBeAssigned) {
  TJPEGImage jpeg;
  TGIFImage gif;
  EXPECT_THROW(gif.Assign(&jpeg), EConvertError);
  EXPECT_TRUE(gif.images.empty());
  gif.Assign(nullptr);
  EXPECT_TRUE(gif.Empty());
}

// Setting the code raises nothing; the failure comes from Assign.
TEST(GifImage, ReductionCodesWithoutAnImageFailOnImport) {
  TBitmap raster = SolidRaster(2, 2, 5, 5, 5);
  TGIFImage gif;
  gif.reductionMethod = 10;
  EXPECT_THROW(gif.Assign(&raster), EInvalidGraphicOperation);
  EXPECT_TRUE(gif.images.empty()) << "the failed frame is released";
}

// Capacity doubles up to 64 and then grows by 32. Add returns the new entry's index, and the limit
// of 256 keeps every index within one byte.
TEST(GifColorMap, GrowsInStepsAndOverflowsAt257) {
  TGIFColorMap map;
  std::vector<int> capacities;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(map.Add({static_cast<std::uint8_t>(i), 0, 0}), i);
    if (capacities.empty() || capacities.back() != map.Capacity()) capacities.push_back(map.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{16, 32, 64, 96, 128, 160, 192, 224, 256}));
  try {
    map.Add({1, 1, 1});
    FAIL() << "expected an overflow";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table overflow");
  }
}

// Gives the smallest number of bits with 2^bits >= count, except that a count of 1 still takes one
// bit; 129 is past 128 and needs 8.
TEST(GifBits, ForCount) {
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
                                                  {8, 3}, {9, 4}, {128, 7}, {129, 8}, {256, 8}};
  for (const auto& [count, bits] : cases) EXPECT_EQ(bitsForCount(count), bits) << count;
}

}  // namespace
