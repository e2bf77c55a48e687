/*
 * Builds colour tables as TPalette objects and copies ranges out of them. One shared static table
 * of 20 colours feeds both factories: the default palette takes it whole, and the halftone palette
 * splits it around a colour cube and a run of greys. Each factory hands its caller a new palette.
 */
#include "platform/Palette.h"

#include <algorithm>

namespace velamira {

TPalette::TPalette(std::vector<TPaletteEntry> entries) : entries_(std::move(entries)) {
  if (entries_.size() > static_cast<std::size_t>(kMaxEntries)) entries_.resize(kMaxEntries);
}

int TPalette::GetEntries(int start, int count, TPaletteEntry* out) const {
  if (start < 0 || count <= 0 || start >= EntryCount()) return 0;
  // Clipped to what is left: start 250 and count 10 on 256 entries copy 6.
  const int copied = std::min(count, EntryCount() - start);
  std::copy_n(entries_.begin() + start, copied, out);
  return copied;
}

const std::array<TPaletteEntry, 20>& StaticColors() {
  static const std::array<TPaletteEntry, 20> colors = {{
      {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
      {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
      {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
      {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
      {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
  }};
  return colors;
}

std::unique_ptr<TPalette> DefaultPalette() {
  const auto& colors = StaticColors();
  return std::make_unique<TPalette>(std::vector<TPaletteEntry>(colors.begin(), colors.end()));
}

std::unique_ptr<TPalette> CreateHalftonePalette() {
  const auto& statics = StaticColors();
  std::vector<TPaletteEntry> entries;
  entries.reserve(256);
  entries.insert(entries.end(), statics.begin(), statics.begin() + 10);
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        // Steps of 51 take each channel from 0 to exactly 255, with blue changing fastest.
        entries.push_back({static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                           static_cast<std::uint8_t>(51 * b), 0});
      }
    }
  }
  // Greys between the cube's six grey levels keep anti-aliased text and
  // interface shading from banding.
  for (int i = 1; i <= 20; ++i) {
    // Adding 10 before dividing by 21 rounds to the nearest level, so the greys run from 12 (i =
    // 1) to 243 (i = 20).
    const auto v = static_cast<std::uint8_t>((i * 255 + 10) / 21);
    entries.push_back({v, v, v, 0});
  }
  // These land at 246 to 255, as 10 + 216 + 20 entries precede them, and fill the palette to its
  // limit of 256.
  entries.insert(entries.end(), statics.begin() + 10, statics.end());
  return std::make_unique<TPalette>(std::move(entries));
}

}  // namespace velamira
