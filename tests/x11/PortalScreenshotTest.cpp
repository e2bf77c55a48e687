// What the Wayland screen copies do with the portal's answer, without a
// portal: which file of its reply may be removed, how its picture is
// cropped, how long a freshly painted marker is waited for, and what the
// user is told when it is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "platform/ScreenMarker.h"
#include "platform/qt/wayland/PortalScreenGrabber.h"
#include "platform/qt/wayland/PortalScreenshot.h"
#include "platform/qt/wayland/ScreenshotFile.h"
#include "platform/qt/wayland/WaylandOutputs.h"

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

// A PNG written by hand, row `y` filtered with filter y % 5, so that every
// filter shows; `channels` 3 (colour) or 4 (with alpha).
QByteArray HandMadePng(const QImage& image, int channels, int interlace = 0, int depth = 8) {
  auto be32 = [](QByteArray& out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xFF));
  };
  auto chunk = [&](QByteArray& out, const char* type, const QByteArray& content) {
    be32(out, static_cast<quint32>(content.size()));
    out.append(type, 4).append(content);
    be32(out, 0);  // the CRC, which a reader of screenshots need not check
  };
  const int w = image.width(), stride = w * channels;
  QByteArray raw;
  std::vector<unsigned char> prior(static_cast<std::size_t>(stride), 0), row(static_cast<std::size_t>(stride));
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < w; ++x) {
      const QRgb c = image.pixel(x, y);
      unsigned char* p = &row[static_cast<std::size_t>(x * channels)];
      p[0] = qRed(c), p[1] = qGreen(c), p[2] = qBlue(c);
      if (channels == 4) p[3] = 255;
    }
    const int filter = y % 5;
    raw.append(static_cast<char>(filter));
    for (int i = 0; i < stride; ++i) {
      const int a = i >= channels ? row[i - channels] : 0, b = prior[i], c = i >= channels ? prior[i - channels] : 0;
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      const int predicted[] = {0, a, b, (a + b) / 2, paeth};
      raw.append(static_cast<char>(row[i] - predicted[filter]));
    }
    prior = row;
  }
  QByteArray header;
  be32(header, static_cast<quint32>(w));
  be32(header, static_cast<quint32>(image.height()));
  header.append(static_cast<char>(depth)).append(static_cast<char>(channels == 3 ? 2 : 6));
  header.append('\0').append('\0').append(static_cast<char>(interlace));
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  const QByteArray zlib = qCompress(raw).mid(4);  // without Qt's length prefix
  chunk(png, "IDAT", zlib.left(zlib.size() / 2));  // data split over two chunks, as writers do
  chunk(png, "IDAT", zlib.mid(zlib.size() / 2));
  chunk(png, "IEND", {});
  return png;
}

TEST(PortalScreenshot, ScreenshotPngsAreDecodedExactlyAndOthersLeftToQt) {
  QImage image(61, 23, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * x + y) & 255, (y * 29) & 255));
  auto view = [](const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); };
  for (const int channels : {3, 4}) {
    const std::optional<QImage> decoded = DecodeSimplePng(view(HandMadePng(image, channels)));
    ASSERT_TRUE(decoded) << channels;
    EXPECT_EQ(*decoded, image) << channels << " channels";
  }
  // What Qt's own writer makes, with its own choice of filters.
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
    QByteArray file;
    QBuffer buffer(&file);
    ASSERT_TRUE(image.convertToFormat(format).save(&buffer, "PNG"));
    const std::optional<QImage> decoded = DecodeSimplePng(view(file));
    ASSERT_TRUE(decoded) << format;
    EXPECT_EQ(*decoded, image) << format;
  }

  const QByteArray good = HandMadePng(image, 3);
  for (const QByteArray& other : {HandMadePng(image, 3, 1), HandMadePng(image, 3, 0, 16), good.left(good.size() - 30),
                                  QByteArray("GIF89a"), QByteArray()}) {
    EXPECT_FALSE(DecodeSimplePng(view(other))) << "interlaced, 16-bit, cut short, not a PNG, empty";
  }
  // Qt's decoder reads the uncommon ones.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString grey = dir.filePath("grey.png");
  ASSERT_TRUE(image.convertToFormat(QImage::Format_Grayscale16).save(grey));
  EXPECT_EQ(ReadScreenshotFile(grey).size(), image.size());
  EXPECT_TRUE(ReadScreenshotFile(dir.filePath("missing.png")).isNull());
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

