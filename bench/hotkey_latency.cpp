// bench-hotkey-latency CAPTURE_FOLDER [--repeat R] [--warmup N] [--timeout-ms T] [--settle-ms S]
// The program end to end, as a person uses it: with velamira running in frame
// mode on the display, it presses CTRL+F12 through XTest and times until the
// new JPEG in the capture folder is closed after being written. Each round
// then closes the post-capture dialog with Escape and waits for it to go, so
// that the next press finds the program idle.
//
// t0 is taken just before the first fake key event; t1 when inotify reports
// the close (or a rename into the folder) of a .jpg that is non-empty and
// ends with the JPEG end marker FF D9. The program reserves the name with an
// empty file first; that earlier close is skipped by the same test.
//
// The first N rounds (--warmup, default 1) are not in the median: the
// program's first capture also attaches its shared segment and pages in the
// encoder, which a person pays once per session. It is printed on its own as
// first_round_ms=.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsBetween(TClock::time_point a, TClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Windows come and go between listing them and asking about them.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

class TDisplay {
 public:
  TDisplay() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      throw std::runtime_error("the X server has no XTEST extension");
    }
    XSetErrorHandler(IgnoreXErrors);
  }
  ~TDisplay() { XCloseDisplay(display_); }
  TDisplay(const TDisplay&) = delete;
  TDisplay& operator=(const TDisplay&) = delete;
  Display* get() const { return display_; }

  KeyCode Key(KeySym symbol) const {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) throw std::runtime_error("the keyboard map has no key for " + std::string(XKeysymToString(symbol)));
    return code;
  }

 private:
  Display* display_;
};

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The managed top-level windows that are on the screen now. The window
// manager's client list names them; without one, the root's mapped children.
std::set<Window> ShownClientWindows(Display* display) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> candidates;
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
  bool listed = false;
  if (clientList != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32) {
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      candidates.assign(windows, windows + count);
      listed = true;
    }
    if (data) XFree(data);
  }
  if (!listed) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
      candidates.assign(children, children + count);
      if (children) XFree(children);
    }
  }
  std::set<Window> shown;
  for (const Window window : candidates) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        !attributes.override_redirect) {
      shown.insert(window);
    }
  }
  return shown;
}

bool IsWithin(Display* display, Window window, Window ancestor) {
  const Window root = DefaultRootWindow(display);
  for (int level = 0; level < 32 && window != None && window != PointerRoot; ++level) {
    if (window == ancestor) return true;
    if (window == root) return false;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return false;
    if (children) XFree(children);
    window = parent;
  }
  return false;
}

void Tap(Display* display, KeyCode key) {
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  XFlush(display);
}

