#pragma once
// The platform services that the capture command and the windows use, as
// small interfaces without Qt types. Each has a real backend (X11/Qt, in
// platform/qt) and test doubles.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Geometry.h"

namespace velamira {

// A copy that the display server refused or answered short. The caller
// reports it; a raster it would have made holds nothing of the screen.
// `Reason()` says why for the user, in Spanish, as the end of a sentence.
class EScreenCopyFailed : public std::runtime_error {
 public:
  // The reason when nothing more is known.
  static constexpr char kRefused[] = "el sistema no permitió copiar la pantalla";

  explicit EScreenCopyFailed(const std::string& message, std::string reason = kRefused)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Where a window painted a marker code (see capture/ScreenMarker.h) on the
// screen: its first cell's top-left corner and the cells' side, in device
// pixels.
struct TMarkerPlacement {
  int left = 0;
  int top = 0;
  int cell = 0;
};

// A window that paints a short code on its own border, so that a copy of
// the screen made by someone else (the desktop's screenshot portal) can be
// checked against where the window is.
class IScreenMarker {
 public:
  virtual ~IScreenMarker() = default;
  // Paints `code` and returns where it is once it is on the screen; none
  // when the window is not shown.
  virtual std::optional<TMarkerPlacement> ShowMarker(std::uint32_t code) = 0;
  virtual void HideMarker() = 0;
};

// Screen copies, in global screen coordinates: device pixels, the display
// server's own, whatever scale the interface is drawn at. The copies are
// device rasters (32 bits: blue, green, red, unused), rows top to bottom.
// Copies raise EScreenCopyFailed when the server refuses them.
class IScreenGrabber {
 public:
  virtual ~IScreenGrabber() = default;
  // The title of the window in the foreground now: at most 99 characters
  // (code points, never a broken UTF-8 sequence); empty when there is no
  // foreground window or it has no title.
  virtual std::string ForegroundWindowTitle() = 0;
  // The native id of the window in the foreground now (the X window that the
  // window manager names active); 0 when there is none or it is unknown.
  virtual std::uint64_t ForegroundWindowId() = 0;
  // A rectangle of the screen as it shows now.
  virtual TBitmap CopyRect(const TRect& rect) = 0;
  // The foreground window with its window-manager frame (title bar and
  // border); an empty bitmap when there is no foreground window.
  virtual TBitmap CopyForegroundWindow() = 0;
  // The primary screen.
  virtual TBitmap CopyPrimaryScreen() = 0;
  // Where `window` is on the screen, border excluded; none when the server
  // cannot say.
  virtual std::optional<TRect> WindowOnScreen(std::uint64_t window) = 0;
  // The see-through middle of `window`'s shape on the screen: the part of
  // its bounding box that the shape cuts out. None when the server cannot
  // say (no such window, no shape, nothing cut out).
  virtual std::optional<TRect> HoleOnScreen(std::uint64_t window) = 0;
  // `local`, a rectangle of `window` relative to its origin, on the screen,
  // when the screen shows that part of the window itself: the window is
  // viewable, the rectangle lies within it and on the screen, and no other
  // window covers any of it. None otherwise, or when the server cannot say.
  virtual std::optional<TRect> ShownOnScreen(std::uint64_t window, const TRect& local) = 0;
  // The window whose marker checks copies made by someone else, where the
  // grabber needs one; grabbers that read the screen themselves ignore it.
  virtual void SetScreenMarker(IScreenMarker* /*marker*/) {}
  // How many of the pixels of a copy of `rect` make one of the coordinates
  // above: more than 1 where a compositor scales the windows of an X11
  // program for a scaled output and the copies come in the output's own
  // pixels.
  virtual double CopyScale(const TRect& /*rect*/) { return 1.0; }
  // What each screen (monitor) shows, in the coordinates above; a gap
  // between screens shows nothing. Empty when the grabber cannot say, and
  // then no rectangle counts as lying off the screens.
  virtual std::vector<TRect> ScreenRects() { return {}; }
};

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual void SetImage(const TBitmap& raster) = 0;
};

enum class TMsgIcon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: for a question whose "Sí" cannot be undone, Enter
// answers "No".
enum class TMsgButtons { Ok, YesNo, YesNoDefaultNo };
enum class TMsgResult { Ok, Yes, No };

// Modal message boxes. `owner` is the window that owns the box (a QWidget* in
// the Qt backend; null for the application's main window).
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  virtual TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons) = 0;
};

// Opens a file, a folder, a web address or a mail link with the desktop's
// default handler. Failures are not reported.
class IShell {
 public:
  virtual ~IShell() = default;
  virtual void Open(const std::string& target) = 0;
};

