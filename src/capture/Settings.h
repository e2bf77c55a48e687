#pragma once
// What the program remembers between runs: the main window's place and size,
// the capture folder, the output format and whether the quick help opens at
// start-up. Reading and importing never complain; they stop at the first
// value they cannot use and keep what was applied. Writing reports one
// message and never holds up the close.

#include <string>
#include <vector>

#include "capture/CaptureState.h"
#include "platform/Geometry.h"
#include "platform/Ports.h"

namespace velamira {

// The main window's outer bounds in screen pixels.
struct TWindowBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TWindowBounds& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
};

// The main window as the settings see it. Each setter takes effect at once
// (a new size recomputes the frame).
class ISettingsWindow {
 public:
  virtual ~ISettingsWindow() = default;
  virtual TWindowBounds Bounds() = 0;
  virtual void SetTop(int top) = 0;
  virtual void SetLeft(int left) = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual void SetCaptureFolder(const std::string& folder) = 0;
  virtual void SelectFormat(TOutputFormat format) = 0;
  // The quick help's "No volver a mostrar esta ayuda" box.
  virtual void SetNoShowHelpTicked(bool ticked) = 0;
};

namespace settings {
inline constexpr const char* kTop = "top";
inline constexpr const char* kLeft = "left";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kCaptureFolder = "carpetaCapturas";
inline constexpr const char* kLastFormat = "UltimoFormato";
inline constexpr const char* kShowHelp = "mostrarAyuda";
inline constexpr const char* kLegacyFileName = "Velamira.ini";
inline constexpr const char* kSaveFailedText =
    "No se pudieron guardar tus preferencias en su archivo de configuración. Tal vez no tengas los permisos "
    "necesarios, o el disco esté lleno. :-(";
inline constexpr const char* kSaveFailedCaption = "Error guardando configuración";
}  // namespace settings

// Moves a "Velamira.ini" found in the default capture folder into the
// settings key and deletes it. `current` gives the values of missing edges.
void ImportLegacySettings(ISettingsStore& store, IFileSystem& files, const std::string& defaultFolder,
                          const TWindowBounds& current);

// Applies the stored settings to the window, then pulls a window that lies
// beyond `screenWidth` or `screenHeight` (the right and bottom edges of all
// the screens) back to the middle of them. Returns the
// show-help flag: the stored one, or true when nothing was ever stored.
bool ReadSettings(ISettingsStore& store, IFileSystem& files, ISettingsWindow& window, int screenWidth,
                  int screenHeight);

// Where the window goes at start-up once the stored settings are read, given
// the available area (the part not taken by panels) of every screen. Its
// size is kept within those areas, never below `minWidth` x `minHeight`, so
// that a damaged or foreign value cannot make a window of gigabytes. Its
// title strip (the top TFrameMargins::top pixels, with the close box, the
// tool bar and the options button) must lie on the screens; when it does
// not, the window moves onto the screen it overlaps most (the first screen
// when it overlaps none), and is shrunk to that screen's area. A window that
// already lies well, across two screens or on a second one, stays as it is.
TWindowBounds KeepOnScreens(const TWindowBounds& bounds, const std::vector<TRect>& availableAreas, int minWidth,
                            int minHeight);

// Stores the window's bounds, the capture folder and the format. A failure
// shows the one message box; the caller closes all the same.
void WriteSettings(ISettingsStore& store, IMessageBoxes& messages, const TWindowBounds& bounds,
                   const std::string& captureFolder, TOutputFormat format);

// Stores the show-help flag, with the same failure message.
void WriteShowHelp(ISettingsStore& store, IMessageBoxes& messages, bool showHelp);

}  // namespace velamira
