/*
 * Reduces an image's colours to a limited palette with an octree. Pixels are counted as runs of
 * equal colour, each run descends the tree by one bit per channel and level, and whenever there
 * are more leaves than the limit, inner nodes are folded into leaves until it holds again.
 * ReadPalette then averages each leaf into one entry. BuildOptimizedPalette runs these steps in
 * that order on a temporary quantizer and can frame the result with static system colours.
 */
#include "imaging/ColorQuantizer.h"

#include <cstring>

#include "imaging/DIB.h"
#include "imaging/GIFImage.h"

namespace velamira {

TColorQuantizer::TColorQuantizer(int colorLimit, int depthBits) : colorLimit_(colorLimit), depthBits_(depthBits) {
  if (colorLimit < 1 || colorLimit > 256) throw GIFException("Invalid number of colors");
  if (depthBits < 1 || depthBits > 8) throw GIFException("Invalid color depth");
  // Index 0 is a real node, so the empty lists must be marked explicitly. Eight lists suffice for
  // levels 0 to 7, because nodes at depthBits_ are leaves and are not listed.
  reducible_.fill(kNoNode);
  nodes_.reserve(1024);
}

std::int32_t TColorQuantizer::NewNode(int level) {
  std::int32_t index;
  if (!freeNodes_.empty()) {
    index = freeNodes_.back();
    freeNodes_.pop_back();
    // A reused slot still holds its old sums, so it is reset in full.
    nodes_[static_cast<std::size_t>(index)] = TOctreeNode();
  } else {
    index = static_cast<std::int32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  TOctreeNode& node = nodes_[static_cast<std::size_t>(index)];
  if (level == depthBits_) {
    node.leaf = true;
    ++leafTotal_;
  } else {
    // Pushed at the head of its level's list, which makes the newest node the first to be folded.
    node.nextInLevel = reducible_[static_cast<std::size_t>(level)];
    reducible_[static_cast<std::size_t>(level)] = index;
  }
  return index;
}

void TColorQuantizer::FreeNode(std::int32_t index) { freeNodes_.push_back(index); }

void TColorQuantizer::InsertColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint64_t count) {
  if (root_ == kNoNode) root_ = NewNode(0);
  std::int32_t node = root_;
  int level = 0;
  // The descent also stops at a folded node above depthBits_, so later colours of that branch join
  // its sum and do not grow it again.
  while (!nodes_[static_cast<std::size_t>(node)].leaf) {
    const int shift = 7 - level;
    // One bit of each channel, red highest: at level 0, red 200, green 50 and blue 130 give bits
    // 1, 0, 1 and so child 5.
    const int child = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
    std::int32_t next = nodes_[static_cast<std::size_t>(node)].child[static_cast<std::size_t>(child)];
    if (next == kNoNode) {
      next = NewNode(level + 1);  // may move nodes_
      // The parent is looked up again by index, since a reference taken before NewNode could
      // dangle once the pool has grown.
      nodes_[static_cast<std::size_t>(node)].child[static_cast<std::size_t>(child)] = next;
    }
    node = next;
    ++level;
  }
  TOctreeNode& leaf = nodes_[static_cast<std::size_t>(node)];
  leaf.hits += count;
  leaf.sumRed += count * red;
  leaf.sumGreen += count * green;
  leaf.sumBlue += count * blue;
}

void TColorQuantizer::MergeDeepest() {
  // In the deepest level that still has inner nodes, all children are leaves, because an inner
  // child would be listed one level further down. That is why a fold need only look one level
  // deep.
  int level = depthBits_ - 1;
  while (level > 0 && reducible_[static_cast<std::size_t>(level)] == kNoNode) --level;
  const std::int32_t index = reducible_[static_cast<std::size_t>(level)];
  if (index == kNoNode) return;  // only the root is left, and it is a leaf
  TOctreeNode& node = nodes_[static_cast<std::size_t>(index)];
  reducible_[static_cast<std::size_t>(level)] = node.nextInLevel;
  node.nextInLevel = kNoNode;
  int children = 0;
  for (std::int32_t& childIndex : node.child) {
    if (childIndex == kNoNode) continue;
    const TOctreeNode& child = nodes_[static_cast<std::size_t>(childIndex)];
    node.sumRed += child.sumRed;
    node.sumGreen += child.sumGreen;
    node.sumBlue += child.sumBlue;
    node.hits += child.hits;
    // Freeing needs no unlinking: a leaf is in no list, being either at full depth or taken off
    // its list when it was folded.
    FreeNode(childIndex);
    childIndex = kNoNode;
    ++children;
  }
  node.leaf = true;
  // The children go and one leaf comes: three children lower the total by 2, a single child leaves
  // it unchanged. AddColor therefore repeats the fold until the limit holds.
  leafTotal_ -= children - 1;
}

void TColorQuantizer::AddColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint64_t count) {
  InsertColor(red, green, blue, count);
  while (leafTotal_ > colorLimit_) MergeDeepest();
}

