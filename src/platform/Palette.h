#pragma once
// Logical palettes: what CreatePalette, GetPaletteEntries and GetObject give a
// program on the original platform, plus our own tables for the platform's
// 20 static colours and its 256-entry halftone palette.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velamira {

struct TPaletteEntry {
  std::uint8_t peRed = 0;
  std::uint8_t peGreen = 0;
  std::uint8_t peBlue = 0;
  std::uint8_t peFlags = 0;
  friend bool operator==(const TPaletteEntry& a, const TPaletteEntry& b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue &&
           a.peFlags == b.peFlags;
  }
};

// A colour-table entry of a device-independent bitmap, in its byte order.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad& a, const TRGBQuad& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
           a.rgbReserved == b.rgbReserved;
  }
};
static_assert(sizeof(TRGBQuad) == 4, "a colour-table entry is four bytes on disk");

class TPalette {
 public:
  static constexpr int kMaxEntries = 256;

  // CreatePalette: at most 256 entries are kept.
  explicit TPalette(std::vector<TPaletteEntry> entries);

  // GetObject: the number of entries.
  int EntryCount() const { return static_cast<int>(entries_.size()); }

  // GetPaletteEntries: copies up to `count` entries from `start` and returns
  // how many were copied (0 when `start` lies beyond the palette).
  int GetEntries(int start, int count, TPaletteEntry* out) const;

  const std::vector<TPaletteEntry>& Entries() const { return entries_; }

 private:
  std::vector<TPaletteEntry> entries_;
};

// The 20 static colours of the default palette, in the platform's order:
// the first ten are reserved at the low end of a system palette, the last ten
// at the high end.
const std::array<TPaletteEntry, 20>& StaticColors();

// The default palette object (GetStockObject(DEFAULT_PALETTE)).
std::unique_ptr<TPalette> DefaultPalette();

// The halftone palette for a true-colour screen: the ten low static colours,
// the 6x6x6 colour cube, twenty intermediate greys and the ten high static
// colours.
std::unique_ptr<TPalette> CreateHalftonePalette();

}  // namespace velamira
