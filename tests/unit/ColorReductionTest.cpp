// Palette lookups, the row walk and the octree quantizer.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TestRasters.h"
#include "imaging/ColorLookup.h"
#include "imaging/ColorQuantizer.h"
#include "imaging/DIB.h"
#include "imaging/GIFImage.h"

using namespace velamira;
using velamira::test::MakeRaster;
using velamira::test::Rgb;

namespace {

// Checks how true colour becomes palette indexes: first the lookups alone, then the row walk that
// feeds them, then whole reductions and the octree that builds a palette from counted pixels.
// Order of calls is part of what is tested. A fast lookup remembers its first answer for a cell of
// neighbouring colours, the walk turns round at each row end, and the octree folds nodes depending
// on which colours came before. Tests that need a clean state therefore build a new lookup, engine
// or quantizer, and expected values hold only for the sequence written.
TPalette fourGreys() {
  return TPalette({{0, 0, 0, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}, {255, 255, 255, 0}});
}

// Takes the lookup by non-const reference because a query can settle the answer for a whole cell.
// The colour written to r, g and b is dropped; only the index matters here.
std::uint8_t grey(TFastColorLookup& lookup, int v) {
  std::uint8_t r, g, b;
  const auto c = static_cast<std::uint8_t>(v);
  return lookup.MapColor(c, c, c, r, g, b);
}

TEST(FastColorLookup, FourGreysOwnedCellsTiesAndCaching) {
  const TPalette palette = fourGreys();
  TFastColorLookup lookup(palette);
  EXPECT_EQ(lookup.entryCount, 4);
  EXPECT_EQ(grey(lookup, 0), 0);
  EXPECT_EQ(grey(lookup, 128), 1);
  EXPECT_EQ(grey(lookup, 192), 2);
  EXPECT_EQ(grey(lookup, 255), 3);
  EXPECT_EQ(grey(lookup, 130), 1) << "in the cell that grey 128 owns";
  // 64 is 192 away from black and from grey 128: the lower index wins, and the
  // cell keeps that answer for 71, although 128 is nearer to it.
  EXPECT_EQ(grey(lookup, 64), 0);
  EXPECT_EQ(grey(lookup, 71), 0);

  // A second lookup is needed because the first has already settled the cell holding 64 to 71.
  // Summed over three channels, 71 is 213 from black and 171 from grey 128, so here it settles the
  // cell on entry 1.
  TFastColorLookup fresh(palette);
  EXPECT_EQ(grey(fresh, 71), 1) << "met first, 71 goes to its nearest entry";
  EXPECT_EQ(grey(fresh, 64), 1) << "and fixes the cell for 64";
}

TEST(FastColorLookup, ReturnsTheChosenColourAndTheLowerOfTwoEntriesSharingACell) {
  const TPalette palette({{200, 10, 10, 0}, {9, 9, 9, 0}, {8, 8, 8, 0}, {14, 14, 14, 0}});
  TFastColorLookup lookup(palette);
  std::uint8_t r, g, b;
  // 9, 8 and 14 share the cell (1,1,1); entry 1 owns it.
  EXPECT_EQ(lookup.MapColor(14, 14, 14, r, g, b), 1);
  // Entry 2 is exactly (8,8,8), yet the owner of the cell answers. The colour handed back is that
  // of the chosen entry, 9, and not the 8 that was asked for.
  EXPECT_EQ(lookup.MapColor(8, 8, 8, r, g, b), 1);
  EXPECT_EQ(r, 9);
  EXPECT_EQ(g, 9);
  EXPECT_EQ(b, 9);
  // No entry lies in this colour's cell, so distance decides: 50+10+10 = 70 to entry 0, against
  // 259 to entry 1.
  EXPECT_EQ(lookup.MapColor(250, 0, 0, r, g, b), 0);
  EXPECT_EQ(r, 200);
}

TEST(MonochromeLookup, ThresholdOnLuma) {
  struct Case {
    std::uint8_t r, g, b, index;
  };
  // The sums fit weights of 77, 150 and 29, which add up to 256, so a grey v has luma 256*v. Pure
  // blue gives 29*255 = 7395, well below the threshold.
  const std::vector<Case> cases = {
      {127, 127, 127, 0},  // luma 32512: not above the threshold
      {128, 128, 128, 1},  // 32768
      {255, 0, 0, 0},      // 19635
      {0, 255, 0, 1},      // 38250
      {0, 0, 255, 0},
      {255, 255, 255, 1},
  };
  TMonochromeLookup lookup;
  for (const Case& c : cases) {
    std::uint8_t r, g, b;
    EXPECT_EQ(lookup.MapColor(c.r, c.g, c.b, r, g, b), c.index) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(r, c.index ? 255 : 0);
  }
}

TEST(DitherEngine, AlternatesDirectionAndHandlesOnePixelRows) {
  TMonochromeLookup lookup;
  TDitherEngine engine(5, lookup);
  EXPECT_EQ(engine.column, 0);
  EXPECT_EQ(engine.step, 1);
  // No pixel was dithered before this call: EndRow places the column from the width and the
  // direction, not from where the walk stopped.
  engine.EndRow();
  EXPECT_EQ(engine.column, 4);
  EXPECT_EQ(engine.step, -1);
  engine.EndRow();
  EXPECT_EQ(engine.column, 0);

  // With one pixel both ends of the row are column 0, so turning round must not move the column
  // out of the row.
  TDitherEngine narrow(1, lookup);
  narrow.EndRow();
  EXPECT_EQ(narrow.column, 0);
  narrow.EndRow();
  EXPECT_EQ(narrow.column, 0);
}

TEST(Reduction, SecondRowRunsRightToLeftSoItsFirstColourFixesTheCell) {
  // Row 1 holds 71 on the left and 64 on the right. Walked right to left, 64
  // comes first, ties to black, and 71 follows it into black.
  TBitmap raster = MakeRaster(4, 2, [](int x, int y) {
    // White lies in another cell, so the first row uses up the left-to-right pass without settling
    // the cell that 64 and 71 share. A left-to-right second row would meet 71 first and give index
    // 1 for both.
    if (y == 0) return Rgb{255, 255, 255};
    const std::uint8_t v = x == 0 ? 71 : (x == 3 ? 64 : 255);
    return Rgb{v, v, v};
  });
  auto reduced = ReduceToIndexed(raster, ReduceFourGrays, DitherNone, nullptr, 8);
  ASSERT_EQ(reduced->PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(reduced->ScanLine(1)[3], 0);
  EXPECT_EQ(reduced->ScanLine(1)[0], 0);
  ASSERT_EQ(reduced->ColorTable().size(), 256u);
  EXPECT_EQ(reduced->ColorTable()[1], (TRGBQuad{128, 128, 128, 0}));
  EXPECT_EQ(reduced->ImportantColors(), 4);
}

TEST(Reduction, MatchesTheEngineWalkPixelForPixel) {
  std::uint32_t state = 99;
  TBitmap raster = MakeRaster(37, 23, [&](int x, int y) {
    // Unsigned arithmetic wraps, and the fixed seed gives the same noise on each run. Red can wrap
    // too: 36*7 + 15 = 267 becomes 11.
    state = state * 1664525u + 1013904223u;
    return Rgb{static_cast<std::uint8_t>(x * 7 + (state >> 28)), static_cast<std::uint8_t>(y * 11),
               static_cast<std::uint8_t>(state >> 24)};
  });
  // Cloned before the reduction, so the reference walk reads the original pixels whatever
  // ReduceToIndexed does with its argument.
  TBitmap source = raster.Clone();
  auto reduced = ReduceToIndexed(raster, ReduceHalftone, DitherNone, nullptr, 8);

  // The same walk through the engine and the virtual lookup.
  const auto palette = CreateHalftonePalette();
  TFastColorLookup lookup(*palette);
  // Engine and lookup live across all rows: the direction and the settled cells carry over, and
  // restarting either per row would change later indexes.
  TDitherEngine engine(source.Width(), lookup);
  TDIBReader reader(source, TPixelFormat::pf24bit);
  for (int y = 0; y < source.Height(); ++y) {
    const std::uint8_t* row = reader.ScanRow(y);
    // Both bounds are needed, since a right-to-left row ends by stepping below 0. DitherPixel
    // itself moves the column, which is why x is saved before the call.
    while (engine.column >= 0 && engine.column < source.Width()) {
      const int x = engine.column;
      std::uint8_t r, g, b;
      const std::uint8_t index = engine.DitherPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], r, g, b);
      ASSERT_EQ(reduced->ScanLine(y)[x], index) << x << "," << y;
    }
    engine.EndRow();
  }
}