void TColorQuantizer::CountRow(const std::uint8_t* row, int width) {
  int x = 0;
  while (x < width) {
    const std::uint8_t* p = row + 3 * x;
    const std::uint8_t blue = p[0], green = p[1], red = p[2];
    int run = 1;
    const std::uint8_t* q = p + 3;
    // The width test comes first so that q is not read past the end of the row.
    while (x + run < width && q[0] == blue && q[1] == green && q[2] == red) {
      ++run;
      q += 3;
    }
    AddColor(red, green, blue, static_cast<std::uint64_t>(run));
    x += run;
  }
}

void TColorQuantizer::CountImage(const TDIB& rows) {
  for (int y = 0; y < rows.Height(); ++y) CountRow(rows.ScanRow(y), rows.Width());
}

int TColorQuantizer::ReadPalette(std::array<TRGBQuad, 256>& table) const {
  int written = 0;
  if (root_ == kNoNode) return 0;
  // Depth first, children in index order: an explicit stack of
  // (node, next child to visit).
  std::int32_t stackNode[10];
  // The deepest path has nine nodes, levels 0 to 8, so ten places are enough.
  int stackChild[10];
  int depth = 0;
  stackNode[0] = root_;
  stackChild[0] = 0;
  for (;;) {
    const TOctreeNode& node = nodes_[static_cast<std::size_t>(stackNode[depth])];
    if (node.leaf) {
      if (written < 256) {
        TRGBQuad& entry = table[static_cast<std::size_t>(written)];
        // A leaf counted with zero pixels has no mean; it becomes a default entry and avoids a
        // division by zero.
        if (node.hits == 0) {
          entry = TRGBQuad();
        } else {
          entry.rgbRed = static_cast<std::uint8_t>(node.sumRed / node.hits);
          entry.rgbGreen = static_cast<std::uint8_t>(node.sumGreen / node.hits);
          entry.rgbBlue = static_cast<std::uint8_t>(node.sumBlue / node.hits);
          entry.rgbReserved = 0;
        }
        ++written;
      }
      if (depth == 0) break;
      --depth;
      continue;
    }
    // A reference, so the position is kept in the stack and the walk resumes at the next child on
    // its return.
    int& next = stackChild[depth];
    while (next < 8 && node.child[static_cast<std::size_t>(next)] == kNoNode) ++next;
    if (next == 8) {
      if (depth == 0) break;
      --depth;
      continue;
    }
    const std::int32_t child = node.child[static_cast<std::size_t>(next)];
    ++next;
    ++depth;
    stackNode[depth] = child;
    stackChild[depth] = 0;
  }
  return written;
}

std::unique_ptr<TPalette> BuildOptimizedPalette(const TDIB& rows, int colors, int depth, bool staticColors) {
  std::vector<TPaletteEntry> entries(256);
  int imageColors = colors;
  int firstImageEntry = 0;
  int paletteSize = colors;
  if (staticColors) {
    // Static colours 0 to 9 fill entries 0 to 9 and 10 to 19 fill 246 to 255, leaving 10 to 245
    // for the 236 image colours. `colors` is not used in this case.
    TPaletteEntry statics[20];
    DefaultPalette()->GetEntries(0, 20, statics);
    for (int i = 0; i < 10; ++i) {
      entries[static_cast<std::size_t>(i)] = statics[i];
      entries[static_cast<std::size_t>(246 + i)] = statics[10 + i];
    }
    imageColors = 236;
    firstImageEntry = 10;
    paletteSize = 256;
  }
  if (imageColors < 1 || imageColors > 256) throw GIFException("Invalid number of colors");

  // Zeroed because the copy below takes imageColors entries however many were written: 3 leaves
  // with a limit of 16 leave 13 black entries.
  std::array<TRGBQuad, 256> table{};
  {
    TColorQuantizer quantizer(imageColors, depth);
    quantizer.CountImage(rows);
    quantizer.ReadPalette(table);
  }
  for (int i = 0; i < imageColors; ++i) {
    const TRGBQuad& q = table[static_cast<std::size_t>(i)];
    entries[static_cast<std::size_t>(firstImageEntry + i)] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  entries.resize(static_cast<std::size_t>(paletteSize));
  return std::make_unique<TPalette>(std::move(entries));
}

std::unique_ptr<TPalette> OptimizedPaletteForBitmap(TBitmap& bitmap, int colors, int depth, bool staticColors) {
  // The reader converts the caller's own bitmap, not a copy, when it is in another format.
  TDIBReader reader(bitmap, TPixelFormat::pf24bit);
  return BuildOptimizedPalette(reader, colors, depth, staticColors);
}

}  // namespace velamira
