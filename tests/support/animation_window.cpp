// A window that animates as fast as it can be drawn, up to 60 frames a
// second: the test picture of AnimationFrames.h, a new frame each time.
// Usage: velamira-test-animation [+X+Y]

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "AnimationFrames.h"

using velamira::testsupport::TAnimation;

class TAnimationWindow final : public QWidget {
 public:
  TAnimationWindow() {
    setWindowTitle("Animacion");
    setFixedSize(TAnimation::kWidth, TAnimation::kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
      ++n_;
      // The whole window at once: one picture per frame reaches the server,
      // never the counter of one frame with the square of another.
      update();
    });
    timer_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The still part once; the moving parts drawn over it as Render draws
    // them.
    if (background_.isNull()) {
      background_ = QImage(TAnimation::kWidth, TAnimation::kHeight, QImage::Format_RGB888);
      for (int y = 0; y < TAnimation::kHeight; ++y) {
        for (int x = 0; x < TAnimation::kWidth; ++x) {
          const auto c = TAnimation::Background(x, y);
          background_.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
      }
    }
    QPainter p(this);
    p.drawImage(0, 0, background_);
    for (int bit = 0; bit < TAnimation::kBits; ++bit) {
      p.fillRect(TAnimation::kCounterLeft + bit * TAnimation::kBlock, TAnimation::kCounterTop, TAnimation::kBlock,
                 TAnimation::kBlock, ((n_ >> bit) & 1) ? QColor(255, 255, 255) : QColor(0, 0, 0));
    }
    p.fillRect(TAnimation::SquareLeft(n_), TAnimation::SquareTop(n_), TAnimation::kSquare, TAnimation::kSquare,
               QColor(220, 40, 40));
  }

 private:
  QImage background_;
  QTimer timer_;
  std::uint32_t n_ = 0;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TAnimationWindow window;
  int x = 0;
  int y = 0;
  if (argc > 1 && std::sscanf(argv[1], "+%d+%d", &x, &y) == 2) window.move(x, y);
  window.show();
  return app.exec();
}