TEST(DIBWriter, BuildsAnEightBitBitmapWithA256EntryTable) {
  TBitmap target;
  const TPalette palette({{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}});
  {
    // The block ends the writer's life before the target is inspected.
    TDIBWriter writer(target, TPixelFormat::pf8bit, 5, 3, &palette);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) writer.ScanRow(y)[x] = static_cast<std::uint8_t>((x + y) % 3);
    EXPECT_THROW(writer.ScanRow(3), EInvalidGraphicOperation);
  }
  ASSERT_EQ(target.Width(), 5);
  ASSERT_EQ(target.Height(), 3);
  EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_EQ(target.ColorTable().size(), 256u);
  // Palette entries run red, green, blue, while the colour table stores blue first, so {70, 80,
  // 90} appears reversed. Slots past the third stay zero, and ImportantColors tells how many are
  // real.
  EXPECT_EQ(target.ColorTable()[2], (TRGBQuad{90, 80, 70, 0}));
  EXPECT_EQ(target.ColorTable()[3], (TRGBQuad{0, 0, 0, 0}));
  EXPECT_EQ(target.ImportantColors(), 3);
  EXPECT_EQ(target.ScanLine(2)[4], (4 + 2) % 3);
}

// ---------------------------------------------------------------------------
// Octree

std::vector<TRGBQuad> readPalette(const TColorQuantizer& q) {
  std::array<TRGBQuad, 256> table{};
  // The return value is the number of entries filled from the front; cutting the table there keeps
  // unused zero slots from passing for black.
  const int n = q.ReadPalette(table);
  return std::vector<TRGBQuad>(table.begin(), table.begin() + n);
}