// One open settings key. Integer and Boolean reads raise ERegistryException
// for a value that is missing or not an integer; a text read gives "" for a
// missing value and raises for a value of another kind. Writes may be held
// back until Close(), which raises when they could not be stored.
class ISettingsKey {
 public:
  virtual ~ISettingsKey() = default;
  virtual int ReadInteger(const std::string& name) = 0;
  virtual bool ReadBool(const std::string& name) = 0;  // any non-zero integer is true
  virtual std::string ReadString(const std::string& name) = 0;
  virtual void WriteInteger(const std::string& name, int value) = 0;
  virtual void WriteBool(const std::string& name, bool value) = 0;  // stored as 1 or 0
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void Close() = 0;
};

// The [General] section of an INI file. A missing key, or one whose text is
// not an integer where an integer is asked for, gives the caller's default.
class IIniSection {
 public:
  virtual ~IIniSection() = default;
  virtual int ReadInteger(const std::string& name, int fallback) = 0;
  virtual std::string ReadString(const std::string& name, const std::string& fallback) = 0;
};

// The program's own per-user settings key, and INI files beside it.
class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  virtual bool KeyExists() = 0;
  // Opens the key, creating it when missing; null when it cannot be opened.
  virtual std::unique_ptr<ISettingsKey> OpenKey() = 0;
  virtual std::unique_ptr<IIniSection> OpenIni(const std::string& path) = 0;
  // Why the settings cannot be read or kept, or what became of damaged
  // ones, in Spanish, for the user at start; empty when all is well.
  virtual std::string Trouble() const { return {}; }
};

// The camera sound, played asynchronously; silence when there is no audio
// device.
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual void PlayCamera() = 0;
};

// The global hot-key CTRL+F12. Presses arrive through the callback given to
// Register.
class IHotKey {
 public:
  virtual ~IHotKey() = default;
  // False when another program holds the key.
  virtual bool Register(std::function<void()> onPressed) = 0;
  virtual void Unregister() = 0;
};

// CTRL+F12 bound by the desktop itself for the program (in a Wayland session,
// where the X11 grab only sees keys pressed in X11 windows). Binding is
// asynchronous: the desktop may first ask the user to confirm it.
class IDesktopShortcut {
 public:
  enum class TState {
    Checking,     // not yet known whether this desktop can bind shortcuts
    Binding,      // it can, and the request is out; waiting for its answer, maybe the user's
    Bound,        // presses arrive through the callback
    Unavailable,  // this desktop cannot bind shortcuts for programs
    Failed,       // it can, but refused, failed or did not answer: for this run
  };
  virtual ~IDesktopShortcut() = default;
  // Starts binding, once; later calls do nothing. `parentWindow` is the X11
  // window that a question of the desktop belongs to (0: none). `onState`
  // learns every change of state; `onPressed` runs on every press once
  // bound. Both run from the event loop, never inside Start.
  virtual void Start(std::uint64_t parentWindow, std::function<void(TState)> onState,
                     std::function<void()> onPressed) = 0;
  virtual TState State() const = 0;
  // For Failed and Unavailable: why, in Spanish, as the end of a sentence.
  virtual std::string Reason() const = 0;
  // For Bound: the keys as the desktop names them (the user may have chosen
  // others than CTRL+F12, then or later in its settings); may be empty.
  virtual std::string Trigger() const = 0;
  // One more shortcut asked for in the same binding (CTRL+SHIFT+F12 for
  // recording), before Start; its presses go to `onPressed`. The states
  // above are the first shortcut's: a desktop may bind the others or not.
  virtual void AddShortcut(const std::string& /*id*/, const std::string& /*description*/,
                           const std::string& /*trigger*/, std::function<void()> /*onPressed*/) {}
};

// The desktop option that shows window contents while dragging.
class IDragFullWindows {
 public:
  virtual ~IDragFullWindows() = default;
  virtual bool IsOn() = 0;
  virtual void SwitchOn() = 0;
};

enum class TReserveResult { Created, Exists, Failed };

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual bool FolderExists(const std::string& path) = 0;
  // One folder level; false on failure.
  virtual bool CreateFolder(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Creates an empty file only when no file of that name exists, atomically,
  // so that a name chosen as free cannot overwrite a file that appears
  // meanwhile.
  virtual TReserveResult ReserveNewFile(const std::string& path) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
};

// The real file system (POSIX).
class TPosixFileSystem final : public IFileSystem {
 public:
  bool FolderExists(const std::string& path) override;
  bool CreateFolder(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  TReserveResult ReserveNewFile(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
};

}  // namespace velamira