// A capture that is whole: something written, ending with the end marker.
bool CompleteJpeg(const std::string& path, long long& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  unsigned char head[2] = {0, 0};
  unsigned char tail[2] = {0, 0};
  const bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 4 && ::pread(fd, head, 2, 0) == 2 &&
                  ::pread(fd, tail, 2, info.st_size - 2) == 2 && head[0] == 0xFF && head[1] == 0xD8 &&
                  tail[0] == 0xFF && tail[1] == 0xD9;
  if (ok) size = info.st_size;
  ::close(fd);
  return ok;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void Drain(int fd) {
  alignas(inotify_event) char buffer[64 * 1024];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

struct TRound {
  double ms = 0;
  std::string path;
  long long size = 0;
};

class TBench {
 public:
  TBench(const std::string& folder, int timeoutMs, int settleMs)
      : folder_(folder),
        timeoutMs_(timeoutMs),
        settleMs_(settleMs),
        inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        control_(display_.Key(XK_Control_L)),
        f12_(display_.Key(XK_F12)),
        escape_(display_.Key(XK_Escape)) {
    if (inotify_.get() < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    if (::inotify_add_watch(inotify_.get(), folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      throw std::runtime_error("cannot watch " + folder_ + ": " + std::strerror(errno));
    }
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
  }

  TRound Round() {
    Display* display = display_.get();
    Drain(inotify_.get());
    const std::set<Window> before = ShownClientWindows(display);

    const TClock::time_point t0 = TClock::now();
    XTestFakeKeyEvent(display, control_, True, CurrentTime);
    XTestFakeKeyEvent(display, f12_, True, CurrentTime);
    XTestFakeKeyEvent(display, f12_, False, CurrentTime);
    XTestFakeKeyEvent(display, control_, False, CurrentTime);
    XFlush(display);

    TRound round = WaitForCapture(t0);
    CloseDialog(before);
    return round;
  }

 private:
  TRound WaitForCapture(TClock::time_point t0) {
    const TClock::time_point deadline = t0 + std::chrono::milliseconds(timeoutMs_);
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const int left = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count()));
      pollfd wait{inotify_.get(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      if (ready == 0) {
        throw std::runtime_error("no complete .jpg appeared in " + folder_ + " within " +
                                 std::to_string(timeoutMs_) + " ms of CTRL+F12 (is velamira running in frame mode?)");
      }
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      const TClock::time_point t1 = TClock::now();
      if (got <= 0) continue;
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (event->len == 0) continue;
        const std::string name = event->name;
        if (!EndsWith(name, ".jpg")) continue;
        TRound round;
        round.path = folder_ + name;
        // The empty reservation, or a file still being renamed into place.
        if (!CompleteJpeg(round.path, round.size)) continue;
        round.ms = MsBetween(t0, t1);
        return round;
      }
    }
  }

  // The post-capture dialog is the window that appeared since the press. It
  // comes up after the file is written; Escape goes to it once it has the
  // focus, and is pressed again should one be lost to the window manager
  // still handing the focus over.
  void CloseDialog(const std::set<Window>& before) {
    Display* display = display_.get();
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs_);
    Window dialog = None;
    while (dialog == None) {
      for (const Window window : ShownClientWindows(display)) {
        if (!before.count(window)) dialog = window;
      }
      if (dialog != None) break;
      if (TClock::now() > deadline) throw std::runtime_error("the post-capture dialog did not appear");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
      const TClock::time_point focusDeadline = TClock::now() + std::chrono::milliseconds(1000);
      for (;;) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (IsWithin(display, focus, dialog) || TClock::now() > focusDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Tap(display, escape_);
      const TClock::time_point goneDeadline = TClock::now() + std::chrono::milliseconds(500);
      while (TClock::now() < goneDeadline) {
        if (!ShownClientWindows(display).count(dialog)) {
          // The dialog's modal loop still has to unwind before the program
          // takes the hot-key again.
          std::this_thread::sleep_for(std::chrono::milliseconds(settleMs_));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    throw std::runtime_error("the post-capture dialog did not close on Escape");
  }

  std::string folder_;
  int timeoutMs_;
  int settleMs_;
  TDisplay display_;
  TFd inotify_;
  KeyCode control_;
  KeyCode f12_;
  KeyCode escape_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s CAPTURE_FOLDER [--repeat R] [--warmup N] [--timeout-ms T] [--settle-ms S]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 2, {"repeat", "warmup", "timeout-ms", "settle-ms"})) return 2;
  const int repeat = options.Int("repeat", 1, 1, 10000);
  const int warmup = options.Int("warmup", 1, 0, 100);
  const int timeoutMs = options.Int("timeout-ms", 10000, 100, 600000);
  const int settleMs = options.Int("settle-ms", 150, 0, 10000);

  try {
    TBench bench(argv[1], timeoutMs, settleMs);
    std::vector<double> times;
    TRound last;
    for (int round = 0; round < warmup + repeat; ++round) {
      last = bench.Round();
      if (round == 0) std::printf("first_round_ms=%.3f\n", last.ms);
      if (round >= warmup) times.push_back(last.ms);
    }
    std::printf("hotkey_to_file_ms_median=%.3f\n", velamira::bench::Median(times));
    std::printf("last_file=%s\n", last.path.c_str());
    std::printf("last_file_bytes=%lld\n", last.size);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-hotkey-latency: %s\n", e.what());
    return 1;
  }
  return 0;
}
