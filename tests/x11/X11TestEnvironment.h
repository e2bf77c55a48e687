#pragma once
// What the X11 platform tests share: the X server of the test run (Xvfb with
// openbox, started by main() before the QApplication, which binds to one
// display for its whole life), waiting on Qt's event loop, and a window that
// shows a known pixel pattern.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "XServer.h"
#include "platform/qt/x11/X11Display.h"

namespace velamira::x11test {

testsupport::XServer& TestServer();

inline TX11Display QtDisplay() { return QtX11Display(*qApp); }

// Runs Qt's event loop until `condition` holds or `timeout` has passed;
// whether it held.
inline bool ProcessEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop up to look at conditions that no Qt event announces
  // (another process's doing).
  QTimer tick;
  tick.start(5);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// Returns once the server has carried out every request Qt sent so far (a
// round trip on Qt's connection, which xcb keeps in order).
inline void SyncWithServer() {
  xcb_connection_t* connection = QtDisplay().connection;
  xcb_flush(connection);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A colour for every pixel of a window, so that a shifted, mirrored or
// channel-swapped copy cannot match: the three channels vary differently
// with x and y.
inline QRgb PatternColor(int x, int y) {
  return qRgb((x * 7 + y * 3) & 0xFF, (x * 13 + 91 - y * 5) & 0xFF, (x ^ (y * 11)) & 0xFF);
}

inline QImage PatternImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = PatternColor(x, y);
  }
  return image;
}

// A window painting PatternImage at 1:1 over its whole area. Frameless and
// outside the window manager's control unless `managed`, so that it sits
// exactly where it is put and above the others.
class TPatternWindow : public QWidget {
 public:
  TPatternWindow(const QRect& geometry, bool managed, const QString& title = QString())
      : QWidget(nullptr,
                managed ? Qt::Window : Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
        pattern_(PatternImage(geometry.width(), geometry.height())) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(title);
    setFixedSize(geometry.size());
    move(geometry.topLeft());
  }

  // Shows the window and returns once its pattern is on the server.
  bool ShowPainted() {
    paints_ = 0;
    show();
    const bool painted = ProcessEventsUntil([this] { return paints_ > 0 && windowHandle() != nullptr && windowHandle()->isExposed(); });
    // The backing store is flushed right after the paint; the round trip
    // makes sure the server has drawn it.
    QApplication::processEvents();
    SyncWithServer();
    return painted;
  }

  int Paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, pattern_);
    ++paints_;
  }

 private:
  QImage pattern_;
  int paints_ = 0;
};

}  // namespace velamira::x11test
