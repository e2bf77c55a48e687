// The LZW encoder, the code packer and the sub-block writer, each at its edge.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/GIFEncoder.h"
#include "imaging/GIFImage.h"
#include "platform/Stream.h"

using namespace velamira;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& pixels, int width, int height, int bits, int colors) {
  TMemoryStream out;
  TLZWEncoder encoder;
  encoder.Compress(out, bits, colors, pixels.data(), false, height, width);
  return out.Bytes();
}

// Reads back the image data the way a decoder would, keeping the width of
// every code: min code size, sub-blocks, terminator.
struct DecodedCode {
  int code;
  int width;
};

struct CodeStream {
  int minCodeSize = 0;
  std::vector<int> blockSizes;
  bool terminated = false;
  std::vector<DecodedCode> codes;
  std::vector<std::uint8_t> pixels;  // what a decoder rebuilds
};

CodeStream decode(const Bytes& data) {
  CodeStream s;
  std::size_t at = 0;
  s.minCodeSize = data.at(at++);
  Bytes payload;
  while (at < data.size()) {
    const int size = data[at++];
    if (size == 0) {
      s.terminated = true;
      break;
    }
    s.blockSizes.push_back(size);
    payload.insert(payload.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
    at += static_cast<std::size_t>(size);
  }
  const int clear = 1 << s.minCodeSize;
  const int end = clear + 1;
  int width = s.minCodeSize + 1;
  std::size_t bitPos = 0;
  std::vector<Bytes> table;
  auto resetTable = [&] {
    table.assign(static_cast<std::size_t>(clear + 2), Bytes());
    for (int i = 0; i < clear; ++i) table[static_cast<std::size_t>(i)] = Bytes{static_cast<std::uint8_t>(i)};
    width = s.minCodeSize + 1;
  };
  resetTable();
  int previous = -1;
  while (bitPos + static_cast<std::size_t>(width) <= payload.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitPos) {
      code |= ((payload[bitPos / 8] >> (bitPos % 8)) & 1) << i;
    }
    s.codes.push_back({code, width});
    if (code == end) break;
    if (code == clear) {
      resetTable();
      previous = -1;
      continue;
    }
    Bytes entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[static_cast<std::size_t>(code)];
      if (previous >= 0) {
        Bytes added = table[static_cast<std::size_t>(previous)];
        added.push_back(entry[0]);
        table.push_back(added);
      }
    } else {  // the string being defined by this very code
      entry = table[static_cast<std::size_t>(previous)];
      entry.push_back(entry[0]);
      table.push_back(entry);
    }
    s.pixels.insert(s.pixels.end(), entry.begin(), entry.end());
    previous = code;
    if (static_cast<int>(table.size()) == (1 << width) && width < 12) ++width;
  }
  return s;
}

struct LzwCase {
  const char* name;
  Bytes pixels;
  int width;
  int height;
  int bits;
  int colors;
  Bytes expected;
};

class LzwBytes : public ::testing::TestWithParam<LzwCase> {};

