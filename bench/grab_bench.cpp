// bench-grab X Y W H [--repeat R]
// Our screen copy as the capture command makes it: TX11ScreenGrabber on the
// application's own X connection, CopyRect of the rectangle. Prints the
// median over R copies (copy_ms_median=), to be read beside the bare MIT-SHM
// copy of bench-capture-reference on the same rectangle, and the first copy
// on its own (first_copy_ms=): that one also makes and attaches the shared
// segment, which the reference does before timing and which the program
// does on its first capture only.

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "platform/qt/x11/X11Display.h"
#include "platform/qt/x11/X11ScreenGrabber.h"

namespace {

int ParseInt(const char* text, const char* what, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
    throw std::runtime_error(std::string(what) + " wants a whole number from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", not '" + text + "'");
  }
  return static_cast<int>(v);
}

// A copy that came back the wrong size, or not through shared memory, would
// time something other than the path a capture takes.
void Check(velamira::TX11ScreenGrabber& grabber, const velamira::TBitmap& shot, int width, int height) {
  if (shot.Width() != width || shot.Height() != height) {
    throw std::runtime_error("CopyRect returned " + std::to_string(shot.Width()) + "x" +
                             std::to_string(shot.Height()));
  }
  if (!grabber.UsedSharedMemory()) throw std::runtime_error("the copy did not go through MIT-SHM");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s X Y W H [--repeat R]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 5, {"repeat"})) return 2;
  const int repeat = options.Int("repeat", 1, 1, 100000);

  try {
    const int x = ParseInt(argv[1], "X", -32768, 32767);
    const int y = ParseInt(argv[2], "Y", -32768, 32767);
    const int width = ParseInt(argv[3], "W", 1, 32767);
    const int height = ParseInt(argv[4], "H", 1, 32767);

    // The grabber is the X11 backend; another platform plugin has no root
    // window to copy.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    velamira::TX11ScreenGrabber grabber(velamira::QtX11Display(app));
    const velamira::TRect rect{x, y, x + width, y + height};

    double firstMs = 0;
    {
      const velamira::bench::Stopwatch watch;
      velamira::TBitmap shot = grabber.CopyRect(rect);
      firstMs = watch.ElapsedMs();
      Check(grabber, shot, width, height);
    }

    std::vector<double> times;
    for (int run = 0; run < repeat; ++run) {
      const velamira::bench::Stopwatch watch;
      velamira::TBitmap shot = grabber.CopyRect(rect);
      // Freeing the raster happens after the capture is written, not as part
      // of the copy, so it stays outside the timing.
      times.push_back(watch.ElapsedMs());
      Check(grabber, shot, width, height);
    }
    std::printf("copy_ms_median=%.3f\n", velamira::bench::Median(times));
    std::printf("first_copy_ms=%.3f\n", firstMs);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-grab: %s\n", e.what());
    return 1;
  }
  return 0;
}
