// Records a rectangle of the screen through the desktop's ScreenCast portal,
// as the program does in a Wayland session, for the session tests: opens the
// source (with a small marker window of its own for the check), copies
// frames at a steady rate on a thread of their own, and writes each as a PPM
// file.
//
//   velamira-test-screencast-probe X,Y,W,H FRAMES FPS OUT_DIR TOKEN_FILE
//
// The rectangle is in the X server's coordinates. TOKEN_FILE holds the
// restore token between runs (read at start, rewritten when the portal gives
// a new one). Prints "size=WxH", "opened_ms=N", "changed=N" and exits 0; on a
// refusal prints "FAILED: <reason>" and exits 3 (opening) or 4 (recording).

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ScreenMarker.h"
#include "platform/qt/wayland/ScreenCastSource.h"
#include "platform/qt/x11/X11Display.h"
#include "platform/qt/x11/X11ScreenGrabber.h"

namespace {

using namespace velamira;

constexpr int kCell = 8;

// A borderless window that floats where the compositor puts it and paints
// the code in its top row of cells when asked.
class TMarkerWindow : public QWidget, public IScreenMarker {
 public:
  explicit TMarkerWindow(TX11ScreenGrabber& windows) : windows_(windows) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowTitle("Marcador");
    setFixedSize(kMarkerCells * kCell + 16, kCell + 16);
  }

  std::optional<TMarkerPlacement> ShowMarker(std::uint32_t code) override {
    const std::optional<TRect> onScreen = windows_.WindowOnScreen(winId());
    if (!onScreen) return std::nullopt;
    code_ = code;
    repaint();
    QApplication::sync();
    ++shown_;
    return TMarkerPlacement{onScreen->left, onScreen->top, kCell};
  }
  void HideMarker() override {
    code_.reset();
    update();
  }
  // How many times the marker was painted for a check.
  int Shown() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(128, 128, 128));
    if (!code_) return;
    const auto colours = MarkerColours(*code_);
    for (int i = 0; i < kMarkerCells; ++i) {
      const TMarkerColour& c = colours[static_cast<std::size_t>(i)];
      painter.fillRect(i * kCell, 0, kCell, kCell, QColor(c.red, c.green, c.blue));
    }
  }

 private:
  TX11ScreenGrabber& windows_;
  std::optional<std::uint32_t> code_;
  int shown_ = 0;
};

bool WritePpm(const std::string& path, const TFrame& frame) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << frame.width << ' ' << frame.height << "\n255\n";
  std::string row(static_cast<std::size_t>(frame.width) * 3, '\0');
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = frame.Row(y);
    for (int x = 0; x < frame.width; ++x) {
      row[3 * x] = static_cast<char>(in[4 * x + 2]);
      row[3 * x + 1] = static_cast<char>(in[4 * x + 1]);
      row[3 * x + 2] = static_cast<char>(in[4 * x]);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: " << argv[0] << " X,Y,W,H FRAMES FPS OUT_DIR TOKEN_FILE\n";
    return 2;
  }
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(argv[1], "%d,%d,%d,%d", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0) {
    std::cerr << "bad rectangle " << argv[1] << "\n";
    return 2;
  }
  const int frames = std::atoi(argv[2]);
  const int fps = std::atoi(argv[3]);
  const std::string outDir = argv[4];
  const std::string tokenFile = argv[5];
  if (frames <= 0 || fps <= 0) return 2;

  // The program's windows are X11 ones, in any session.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  TX11ScreenGrabber windows(QtX11Display(app));
  TMarkerWindow marker(windows);
  marker.show();

  auto readToken = [&] {
    std::ifstream in(tokenFile);
    std::string token;
    std::getline(in, token);
    return token;
  };
  auto storeToken = [&](const std::string& token) {
    std::ofstream(tokenFile, std::ios::trunc) << token << "\n";
  };
  TScreenCastOpener opener(windows, &marker, marker.winId(), readToken, storeToken);

  int status = 0;
  QElapsedTimer clock;
  auto opened = [&](std::unique_ptr<IFrameSource> source) {
    std::cout << "opened_ms=" << clock.elapsed() << "\nsize=" << source->Width() << "x" << source->Height()
              << std::endl;
    // The copies run on a thread of their own, as a recording's do; the
    // event loop goes on serving the portal meanwhile.
    auto* copier = new std::thread([&app, &status, source = std::move(source), frames, fps, outDir]() mutable {
      TFrame frame;
      frame.Resize(source->Width(), source->Height());
      int changed = 0;
      const auto period = std::chrono::microseconds(1000000 / fps);
      auto next = std::chrono::steady_clock::now();
      try {
        for (int i = 0; i < frames; ++i) {
          if (source->Copy(frame)) ++changed;
          char name[32];
          std::snprintf(name, sizeof(name), "/frame-%03d.ppm", i);
          if (!WritePpm(outDir + name, frame)) throw ERecordingFailed("cannot write " + outDir + name);
          next += period;
          std::this_thread::sleep_until(next);
        }
        std::cout << "changed=" << changed << std::endl;
      } catch (const ERecordingFailed& e) {
        std::cout << "FAILED: " << e.Reason() << std::endl;
        status = 4;
      }
      // Destroyed where the program destroys it: on the interface thread.
      QMetaObject::invokeMethod(&app, [&app, s = source.release()] {
        delete s;
        app.quit();
      });
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [copier] {
      copier->join();
      delete copier;
    });
  };
  auto failed = [&](const std::string& reason) {
    std::cout << "FAILED: " << reason << std::endl;
    status = 3;
    app.quit();
  };
  // Once the marker window is on the screen, as the frame is when a
  // recording starts.
  QTimer exposed;
  QObject::connect(&exposed, &QTimer::timeout, [&] {
    if (!marker.windowHandle() || !marker.windowHandle()->isExposed()) return;
    exposed.stop();
    clock.start();
    opener.Open(TRect{x, y, x + w, y + h}, opened, failed);
  });
  exposed.start(20);
  app.exec();
  std::cout << "marker_checks=" << marker.Shown() << "\ntoken=" << readToken() << std::endl;
  return status;
}
