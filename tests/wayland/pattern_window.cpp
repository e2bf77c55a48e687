// A native Wayland window that shows a different colour at every pixel of
// its own, for the Wayland session tests: what the frame's hole lies over.
// On a scaled output the colours follow the output's pixels, not Qt's.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace {

class TPattern : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        line[x] = qRgb((x * 7 + y * 3) & 0xFF, (x * 13 + 91 - y * 5) & 0xFF, (x ^ (y * 11)) & 0xFF);
      }
    }
    QPainter(this).drawImage(0, 0, image);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TPattern window;
  window.setWindowTitle("Patron");
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