bool contains(const std::vector<TRGBQuad>& palette, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (const TRGBQuad& q : palette)
    if (q.rgbRed == r && q.rgbGreen == g && q.rgbBlue == b) return true;
  return false;
}

// Colours whose top seven bits differ, so each has a level-7 node of its own.
Rgb single(int i) { return Rgb{static_cast<std::uint8_t>(2 * (i % 100)), static_cast<std::uint8_t>(100 + 2 * (i / 100)), 50}; }

TEST(Octree, ReadsLeavesInTreeOrderAndSingleColourFillsOneEntry) {
  TColorQuantizer q(236, 8);
  q.AddColor(255, 0, 0);
  q.AddColor(0, 0, 255);
  q.AddColor(0, 255, 0);
  // A repeated colour adds pixels to its existing leaf, so the palette still has three entries.
  q.AddColor(0, 0, 255, 4);
  const auto palette = readPalette(q);
  ASSERT_EQ(palette.size(), 3u);
  // Child order takes red as the most significant bit: blue, green, red.
  EXPECT_EQ(palette[0], (TRGBQuad{255, 0, 0, 0}));
  EXPECT_EQ(palette[1], (TRGBQuad{0, 255, 0, 0}));
  EXPECT_EQ(palette[2], (TRGBQuad{0, 0, 255, 0}));

  TBitmap one = velamira::test::SolidRaster(3, 3, 17, 99, 180);
  const auto built = OptimizedPaletteForBitmap(one, 256, 8, true);
  ASSERT_EQ(built->EntryCount(), 256);
  // Optimized colours start at index 10. The range 10 to 245 has 236 slots, the same number as the
  // leaf limit used in these tests.
  EXPECT_EQ(built->Entries()[10], (TPaletteEntry{17, 99, 180, 0}));
  for (int i = 11; i < 246; ++i) EXPECT_EQ(built->Entries()[static_cast<std::size_t>(i)], TPaletteEntry{}) << i;
}

