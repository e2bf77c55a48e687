#pragma once
// Octree colour quantizer: counts the colours of an image into a tree whose
// leaves are folded, deepest and newest first, so that no more leaves remain
// than the palette has room for. The leaves' mean colours form the palette.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Palette.h"

namespace velamira {

class TBitmap;
class TDIB;

class TColorQuantizer {
 public:
  static constexpr int kNoNode = -1;

  // Nodes live in one pool and link by index; a folded subtree's slots are
  // reused by later nodes.
  struct TOctreeNode {
    bool leaf = false;
    // The channel sums are 64-bit so that more than 2^31/255 pixels in one
    // leaf (a large flat area) cannot overflow into a wrong mean colour.
    std::uint64_t hits = 0;
    std::uint64_t sumRed = 0;
    std::uint64_t sumGreen = 0;
    std::uint64_t sumBlue = 0;
    std::int32_t nextInLevel = kNoNode;
    std::array<std::int32_t, 8> child{{kNoNode, kNoNode, kNoNode, kNoNode, kNoNode, kNoNode, kNoNode, kNoNode}};
  };

  // depthBits must lie in 1..8, colorLimit in 1..256.
  TColorQuantizer(int colorLimit, int depthBits);

  // Counts every pixel of the 24-bit rows (blue, green, red), rows top to
  // bottom, each row left to right.
  void CountImage(const TDIB& rows);
  // Counts one row of 24-bit pixels.
  void CountRow(const std::uint8_t* row, int width);

  // `count` pixels of one colour; folding runs after the first, and since a
  // colour already in the tree creates no leaf, adding the rest at once gives
  // the same tree as adding them one by one.
  void AddColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint64_t count = 1);

  // One entry per leaf, depth first in child order, into `table` from entry 0.
  // Returns how many entries were written.
  int ReadPalette(std::array<TRGBQuad, 256>& table) const;

  int leafTotal() const { return leafTotal_; }
  int colorLimit() const { return colorLimit_; }
  int depthBits() const { return depthBits_; }

 private:
  std::int32_t NewNode(int level);
  void FreeNode(std::int32_t index);
  void InsertColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint64_t count);
  void MergeDeepest();

  std::vector<TOctreeNode> nodes_;
  std::vector<std::int32_t> freeNodes_;
  std::int32_t root_ = kNoNode;
  int leafTotal_ = 0;
  std::array<std::int32_t, 8> reducible_{};
  int colorLimit_;
  int depthBits_;
};

// Builds the palette from 24-bit rows. With `staticColors` the palette has 256
// entries: the first ten static colours, 236 image colours, the last ten
// static colours; without, `colors` (1..256) image colours.
std::unique_ptr<TPalette> BuildOptimizedPalette(const TDIB& rows, int colors, int depth, bool staticColors);

// Converts `bitmap` to 24 bits per pixel and builds its optimized palette.
std::unique_ptr<TPalette> OptimizedPaletteForBitmap(TBitmap& bitmap, int colors, int depth, bool staticColors);

}  // namespace velamira