// Outputs of different scales side by side: each part of the X screen gets
// its own output's scale, and a rectangle across an edge the largest of
// those it touches, so that no pixel of the sharper output is lost.
TEST(PortalScreenshot, EachOutputKeepsItsOwnScaleAndARectangleAcrossTakesTheLargest) {
  const std::vector<TWaylandOutput> outputs{TWaylandOutput{1280, 800, 1, 0, 0, 0},
                                            TWaylandOutput{2560, 1600, 2, 0, 1280, 0},
                                            TWaylandOutput{1800, 2880, 2, 1, 2560, 0}};
  const std::vector<TRect> shown{{0, 0, 1280, 800}, {1280, 0, 2560, 800}, {2560, 0, 3760, 750}};
  const std::vector<TScreenArea> areas = OutputAreas(outputs, shown);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].scale, 1.0);
  EXPECT_EQ(areas[1].scale, 2.0);
  EXPECT_EQ(areas[2].scale, 2.4) << "turned, fractional: from the mode";

  struct TCase {
    TRect rect;
    std::optional<double> scale;
  };
  for (const TCase& c : {TCase{{100, 100, 400, 300}, 1.0}, TCase{{1300, 100, 1600, 300}, 2.0},
                         TCase{{1200, 100, 1400, 300}, 2.0}, TCase{{1200, 100, 1280, 300}, 1.0},
                         TCase{{1280, 700, 1300, 800}, 2.0}, TCase{{0, 0, 3760, 800}, 2.4},
                         TCase{{0, 800, 100, 900}, std::nullopt}}) {
    EXPECT_EQ(ScaleForRect(areas, c.rect), c.scale)
        << c.rect.left << "," << c.rect.top << " " << c.rect.Width() << "x" << c.rect.Height();
  }

  // KWin draws the whole X screen at the largest scale when outputs differ:
  // Xwayland's layout is the compositor's times 2, the scale-1 output shows
  // two X pixels in each of its own, and the scale-2 output one.
  const std::vector<TScreenArea> kwin =
      OutputAreas({TWaylandOutput{1280, 800, 1, 0, 0, 0, 1280, 800}, TWaylandOutput{1280, 800, 2, 0, 1280, 0, 640, 400}},
                  {{0, 0, 2560, 1600}, {2560, 0, 3840, 800}});
  ASSERT_EQ(kwin.size(), 2u);
  EXPECT_EQ(kwin[0].scale, 0.5);
  EXPECT_EQ(kwin[1].scale, 1.0);
  EXPECT_EQ(ScaleForRect(kwin, TRect{2400, 100, 2700, 300}), 1.0);

  // A layout we cannot read is no layout: no output at an area's corner, or
  // a mode of another shape than the part it shows.
  EXPECT_TRUE(OutputAreas({outputs[0], outputs[1]}, {{0, 0, 1280, 800}, {1300, 0, 2580, 800}}).empty());
  EXPECT_TRUE(OutputAreas({TWaylandOutput{1920, 1080, 1, 0, 0, 0}}, {{0, 0, 1280, 800}}).empty());
}

// The part of a picture drawn at a larger scale than its output's comes
// back at the output's own size, each pixel the average of those it became.
TEST(PortalScreenshot, APictureDrawnLargerIsShrunkToTheOutputsPixels) {
  TBitmap doubled(8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* pixel = doubled.ScanLine(y) + 4 * x;
      // Each 2x2 block one colour, and its neighbours far from it.
      const int block = (y / 2) * 4 + x / 2;
      pixel[0] = static_cast<std::uint8_t>(block * 30);
      pixel[1] = static_cast<std::uint8_t>(255 - block * 30);
      pixel[2] = static_cast<std::uint8_t>((block % 2) * 200);
    }
  }
  const TBitmap shrunk = ShrinkBitmap(doubled, 4, 2);
  ASSERT_EQ(shrunk.Width(), 4);
  ASSERT_EQ(shrunk.Height(), 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* got = shrunk.ScanLine(y) + 4 * x;
      const std::uint8_t* want = doubled.ScanLine(2 * y) + 8 * x;
      EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3)) << x << "," << y;
    }
  }
  EXPECT_EQ(ShrinkBitmap(doubled, 0, 2).Width(), 0);

  // At a fractional ratio a pixel of the picture on the line between two is
  // shared by both, in proportion.
  TBitmap line(3, 1);
  for (int x = 0; x < 3; ++x) line.ScanLine(0)[4 * x + 1] = static_cast<std::uint8_t>(90 * x);
  const TBitmap two = ShrinkBitmap(line, 2, 1);
  EXPECT_EQ(two.ScanLine(0)[1], 30);
  EXPECT_EQ(two.ScanLine(0)[5], 150);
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
    EXPECT_EQ(result.pictures, c.taken);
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
