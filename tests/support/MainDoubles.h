#pragma once
// Doubles for the platform services the main window uses besides those in
// GuiDoubles.h, for tests without a real X server.

#include <functional>
#include <string>
#include <vector>

#include "GuiDoubles.h"
#include "WebDoubles.h"
#include "app/Unit1.h"
#include "capture/CapturePorts.h"
#include "platform/Ports.h"

namespace velamira::guitest {

// Copies are solid rasters of the asked size; every call is recorded.
class SolidScreenGrabber final : public IScreenGrabber {
 public:
  std::string ForegroundWindowTitle() override { return foregroundTitle; }
  std::uint64_t ForegroundWindowId() override { return foregroundId; }
  TBitmap CopyRect(const TRect& rect) override {
    rects.push_back(rect);
    return Solid(rect.Width(), rect.Height());
  }
  TBitmap CopyForegroundWindow() override {
    ++windowCopies;
    return Solid(120, 80);
  }
  TBitmap CopyPrimaryScreen() override {
    ++screenCopies;
    return Solid(640, 480);
  }
  std::optional<TRect> WindowOnScreen(std::uint64_t) override { return std::nullopt; }
  std::optional<TRect> HoleOnScreen(std::uint64_t) override { return std::nullopt; }
  std::optional<TRect> ShownOnScreen(std::uint64_t, const TRect&) override { return std::nullopt; }
  double CopyScale(const TRect&) override { return copyScale; }
  static TBitmap Solid(int w, int h) {
    TBitmap b(std::max(w, 0), std::max(h, 0));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) b.ScanLine(y)[4 * x + 2] = 200;
    return b;
  }
  std::string foregroundTitle = "Otra ventana";
  std::uint64_t foregroundId = 0;
  std::vector<TRect> rects;
  int windowCopies = 0;
  int screenCopies = 0;
  // As a compositor scaling our windows for its output makes it.
  double copyScale = 1.0;
};

class CountingClipboard final : public IClipboard {
 public:
  void SetImage(const TBitmap& raster) override {
    ++images;
    lastWidth = raster.Width();
    lastHeight = raster.Height();
  }
  int images = 0;
  int lastWidth = 0;
  int lastHeight = 0;
};

class CountingSound final : public ISoundPlayer {
 public:
  void PlayCamera() override { ++plays; }
  int plays = 0;
};

class FakeHotKey final : public IHotKey {
 public:
  bool Register(std::function<void()> onPressed) override {
    ++registrations;
    callback = std::move(onPressed);
    return available;
  }
  void Unregister() override {
    ++unregistrations;
    callback = nullptr;
  }
  void Press() {
    if (callback) callback();
  }
  bool available = true;
  int registrations = 0;
  int unregistrations = 0;
  std::function<void()> callback;
};

// The desktop's shortcut: the test says when it settles, and how.
class FakeDesktopShortcut final : public IDesktopShortcut {
 public:
  void Start(std::uint64_t parent, std::function<void(TState)> onStateChanged,
             std::function<void()> onPressed) override {
    ++starts;
    parentWindow = parent;
    onState = std::move(onStateChanged);
    onPress = std::move(onPressed);
  }
  TState State() const override { return state; }
  std::string Reason() const override { return reason; }
  std::string Trigger() const override { return trigger; }
  void Settle(TState to, std::string why = {}) {
    state = to;
    reason = std::move(why);
    if (onState) onState(to);
  }
  void Press() {
    if (onPress) onPress();
  }
  TState state = TState::Checking;
  std::string reason;
  std::string trigger;
  int starts = 0;
  std::uint64_t parentWindow = 0;
  std::function<void(TState)> onState;
  std::function<void()> onPress;
};

class FakeDragFullWindows final : public IDragFullWindows {
 public:
  bool IsOn() override { return on; }
  void SwitchOn() override {
    on = true;
    ++switchedOn;
  }
  bool on = true;
  int switchedOn = 0;
};

// Every double the main window is made with, and its services built from
// them; a test fixture derives from it to reach each one by name.
struct MainWindowDoubles {
  TMainServices Services(IFileSystem& fileSystem, ISettingsStore& settings) {
    return TMainServices{screen, clipboard, messages, shell,  sound,    hotKey,
                         drag,   fileSystem, clock,  writer, settings, http};
  }

  SolidScreenGrabber screen;
  CountingClipboard clipboard;
  RecordingMessageBoxes messages;
  RecordingShell shell;
  CountingSound sound;
  FakeHotKey hotKey;
  FakeDesktopShortcut desktop;
  FakeDragFullWindows drag;
  FakeFileSystem files;
  StoppedClock clock{TLocalTime{2014, 3, 5, 14, 7, 9}};
  TImageFileWriter writer;
  test::ScriptedHttpClient http;
};

}  // namespace velamira::guitest
