// The main window's hole, region, titles and format names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/FrameLogic.h"

using namespace velamira;

namespace {

// How many of `rects` contain the pixel (x, y).
int coverage(const std::vector<TRect>& rects, int x, int y) {
  int n = 0;
  for (const TRect& r : rects) n += (x >= r.left && x < r.right && y >= r.top && y < r.bottom) ? 1 : 0;
  return n;
}

bool inside(const TRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

TEST(FrameLogic, TheExampleWindowHasItsHoleAndTitle) {
  const TRect hole = HoleRect(459, 350);
  EXPECT_EQ(hole, (TRect{4, 64, 455, 346}));
  EXPECT_EQ(hole.Width(), 451);
  EXPECT_EQ(hole.Height(), 282);
  EXPECT_EQ(FrameTitle(459, 350), "Velamira (451px x 282px captura con marco transparente)");
}

// Where a scaled display cuts the hole: each edge scaled and rounded on its
// own, halves up, as the window system rounds the shape it is given (these
// are the holes Xvfb reported for the program's window at each scale).
TEST(FrameLogic, TheDeviceHoleIsCutWhereTheScaledShapeIsCut) {
  EXPECT_EQ(DeviceHoleRect(459, 350, 1.0), (TRect{4, 64, 455, 346}));
  EXPECT_EQ(DeviceHoleRect(459, 350, 2.0), (TRect{8, 128, 910, 692}));
  EXPECT_EQ(DeviceHoleRect(459, 349, 1.5), (TRect{6, 96, 683, 518}));
  EXPECT_EQ(DeviceHoleRect(459, 350, 1.25), (TRect{5, 80, 569, 433}));
  EXPECT_TRUE(DeviceHoleRect(6, 60, 2.0).Empty());
  EXPECT_EQ(FrameTitleForHole(902, 564), "Velamira (902px x 564px captura con marco transparente)");
}

TEST(FrameLogic, TitlesFollowTheMode) {
  EXPECT_EQ(ModeTitle(TCaptureMode::Frame, 459, 350), "Velamira (451px x 282px captura con marco transparente)");
  EXPECT_EQ(ModeTitle(TCaptureMode::ActiveWindow, 459, 350), "Velamira (captura ventana activa. CTRL+F12)");
  EXPECT_EQ(ModeTitle(TCaptureMode::FullScreen, 459, 350), "Velamira (captura pantalla completa)");

  EXPECT_EQ(TitleAfterResize(TCaptureMode::Frame, 300, 200), "Velamira (292px x 132px captura con marco transparente)");
  EXPECT_EQ(TitleAfterResize(TCaptureMode::ActiveWindow, 300, 200), "Velamira");
  EXPECT_EQ(TitleAfterResize(TCaptureMode::FullScreen, 300, 200), "Velamira");
}

struct WindowSize {
  int width;
  int height;
};

class FrameRegionOf : public ::testing::TestWithParam<WindowSize> {};

// Pixel by pixel: the frame region covers every pixel of the window once,
// except those of the hole, and nothing outside the window.
TEST_P(FrameRegionOf, IsTheWindowLessTheHole) {
  const auto [w, h] = GetParam();
  const std::vector<TRect> region = FrameRegion(w, h);
  const TRect hole = HoleRect(w, h);
  for (const TRect& r : region) EXPECT_FALSE(r.Empty());
  for (int y = -1; y <= h; ++y) {
    for (int x = -1; x <= w; ++x) {
      const bool inWindow = x >= 0 && x < w && y >= 0 && y < h;
      const int expected = inWindow && !inside(hole, x, y) ? 1 : 0;
      ASSERT_EQ(coverage(region, x, y), expected) << "pixel " << x << "," << y << " of " << w << "x" << h;
    }
  }
}

// The title strip alone: x 4..w-4 and y 4..64, clipped to the window.
TEST_P(FrameRegionOf, TitleStripIsClippedToTheWindow) {
  const auto [w, h] = GetParam();
  const std::vector<TRect> strip = TitleStripRegion(w, h);
  for (int y = -1; y <= h; ++y) {
    for (int x = -1; x <= w; ++x) {
      const bool inWindow = x >= 0 && x < w && y >= 0 && y < h;
      const bool inStrip = x >= 4 && x < w - 4 && y >= 4 && y < 64;
      ASSERT_EQ(coverage(strip, x, y), inWindow && inStrip ? 1 : 0) << "pixel " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameRegionOf,
                         ::testing::Values(WindowSize{40, 90}, WindowSize{9, 69}, WindowSize{8, 68}, WindowSize{30, 40},
                                           WindowSize{5, 100}, WindowSize{1, 1}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(FrameLogic, AWindowTooSmallForTheMarginsHasAnEmptyHoleNotANegativeOne) {
  for (const WindowSize size : {WindowSize{6, 300}, WindowSize{300, 60}, WindowSize{0, 0}}) {
    const TRect hole = HoleRect(size.width, size.height);
    EXPECT_TRUE(hole.Empty());
    EXPECT_GE(hole.Width(), 0);
    EXPECT_GE(hole.Height(), 0);
  }
  EXPECT_EQ(FrameTitle(6, 60), "Velamira (0px x 0px captura con marco transparente)");
}

struct FormatNames {
  TOutputFormat format;
  std::string code;
  std::string caption;
  std::string extension;
};

class OutputFormat : public ::testing::TestWithParam<FormatNames> {};

TEST_P(OutputFormat, HasItsCodeCaptionAndExtension) {
  const FormatNames& f = GetParam();
  EXPECT_EQ(FormatCode(f.format), f.code);
  EXPECT_EQ(FormatCaption(f.format), f.caption);
  EXPECT_EQ(FormatExtension(f.format), f.extension);
  EXPECT_EQ(FormatFromCode(f.code), f.format);
  const std::optional<TCaptureFormat> written = CaptureFormatOf(f.format);
  if (f.format == TOutputFormat::Clipboard) {
    EXPECT_FALSE(written.has_value());
  } else {
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(ExtensionFor(*written), f.extension) << "the writer's extension and the button's agree";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputFormat,
                         ::testing::Values(FormatNames{TOutputFormat::JPG, "JPG", "JPG", ".jpg"},
                                           FormatNames{TOutputFormat::GIF, "GIF", "GIF", ".gif"},
                                           FormatNames{TOutputFormat::BMP, "BMP", "BMP", ".bmp"},
                                           FormatNames{TOutputFormat::PNG, "PNG", "PNG", ".png"},
                                           FormatNames{TOutputFormat::Clipboard, "CLI", "PP", ""}),
                         [](const ::testing::TestParamInfo<FormatNames>& info) { return info.param.code; });

TEST(OutputFormat, OnlyTheExactCodesAreKnown) {
  for (const char* bad : {"", "PP", "png", "PNG ", "JPEG", "JP", " JPG", "jpg", "gif", "Cli", "bmp"})
    EXPECT_FALSE(FormatFromCode(bad).has_value()) << bad;
}

// Pinterest's address names the image by the output format of the moment;
// BMP and the clipboard never upload, and keep the old "gif".
TEST(OutputFormat, PinterestExtensionFollowsTheFormat) {
  EXPECT_STREQ(PinterestExtension(TOutputFormat::JPG), "jpg");
  EXPECT_STREQ(PinterestExtension(TOutputFormat::GIF), "gif");
  EXPECT_STREQ(PinterestExtension(TOutputFormat::PNG), "png");
  EXPECT_STREQ(PinterestExtension(TOutputFormat::BMP), "gif");
  EXPECT_STREQ(PinterestExtension(TOutputFormat::Clipboard), "gif");
}

}  // namespace
