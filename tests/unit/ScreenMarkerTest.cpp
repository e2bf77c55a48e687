// The marker code the frame paints for screenshots taken by the desktop: it
// is found where it is, within the tolerance, and nowhere else.

#include <gtest/gtest.h>

#include <set>

#include "platform/ScreenMarker.h"

namespace velamira {
namespace {

// A grey picture with the marker of `code` at (left, top), cells of `cell`
// pixels, each colour scaled by `level` (1 = as painted).
TBitmap PictureWithMarker(std::uint32_t code, int left, int top, int cell, double level = 1.0) {
  TBitmap picture(200, 60);
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      std::uint8_t* p = picture.ScanLine(y) + 4 * x;
      p[0] = p[1] = p[2] = 64;
    }
  }
  const auto colours = MarkerColours(code);
  for (int i = 0; i < kMarkerCells; ++i) {
    for (int y = top; y < top + cell; ++y) {
      for (int x = left + i * cell; x < left + (i + 1) * cell; ++x) {
        std::uint8_t* p = picture.ScanLine(y) + 4 * x;
        p[0] = static_cast<std::uint8_t>(colours[static_cast<std::size_t>(i)].blue * level);
        p[1] = static_cast<std::uint8_t>(colours[static_cast<std::size_t>(i)].green * level);
        p[2] = static_cast<std::uint8_t>(colours[static_cast<std::size_t>(i)].red * level);
      }
    }
  }
  return picture;
}

TEST(ScreenMarker, IsFoundWhereItIsWithinTheTolerance) {
  const std::uint32_t code = MarkerCode(7);
  struct Case {
    const char* what;
    int dx, dy;
  } cases[] = {{"in place", 0, 0}, {"one right", 1, 0}, {"three up and left", -3, -3}, {"four down", 0, 4}};
  for (const Case& c : cases) {
    const TBitmap picture = PictureWithMarker(code, 40 + c.dx, 20 + c.dy, 4);
    EXPECT_EQ(FindMarker(picture, code, 40, 20, 4, 4), (TMarkerOffset{c.dx, c.dy})) << c.what;
  }
  // Scaled cells, as on a display drawn at twice the size.
  EXPECT_EQ(FindMarker(PictureWithMarker(code, 40, 20, 8), code, 40, 20, 8, 4), (TMarkerOffset{0, 0}));
}

TEST(ScreenMarker, IsNotFoundWhereThePictureDisagrees) {
  const std::uint32_t code = MarkerCode(7);
  EXPECT_FALSE(FindMarker(PictureWithMarker(code, 46, 20, 4), code, 40, 20, 4, 4)) << "farther than the tolerance";
  EXPECT_FALSE(FindMarker(PictureWithMarker(code, 40, 20, 4, 0.6), code, 40, 20, 4, 4)) << "a dimmed screen";
  EXPECT_FALSE(FindMarker(PictureWithMarker(MarkerCode(8), 40, 20, 4), code, 40, 20, 4, 4)) << "an older picture";
  EXPECT_FALSE(FindMarker(PictureWithMarker(code, 40, 20, 4), code, 40, 20, 8, 4)) << "drawn at another scale";
  EXPECT_FALSE(FindMarker(PictureWithMarker(code, 180, 20, 2), code, 190, 20, 4, 4)) << "off the picture";
}

TEST(ScreenMarker, EveryCellChangesFromOneCaptureToTheNext) {
  std::set<std::uint32_t> seen;
  for (std::uint32_t n = 0; n < 4096; ++n) {
    const auto now = MarkerColours(MarkerCode(n));
    const auto next = MarkerColours(MarkerCode(n + 1));
    for (int i = 0; i < kMarkerCells; ++i) {
      const TMarkerColour& a = now[static_cast<std::size_t>(i)];
      const TMarkerColour& b = next[static_cast<std::size_t>(i)];
      EXPECT_FALSE(a.red == b.red && a.green == b.green && a.blue == b.blue) << "capture " << n << " cell " << i;
    }
    seen.insert(MarkerCode(n));
  }
  EXPECT_EQ(seen.size(), 4096u) << "an old picture never shows the code of a later capture";
}

}  // namespace
}  // namespace velamira
