// What the Wayland screen copies do with the portal's answer, without a
// portal: which file of its reply may be removed, how its picture is
// cropped, how long a freshly painted marker is waited for, and what the
// user is told when it is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "platform/ScreenMarker.h"
#include "platform/qt/PortalScreenGrabber.h"
#include "platform/qt/PortalScreenshot.h"
#include "platform/qt/WaylandOutputs.h"

namespace velamira {
namespace {

TEST(PortalScreenshot, OnlyAPlainFileOfOursIsRemoved) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("Screenshot.png");
  QFile(file).open(QIODevice::WriteOnly);
  const QString link = dir.filePath("link.png");
  ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);

  EXPECT_EQ(PortalFileToRemove(QUrl::fromLocalFile(file).toString()), file);
  EXPECT_EQ(PortalFileToRemove(QUrl::fromLocalFile(link).toString()), QString()) << "a link";
  EXPECT_EQ(PortalFileToRemove(QUrl::fromLocalFile(dir.path()).toString()), QString()) << "a folder";
  EXPECT_EQ(PortalFileToRemove(QUrl::fromLocalFile(dir.filePath("gone.png")).toString()), QString());
  EXPECT_EQ(PortalFileToRemove("https://example.invalid/shot.png"), QString());
  EXPECT_EQ(PortalFileToRemove(""), QString());
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    EXPECT_EQ(PortalFileToRemove(QUrl::fromLocalFile(file).toString()), QString()) << "another user's file";
  }
}

TEST(PortalScreenshot, APictureIsCroppedAsTheScreenAndBlackBeyondIt) {
  // The formats a screenshot's file decodes to: with and without alpha, and
  // 24-bit.
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888}) {
    SCOPED_TRACE(format);
    QImage picture(40, 30, format);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) picture.setPixel(x, y, qRgb(x * 5, y * 7, 99));
    const TBitmap inside = CropPicture(picture, TRect{3, 4, 13, 9});
    ASSERT_EQ(inside.Width(), 10);
    ASSERT_EQ(inside.Height(), 5);
    const std::uint8_t* p = inside.ScanLine(2) + 4 * 6;  // (9, 6) of the picture
    EXPECT_EQ(p[2], 45);
    EXPECT_EQ(p[1], 42);
    EXPECT_EQ(p[0], 99);
    const TBitmap over = CropPicture(picture, TRect{35, 25, 45, 35});
    EXPECT_EQ(over.ScanLine(4)[4 * 4 + 2], 5 * 39) << "inside the picture";
    EXPECT_EQ(over.ScanLine(4)[4 * 4 + 1], 7 * 29);
    EXPECT_EQ(over.ScanLine(5)[4 * 4 + 2], 0) << "below it";
    EXPECT_EQ(over.ScanLine(0)[4 * 5 + 0], 0) << "to its right";
  }
}

// Xwayland lays the screen out in the compositor's logical units; the
// portal's picture, and the copies cut from it, come in the outputs' pixels.
TEST(PortalScreenshot, TheScaleOfAScaledOutputComesFromThePictureOrTheOutputs) {
  const TRect screen{0, 0, 1280, 800};
  struct TCase {
    int width, height;
    std::optional<double> scale;
  };
  for (const TCase& c : {TCase{1280, 800, 1.0}, TCase{2560, 1600, 2.0}, TCase{1920, 1200, 1.5},
                         TCase{1600, 1001, 1.25}, TCase{1920, 800, std::nullopt}, TCase{0, 0, std::nullopt}}) {
    EXPECT_EQ(PictureScale(c.width, c.height, screen), c.scale) << c.width << "x" << c.height;
  }
  EXPECT_EQ(PictureScale(1280, 800, TRect{}), std::nullopt);

  // Edges rounded alike: neighbours stay neighbours, and a hole at a
  // fractional scale keeps its size whatever the place.
  EXPECT_EQ(ScaleRect(TRect{3, 5, 104, 60}, 1.5), (TRect{5, 8, 156, 90}));
  EXPECT_EQ(ScaleRect(TRect{104, 60, 200, 61}, 1.5).left, 156);
  EXPECT_EQ(ScaleRect(TRect{10, 20, 30, 40}, 2.0), (TRect{20, 40, 60, 80}));

  EXPECT_EQ(OutputScaleForScreen({TWaylandOutput{2560, 1600, 2, 0}}, screen), 2.0);
  EXPECT_EQ(OutputScaleForScreen({TWaylandOutput{1920, 1200, 2, 0}}, screen), 1.5) << "fractional: from the mode";
  EXPECT_EQ(OutputScaleForScreen({TWaylandOutput{2560, 1600, 2, 1}}, TRect{0, 0, 800, 1280}), 2.0) << "turned";
  EXPECT_EQ(OutputScaleForScreen({TWaylandOutput{1280, 800, 1, 0}, TWaylandOutput{3840, 2160, 2, 0}},
                                 TRect{0, 0, 3200, 1080}),
            2.0);
  EXPECT_EQ(OutputScaleForScreen({}, screen), std::nullopt);
}

// A grey screen, with the frame's marker `code` at `at` when `marked`.
QImage Screen(std::uint32_t code, const TMarkerPlacement& at, bool marked) {
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(qRgb(128, 128, 128));
  const auto colours = MarkerColours(code);
  for (int i = 0; marked && i < kMarkerCells; ++i) {
    const TMarkerColour& c = colours[static_cast<std::size_t>(i)];
    for (int y = 0; y < at.cell; ++y)
      for (int x = 0; x < at.cell; ++x) picture.setPixel(at.left + i * at.cell + x, at.top + y, qRgb(c.red, c.green, c.blue));
  }
  return picture;
}

TEST(PortalScreenshot, AMarkerShownLateIsWaitedForAFewPictures) {
  const std::uint32_t code = MarkerCode(7);
  const TMarkerPlacement at{30, 20, 4};
  struct Case {
    int unmarked;  // pictures before the marker shows
    int taken;
    bool found;
  };
  for (const Case c : {Case{0, 1, true}, Case{2, 3, true}, Case{3, 3, false}, Case{99, 3, false}}) {
    SCOPED_TRACE(c.unmarked);
    int taken = 0;
    const TMarkedPicture result = TakeMarkedPicture([&] { return Screen(code, at, ++taken > c.unmarked); }, TRect{0, 0, 200, 100}, at, code, 3,
                                                    std::chrono::milliseconds(1));
    EXPECT_EQ(taken, c.taken);
    ASSERT_EQ(result.offset.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*result.offset, (TMarkerOffset{0, 0}));
      EXPECT_EQ(result.picture, Screen(code, at, true)) << "the picture that shows it";
    }
  }
}

TEST(PortalScreenshot, TheUserIsToldWhatIsMissing) {
  const QString noPortal = PortalErrorReason("org.freedesktop.DBus.Error.ServiceUnknown", "GNOME");
  EXPECT_TRUE(noPortal.contains("xdg-desktop-portal")) << noPortal.toStdString();
  const QString noBackend = PortalErrorReason("org.freedesktop.DBus.Error.UnknownMethod", "sway");
  EXPECT_TRUE(noBackend.contains("xdg-desktop-portal-wlr") && noBackend.contains("PipeWire"))
      << noBackend.toStdString();
  EXPECT_TRUE(PortalErrorReason("org.freedesktop.DBus.Error.UnknownMethod", "KDE").contains("xdg-desktop-portal-kde"));
}

}  // namespace
}  // namespace velamira
