#pragma once
// Palette lookups (which palette entry stands for a colour) and the plain
// dither engine that walks the rows in alternating directions.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/Palette.h"

namespace velamira {

class TColorLookup {
 public:
  explicit TColorLookup(int entryCount) : entryCount(entryCount) {}
  virtual ~TColorLookup() = default;

  // Returns the palette index for the colour and writes the chosen palette
  // colour to the three output bytes.
  virtual std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                std::uint8_t& outRed, std::uint8_t& outGreen, std::uint8_t& outBlue) = 0;

  int entryCount;
};

// Nearest colour by the sum of absolute channel differences, cached per 15-bit
// cell (the top five bits of each channel). A cell owned by a palette entry, or
// resolved once, answers every later colour that falls in it, so the order in
// which colours are met decides the result.
class TFastColorLookup final : public TColorLookup {
 public:
  explicit TFastColorLookup(const TPalette& palette);

  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override;

  // The index alone, for the mapping pass that ignores the chosen colour.
  std::uint8_t MapIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const int key = CellKey(red, green, blue);
    const std::int16_t cached = cellIndex[key];
    if (cached >= 0) return static_cast<std::uint8_t>(cached);
    return Resolve(key, red, green, blue);
  }

  static int CellKey(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return ((blue >> 3) << 10) | ((green >> 3) << 5) | (red >> 3);
  }

  std::vector<TPaletteEntry> paletteCopy;
  std::array<std::int16_t, 32768> cellIndex;

 private:
  std::uint8_t Resolve(int key, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
};

// Black or white by luma 77 R + 150 G + 29 B against 0x7F00.
class TMonochromeLookup final : public TColorLookup {
 public:
  TMonochromeLookup() : TColorLookup(2) {}
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override;
  static std::uint8_t MapIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return 77u * red + 150u * green + 29u * blue > 0x7F00u ? 1 : 0;
  }
};

// 256 greys by luma.
class TGrayScaleLookup final : public TColorLookup {
 public:
  TGrayScaleLookup() : TColorLookup(256) {}
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override;
  static std::uint8_t MapIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>((77u * red + 150u * green + 29u * blue) >> 8);
  }
};

// The 6x6x6 colour cube, entry 36 r + 6 g + b.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  TNetscapeColorLookup() : TColorLookup(216) {}
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                        std::uint8_t& outGreen, std::uint8_t& outBlue) override;
  static std::uint8_t MapIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>(36 * ((red + 3) / 51) + 6 * ((green + 3) / 51) + (blue + 3) / 51);
  }
};

// Maps each pixel unchanged (no error diffusion). Rows alternate direction:
// row 0 left to right, row 1 right to left, and so on.
class TDitherEngine {
 public:
  TDitherEngine(int width, TColorLookup& lookup) : step(1), column(0), lookup(&lookup), width(width) {}
  virtual ~TDitherEngine() = default;

  virtual std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& outRed,
                                   std::uint8_t& outGreen, std::uint8_t& outBlue);
  virtual void EndRow();

  int step;
  int column;
  TColorLookup* lookup;  // not owned
  int width;
};

}  // namespace velamira
