/*
 * Turns colours into palette indexes, either by searching a real palette or by arithmetic for
 * black and white, greys and the colour cube. Each MapColor returns the index and also writes the
 * colour that index stands for. The dither engine passes pixels to whichever lookup it was given
 * and tracks the column, so EndRow must follow each row.
 */
#include "imaging/ColorLookup.h"

#include <cstdlib>

namespace velamira {

TFastColorLookup::TFastColorLookup(const TPalette& palette) : TColorLookup(0) {
  paletteCopy.resize(TPalette::kMaxEntries);
  // The buffer is sized for the largest palette first, then trimmed to the number of entries
  // actually copied; this also replaces the 0 given to the base class.
  entryCount = palette.GetEntries(0, TPalette::kMaxEntries, paletteCopy.data());
  paletteCopy.resize(static_cast<std::size_t>(entryCount));
  // A negative cell means no answer yet, which is what sends MapIndex to Resolve.
  cellIndex.fill(-1);
  // Where several entries share a cell, the lowest index owns it.
  for (int i = 0; i < entryCount; ++i) {
    const TPaletteEntry& e = paletteCopy[static_cast<std::size_t>(i)];
    std::int16_t& cell = cellIndex[static_cast<std::size_t>(CellKey(e.peRed, e.peGreen, e.peBlue))];
    if (cell == -1) cell = static_cast<std::int16_t>(i);
  }
}

std::uint8_t TFastColorLookup::Resolve(int key, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  int best = 0;
  // Larger than any real distance (at most 3 * 255 = 765), so the first entry is always taken as
  // the initial best.
  int bestDistance = 0x30000;
  for (int i = 0; i < entryCount; ++i) {
    const TPaletteEntry& e = paletteCopy[static_cast<std::size_t>(i)];
    const int distance = std::abs(e.peRed - red) + std::abs(e.peGreen - green) + std::abs(e.peBlue - blue);
    if (distance < bestDistance) {  // strictly smaller: ties stay with the lower index
      bestDistance = distance;
      best = i;
    }
  }
  // The answer now holds for the whole cell: reds 8 and 15 with no green or blue share key 1, so
  // whichever comes first decides for both.
  cellIndex[static_cast<std::size_t>(key)] = static_cast<std::int16_t>(best);
  return static_cast<std::uint8_t>(best);
}

std::uint8_t TFastColorLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  const std::uint8_t index = MapIndex(red, green, blue);
  const TPaletteEntry& e = paletteCopy[index];
  outRed = e.peRed;
  outGreen = e.peGreen;
  outBlue = e.peBlue;
  return index;
}

std::uint8_t TMonochromeLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                         std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  const std::uint8_t index = MapIndex(red, green, blue);
  // Grey 128 gives 256 * 128 = 32768, above 0x7F00 (32512), so white; grey 127 gives exactly 32512
  // and stays black.
  const std::uint8_t level = index ? 255 : 0;
  outRed = outGreen = outBlue = level;
  return index;
}

std::uint8_t TGrayScaleLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  const std::uint8_t index = MapIndex(red, green, blue);
  // The weights 77, 150 and 29 add up to 256, so a pure grey maps to itself.
  outRed = outGreen = outBlue = index;
  return index;
}

std::uint8_t TNetscapeColorLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                            std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  // Channel values 0 to 47 give step 0, 48 gives step 1 and 255 gives step 5. This must match the
  // arithmetic in MapIndex, or the two would disagree on the index.
  const int r = (red + 3) / 51;
  const int g = (green + 3) / 51;
  const int b = (blue + 3) / 51;
  outRed = static_cast<std::uint8_t>(51 * r);
  outGreen = static_cast<std::uint8_t>(51 * g);
  outBlue = static_cast<std::uint8_t>(51 * b);
  return static_cast<std::uint8_t>(36 * r + 6 * g + b);
}

std::uint8_t TDitherEngine::DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) {
  const std::uint8_t index = lookup->MapColor(red, green, blue, outRed, outGreen, outBlue);
  column += step;
  return index;
}

void TDitherEngine::EndRow() {
  step = -step;
  // The last step left the column one past the row's end, so it is set anew: with width 4, row 1
  // starts at column 3 and row 2 at column 0.
  column = step > 0 ? 0 : width - 1;
}

}  // namespace velamira