TEST_P(LzwBytes, GivesTheExactImageData) {
  const LzwCase& c = GetParam();
  EXPECT_EQ(compress(c.pixels, c.width, c.height, c.bits, c.colors), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Encoder, LzwBytes,
    ::testing::Values(
        // clear 256, code 0, end 257, all nine bits wide
        LzwCase{"OnePixel", {0}, 1, 1, 8, 256, {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}},
        // codes 256, 7, 258, 259, 257
        LzwCase{"SixEqualPixels", Bytes(6, 7), 6, 1, 8, 256, {0x08, 0x06, 0x00, 0x0F, 0x08, 0x1C, 0x18, 0x10, 0x00}},
        // two colours raise the minimum code size to 2; the end code is
        // already four bits wide
        LzwCase{"TwoColours", {0, 1, 0, 1}, 4, 1, 1, 2, {0x02, 0x02, 0x44, 0x5C, 0x00}},
        // no pixels: the minimum code size, one block with the end code, the
        // terminator
        LzwCase{"NoPixels", {}, 0, 0, 8, 256, {0x08, 0x02, 0x01, 0x01, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LzwEncoder, CodeWidthsGrowAndTheDictionaryIsClearedBeforeCode4095) {
  // Varied pixels so that almost every pixel ends a string: many codes.
  Bytes pixels(200000);
  std::uint32_t state = 12345;
  for (auto& p : pixels) {
    state = state * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>(state >> 16);
  }
  const Bytes data = compress(pixels, 1000, 200, 8, 256);
  const CodeStream s = decode(data);

  ASSERT_TRUE(s.terminated);
  ASSERT_EQ(s.pixels, pixels) << "the codes must decode to the pixels";
  ASSERT_GT(s.codes.size(), 8000u);
  EXPECT_EQ(s.codes[0].code, 256);
  EXPECT_EQ(s.codes[0].width, 9);
  // The first 10-bit code is the 256th after the opening clear code.
  for (std::size_t i = 1; i < 256; ++i) ASSERT_EQ(s.codes[i].width, 9) << i;
  EXPECT_EQ(s.codes[256].width, 10);
  // The second clear code comes as the 3839th code after the opening one,
  // twelve bits wide, and the code after it is nine bits again.
  std::size_t secondClear = 0;
  for (std::size_t i = 1; i < s.codes.size(); ++i) {
    if (s.codes[i].code == 256) {
      secondClear = i;
      break;
    }
  }
  EXPECT_EQ(secondClear, 3839u);
  EXPECT_EQ(s.codes[secondClear].width, 12);
  EXPECT_EQ(s.codes[secondClear + 1].width, 9);
  for (const DecodedCode& c : s.codes) ASSERT_LE(c.width, 12);
  for (std::size_t i = 0; i + 1 < s.blockSizes.size(); ++i) ASSERT_EQ(s.blockSizes[i], 255);
}

TEST(LzwEncoder, DataEndingOnABlockEdgeGetsNoEmptyBlock) {
  // Find a run length whose codes need exactly 255 bytes.
  for (int n = 200; n < 3000; ++n) {
    Bytes pixels(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 37) % 251);
    const Bytes data = compress(pixels, n, 1, 8, 256);
    if (data.size() != 1 + 1 + 255 + 1) continue;
    EXPECT_EQ(data[1], 255);
    EXPECT_EQ(data.back(), 0x00);
    const CodeStream s = decode(data);
    EXPECT_EQ(s.pixels, pixels);
    return;
  }
  FAIL() << "no length gave exactly 255 bytes of codes";
}

TEST(LzwEncoder, IndexAtOrAboveTheColourCountFailsAfterHandingOverTheCodesSoFar) {
  TMemoryStream out;
  TLZWEncoder encoder;
  const Bytes pixels = {0, 1, 1, 0, 2, 0};
  try {
    encoder.Compress(out, 1, 2, pixels.data(), false, 1, 6);
    FAIL() << "expected GIFException";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
  // The minimum code size and one block with the codes before the bad pixel,
  // but no terminator.
  ASSERT_GE(out.Bytes().size(), 3u);
  EXPECT_EQ(out.Bytes()[0], 2);
  EXPECT_EQ(out.Bytes()[1], out.Bytes().size() - 2);
  EXPECT_EQ(decode(out.Bytes()).terminated, false);

  TMemoryStream first;
  const Bytes badFirst = {5};
  EXPECT_THROW(encoder.Compress(first, 8, 5, badFirst.data(), false, 1, 1), GIFException);
}

TEST(GifWriter, PacksIntoBlocksOf255AndFlushesTheRest) {
  TMemoryStream out;
  {
    TGIFWriter writer(out);
    Bytes data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    writer.Write(data.data(), data.size());
  }  // released: the partial block is flushed
  const Bytes& b = out.Bytes();
  ASSERT_EQ(b.size(), 600u + 3u);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[256], 255);
  EXPECT_EQ(b[512], 90);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[257], 255);
  EXPECT_EQ(b[513], static_cast<std::uint8_t>(510));

  TGIFStream plain;
  EXPECT_THROW(plain.Write("x", 1), GIFException);
}

TEST(HashTable, FindsWhatThisGenerationInsertedAndNothingOlder) {
  THashTable table;
  EXPECT_EQ(table.Lookup(0), -1);
  table.Insert((300u << 8) | 7u, 258);
  table.Insert((4094u << 8) | 255u, 4094);  // the largest key and code
  EXPECT_EQ(table.Lookup((300u << 8) | 7u), 258);
  EXPECT_EQ(table.Lookup((4094u << 8) | 255u), 4094);
  EXPECT_EQ(table.Lookup((300u << 8) | 8u), -1);

  // A code reused by a later generation for another key does not make the
  // old key visible again, across the wrap of the generation counter.
  for (int generation = 0; generation < 9000; ++generation) {
    table.Clear();
    ASSERT_EQ(table.Lookup((300u << 8) | 7u), -1) << generation;
    const std::uint32_t key = static_cast<std::uint32_t>(generation % 4000) << 8;
    table.Insert(key, 258);
    ASSERT_EQ(table.Lookup(key), 258);
    ASSERT_EQ(table.Lookup((4094u << 8) | 255u), -1);
  }
}

}  // namespace
