#pragma once
// Test doubles for the capture command's ports. Most of them write what
// happens to them into one shared event log, so that tests can check the
// order of the steps across objects (hide, copy, show, ...).

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "capture/CapturePorts.h"
#include "platform/Ports.h"

namespace velamira::test {

using EventLog = std::vector<std::string>;

class FakeCaptureWindow : public ICaptureWindow {
 public:
  explicit FakeCaptureWindow(EventLog& log) : log_(log) {}

  bool IsActiveWindow() override { return active; }
  std::string Title() override { return title; }
  void SetTitle(const std::string& text) override {
    title = text;
    titles.push_back(text);
    log_.push_back("title " + text);
  }
  void SetLastCaptureEnabled(bool enabled) override {
    lastCaptureEnabled = enabled;
    log_.push_back(enabled ? "entry on" : "entry off");
  }
  void BringToFront() override { log_.push_back("front"); }
  void HideForCapture() override {
    hidden = true;
    log_.push_back("hide");
    if (whileHidden) whileHidden();
  }
  void ShowAfterCapture() override {
    hidden = false;
    log_.push_back("show");
  }
  TRect HoleOnScreen() override { return hole; }
  std::optional<TRect> OwnPixelsOnScreen() override {
    log_.push_back("own pixels");
    return ownPixels;
  }

  bool active = false;
  std::string title = "Velamira";
  std::vector<std::string> titles;  // every title set, in order
  bool lastCaptureEnabled = false;
  bool hidden = false;
  TRect hole;
  // Where the window vouches for its own, never black, pixels.
  std::optional<TRect> ownPixels;
  // Runs inside the wait while hidden, as events do in the real window.
  std::function<void()> whileHidden;

 private:
  EventLog& log_;
};

class FakeScreenGrabber : public IScreenGrabber {
 public:
  explicit FakeScreenGrabber(EventLog& log) : log_(log) {}

  std::string ForegroundWindowTitle() override { return foregroundTitle; }
  std::uint64_t ForegroundWindowId() override { return foregroundId; }
  TBitmap CopyRect(const TRect& rect) override {
    rects.push_back(rect);
    log_.push_back("copy rect");
    failIfAsked();
    if (probeRaster && rect == probeRect) return *probeRaster;
    return rectRaster;
  }
  TBitmap CopyForegroundWindow() override {
    log_.push_back("copy window");
    failIfAsked();
    return windowRaster;
  }
  TBitmap CopyPrimaryScreen() override {
    log_.push_back("copy screen");
    failIfAsked();
    return screenRaster;
  }

  std::optional<TRect> WindowOnScreen(std::uint64_t) override { return std::nullopt; }
  std::optional<TRect> HoleOnScreen(std::uint64_t) override { return std::nullopt; }
  std::optional<TRect> ShownOnScreen(std::uint64_t, const TRect&) override { return std::nullopt; }
  std::vector<TRect> ScreenRects() override { return screens; }

  std::string foregroundTitle;
  std::uint64_t foregroundId = 0;
  TBitmap rectRaster;
  // What a copy of `probeRect` gives, when set: the check of a black copy.
  std::optional<TBitmap> probeRaster;
  TRect probeRect{1, 2, 3, 4};
  TBitmap windowRaster;
  TBitmap screenRaster;
  std::vector<TRect> rects;
  // Where the screens are; none known by default.
  std::vector<TRect> screens;
  bool fail = false;
  bool refuse = false;  // the server refuses every copy

 private:
  void failIfAsked() {
    if (fail) throw std::runtime_error("the X server went away");
    if (refuse) throw EScreenCopyFailed("the X server refused the copy");
  }
  EventLog& log_;
};

class FakeClipboard : public IClipboard {
 public:
  explicit FakeClipboard(EventLog& log) : log_(log) {}
  void SetImage(const TBitmap& raster) override {
    log_.push_back("clipboard");
    if (fail) throw std::runtime_error("no clipboard owner");
    images.push_back(raster.Clone());
  }
  std::vector<TBitmap> images;
  bool fail = false;