TEST(Octree, At237ColoursTheNewestLevelSevenNodeFolds) {
  // Two pairs share their top seven bits. Whichever pair comes last is the
  // newest level-7 node when the 237th colour arrives, and only it folds.
  const Rgb a1{200, 0, 0}, a2{201, 1, 1}, b1{100, 50, 0}, b2{101, 51, 1};
  auto run = [&](const std::vector<Rgb>& tail) {
    TColorQuantizer q(236, 8);
    // 233 single colours and the four of the tail make 237, one above the limit. Folding one pair
    // turns two leaves into one, which brings the total back to 236.
    for (int i = 0; i < 233; ++i) {
      const auto [r, g, b] = single(i);
      q.AddColor(r, g, b);
    }
    for (const auto& [r, g, b] : tail) q.AddColor(r, g, b, 3);
    EXPECT_EQ(q.leafTotal(), 236);
    return readPalette(q);
  };
  const auto bLast = run({a1, a2, b1, b2});
  EXPECT_TRUE(contains(bLast, 200, 0, 0));
  EXPECT_TRUE(contains(bLast, 201, 1, 1));
  EXPECT_TRUE(contains(bLast, 100, 50, 0)) << "the pixel-weighted mean of 100/101, 50/51, 0/1 floors";
  // The folded mean equals b1, so finding b1 proves nothing by itself; the absence of b2 shows
  // that this pair folded.
  EXPECT_FALSE(contains(bLast, 101, 51, 1));

  const auto aLast = run({b1, b2, a1, a2});
  EXPECT_TRUE(contains(aLast, 101, 51, 1));
  EXPECT_FALSE(contains(aLast, 201, 1, 1));
  for (int i = 0; i < 233; ++i) {
    const auto [r, g, b] = single(i);
    ASSERT_TRUE(contains(aLast, r, g, b)) << i;
  }
}

TEST(Octree, FoldedLeafTakesThePixelWeightedMean) {
  TColorQuantizer q(1, 8);
  q.AddColor(10, 20, 30, 3);
  q.AddColor(11, 21, 31, 1);  // second leaf: folding goes up to the root
  // The weights matter: a plain mean of the three reds would be 121 / 3 = 40 instead of 55.
  q.AddColor(100, 0, 0, 4);
  const auto palette = readPalette(q);
  ASSERT_EQ(palette.size(), 1u);
  // (3*10 + 11 + 4*100) / 8 = 55, (60 + 21) / 8 = 10, (90 + 31) / 8 = 15
  EXPECT_EQ(palette[0], (TRGBQuad{15, 10, 55, 0}));
}

TEST(Octree, CountingRunsEqualsCountingPixelByPixel) {
  // Rows with runs and many colours, so that folding happens mid-row.
  std::uint32_t state = 7;
  std::vector<std::uint8_t> row;
  for (int x = 0; x < 4000; ++x) {
    state = state * 1103515245u + 12345u;
    // Runs are 1 to 5 pixels long, so the width is the sum of the runs and not 4000.
    const int runLength = 1 + static_cast<int>((state >> 20) % 5);
    const auto r = static_cast<std::uint8_t>(state >> 24), g = static_cast<std::uint8_t>(state >> 16),
               b = static_cast<std::uint8_t>(state >> 8);
    for (int k = 0; k < runLength; ++k) row.insert(row.end(), {b, g, r});
  }
  const int width = static_cast<int>(row.size() / 3);
  TColorQuantizer byRuns(236, 8), byPixels(236, 8);
  byRuns.CountRow(row.data(), width);
  for (int x = 0; x < width; ++x) byPixels.AddColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  // Both quantizers see the colours in the same order, which folding depends on. Equality then
  // requires that adding a run at once has the same effect as adding its pixels singly, even where
  // the run's first pixel sets off a fold.
  EXPECT_EQ(readPalette(byRuns), readPalette(byPixels));
}

TEST(Octree, AHugeFlatAreaDoesNotOverflowTheMean) {
  // 255 * 40 million is beyond 32 bits.
  TColorQuantizer folded(1, 8);
  // This call alone brings the red sum to 5.1 billion, already past the 32-bit limit of about 4.29
  // billion. The two greens average 254.5, which floors to 254.
  folded.AddColor(255, 254, 253, 20'000'000);
  folded.AddColor(255, 255, 253, 20'000'000);
  const auto palette = readPalette(folded);
  ASSERT_EQ(palette.size(), 1u);
  EXPECT_EQ(palette[0], (TRGBQuad{253, 254, 255, 0}));
}

}  // namespace
