#pragma once
// The picture a test window shows at its n-th frame, so that a recording of
// it can be checked frame by frame: a frame counter drawn as a row of black
// and white blocks, and a red square that moves on every frame, over a
// still checkerboard. Few colours, so that a GIF holds them exactly.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velamira::testsupport {

struct TAnimation {
  static constexpr int kWidth = 700;
  static constexpr int kHeight = 500;
  // The counter: kBits blocks, lowest bit first, left to right.
  static constexpr int kCounterLeft = 70;
  static constexpr int kCounterTop = 130;
  static constexpr int kBlock = 12;
  static constexpr int kBits = 16;
  static constexpr int kSquare = 48;

  static int SquareLeft(std::uint32_t n) { return 20 + static_cast<int>((n * 6) % 600); }
  static int SquareTop(std::uint32_t n) { return 160 + static_cast<int>((n * 4) % 300); }

  // The still checkerboard under everything. Its squares differ in
  // brightness more than in colour: 4:2:0 video keeps one colour for each
  // two by two pixels, and an edge between two strong colours that falls
  // inside such a pair would measure the format, not the recording.
  static std::array<std::uint8_t, 3> Background(int x, int y) {
    if (((x / 32) + (y / 32)) % 2 == 0) return {96, 112, 128};
    return {184, 176, 160};
  }

  // Frame `n` as RGB bytes, rows top to bottom.
  static std::vector<std::uint8_t> Render(std::uint32_t n) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      p[0] = r;
      p[1] = g;
      p[2] = b;
    };
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const auto c = Background(x, y);
        put(x, y, c[0], c[1], c[2]);
      }
    }
    for (int bit = 0; bit < kBits; ++bit) {
      const std::uint8_t v = ((n >> bit) & 1) ? 255 : 0;
      for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < kBlock; ++x) put(kCounterLeft + bit * kBlock + x, kCounterTop + y, v, v, v);
      }
    }
    const int left = SquareLeft(n);
    const int top = SquareTop(n);
    for (int y = top; y < top + kSquare && y < kHeight; ++y) {
      for (int x = left; x < left + kSquare && x < kWidth; ++x) put(x, y, 220, 40, 40);
    }
    return rgb;
  }

  // The counter read from a picture of `width` x `height` RGB pixels whose
  // top-left corner is the window's (dx, dy); none when a block is neither
  // clearly black nor clearly white.
  static std::optional<std::uint32_t> ReadCounter(const std::vector<std::uint8_t>& rgb, int width, int height, int dx,
                                                  int dy) {
    std::uint32_t n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
      const int x = kCounterLeft + bit * kBlock + kBlock / 2 - dx;
      const int y = kCounterTop + kBlock / 2 - dy;
      if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      const int level = (p[0] + p[1] + p[2]) / 3;
      if (level > 200) {
        n |= 1u << bit;
      } else if (level > 55) {
        return std::nullopt;
      }
    }
    return n;
  }
};

}  // namespace velamira::testsupport
