// The clipboard as another program sees it: xclip asks our process for the
// image as PNG while the test keeps Qt's event loop running to answer.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QProcess>

#include <cstdint>
#include <optional>

#include "X11TestEnvironment.h"
#include "platform/qt/services/QtClipboard.h"

namespace velamira::x11test {
namespace {

std::optional<QByteArray> PasteAs(const QString& target) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                        target, QStringLiteral("-o")});
  if (!ProcessEventsUntil([&] { return xclip.state() == QProcess::NotRunning; })) {
    xclip.kill();
    xclip.waitForFinished();
    return std::nullopt;
  }
  if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
  return xclip.readAllStandardOutput();
}

// A raster of `format` whose pixels follow PatternColor, with `padByte` in
// the unused byte of 32-bit formats.
TBitmap PatternRaster(int width, int height, TPixelFormat format, std::uint8_t padByte) {
  TBitmap raster(width, height, format);
  const int bytes = format == TPixelFormat::pf24bit ? 3 : 4;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = raster.ScanLine(y);
    for (int x = 0; x < width; ++x, p += bytes) {
      const QRgb c = PatternColor(x, y);
      p[0] = static_cast<std::uint8_t>(qBlue(c));
      p[1] = static_cast<std::uint8_t>(qGreen(c));
      p[2] = static_cast<std::uint8_t>(qRed(c));
      if (bytes == 4) p[3] = padByte;
    }
  }
  return raster;
}

TEST(Clipboard, OtherProgramsPasteTheSamePixelsAsPng) {
  const struct {
    const char* name;
    TBitmap raster;
  } cases[] = {
      {"device raster, pad byte zero", PatternRaster(37, 23, TPixelFormat::pfDevice, 0)},
      // The pad byte must not turn into transparency.
      {"device raster, pad byte set", PatternRaster(40, 7, TPixelFormat::pfDevice, 0x5A)},
      // Rows of 3 * 21 bytes, padded to 4.
      {"24-bit raster", PatternRaster(21, 13, TPixelFormat::pf24bit, 0)},
  };
  TQtClipboard clipboard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard.SetImage(c.raster);
    const auto targets = PasteAs(QStringLiteral("TARGETS"));
    ASSERT_TRUE(targets);
    EXPECT_TRUE(targets->contains("image/png")) << targets->toStdString();
    const auto png = PasteAs(QStringLiteral("image/png"));
    ASSERT_TRUE(png);
    const QImage pasted = QImage::fromData(*png, "PNG");
    ASSERT_EQ(pasted.size(), QSize(c.raster.Width(), c.raster.Height()));
    int differing = 0;
    for (int y = 0; y < pasted.height(); ++y) {
      for (int x = 0; x < pasted.width(); ++x) {
        const QRgb want = PatternColor(x, y);
        const QRgb got = pasted.pixel(x, y);
        if (got != want) ++differing;
      }
    }
    // pixel() includes alpha: an opaque pixel of the right colour only.
    EXPECT_EQ(differing, 0);
  }
}

TEST(Clipboard, AnEmptyRasterLeavesTheClipboardAsItWas) {
  TQtClipboard clipboard;
  clipboard.SetImage(PatternRaster(9, 5, TPixelFormat::pfDevice, 0));
  clipboard.SetImage(TBitmap());
  const auto png = PasteAs(QStringLiteral("image/png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(QImage::fromData(*png, "PNG").size(), QSize(9, 5));
}

}  // namespace
}  // namespace velamira::x11test