 private:
  EventLog& log_;
};

struct MessageRecord {
  void* owner = nullptr;
  std::string text;
  std::string caption;
  TMsgIcon icon = TMsgIcon::None;
  TMsgButtons buttons = TMsgButtons::Ok;
};

class RecordingMessageBoxes : public IMessageBoxes {
 public:
  explicit RecordingMessageBoxes(EventLog& log) : log_(log) {}
  TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                  TMsgButtons buttons) override {
    shown.push_back({owner, text, caption, icon, buttons});
    log_.push_back("message " + caption);
    if (whileOpen) whileOpen();
    return buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No;
  }
  std::vector<MessageRecord> shown;
  // Runs while the box is open, as events do in its nested event loop.
  std::function<void()> whileOpen;

 private:
  EventLog& log_;
};

class CountingSound : public ISoundPlayer {
 public:
  explicit CountingSound(EventLog& log) : log_(log) {}
  void PlayCamera() override {
    ++plays;
    log_.push_back("sound");
  }
  int plays = 0;

 private:
  EventLog& log_;
};

class FakeCaptureOptions : public ICaptureOptions {
 public:
  std::string Pattern() override { return pattern; }
  int JpegQuality() override { return jpegQuality; }
  int PaletteIndex() override { return paletteIndex; }
  std::string pattern = "%n";
  int jpegQuality = 90;
  int paletteIndex = 0;
};

class FakePostCaptureDialog : public IPostCaptureDialog {
 public:
  explicit FakePostCaptureDialog(EventLog& log) : log_(log) {}
  void SetPath(const std::string& newPath) override { path = newPath; }
  void SetRecordingPath(const std::string& newPath) override { path = newPath; }
  std::string Path() override { return path; }
  void ShowModal() override {
    shownPaths.push_back(path);
    log_.push_back("dialog");
    if (whileOpen) whileOpen();
  }
  std::string path;
  std::vector<std::string> shownPaths;
  std::function<void()> whileOpen;

 private:
  EventLog& log_;
};

class CountingShareUrlCache : public IShareUrlCache {
 public:
  void Clear() override { ++clears; }
  int clears = 0;
};

// Records every write and passes it on to the real writer, or throws
// `failure` when one is set.
class RecordingWriter : public ICaptureWriter {
 public:
  struct Call {
    TCaptureFormat format;
    std::string path;
    int paletteIndex;
    int jpegQuality;
  };
  void Write(TBitmap& raster, TCaptureFormat format, const std::string& path, int paletteIndex,
             int jpegQuality) override {
    calls.push_back({format, path, paletteIndex, jpegQuality});
    if (failure) failure();
    real_.Write(raster, format, path, paletteIndex, jpegQuality);
  }
  std::vector<Call> calls;
  std::function<void()> failure;

 private:
  TImageFileWriter real_;
};

class FixedClock : public IClock {
 public:
  explicit FixedClock(TLocalTime time) : time_(time) {}
  TLocalTime Now() override {
    ++reads;
    return time_;
  }
  int reads = 0;

 private:
  TLocalTime time_;
};

// The real file system, except that FileExists answers from a moment ago:
// files named in `appearLater` are said to be absent, as if they were created
// by someone else right after the check.
class LateFileSystem : public IFileSystem {
 public:
  bool FolderExists(const std::string& path) override { return real_.FolderExists(path); }
  bool CreateFolder(const std::string& path) override { return real_.CreateFolder(path); }
  bool FileExists(const std::string& path) override {
    for (const std::string& late : appearLater) {
      if (late == path) return false;
    }
    return real_.FileExists(path);
  }
  TReserveResult ReserveNewFile(const std::string& path) override {
    reservations.push_back(path);
    return real_.ReserveNewFile(path);
  }
  bool RemoveFile(const std::string& path) override { return real_.RemoveFile(path); }

  std::vector<std::string> appearLater;
  std::vector<std::string> reservations;

 private:
  TPosixFileSystem real_;
};

}  // namespace velamira::test
