#include "platform/qt/services/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>

namespace velamira {

namespace {

// The pixels of a raster with bytes blue, green, red per pixel, 3 or 4 bytes
// apart. Built pixel by pixel so that the unused byte of a device raster
// cannot leak into Qt's alpha, which RGB32 requires to be 0xFF.
QImage ToImage(const TBitmap& raster, int bytesPerPixel) {
  QImage image(raster.Width(), raster.Height(), QImage::Format_RGB32);
  for (int y = 0; y < raster.Height(); ++y) {
    const std::uint8_t* src = raster.ScanLine(y);
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < raster.Width(); ++x, src += bytesPerPixel) dst[x] = qRgb(src[2], src[1], src[0]);
  }
  return image;
}

}  // namespace

void TQtClipboard::SetImage(const TBitmap& raster) {
  if (raster.Empty()) return;
  QImage image;
  switch (raster.PixelFormat()) {
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
      image = ToImage(raster, 4);
      break;
    case TPixelFormat::pf24bit:
      image = ToImage(raster, 3);
      break;
    default: {
      TBitmap device = raster.Clone();
      device.SetPixelFormat(TPixelFormat::pfDevice);
      image = ToImage(device, 4);
      break;
    }
  }
  QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
}

}  // namespace velamira
