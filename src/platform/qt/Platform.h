#pragma once
// The real platform services, made in one place: the only code that knows the
// program runs on X11.

#include <memory>
#include <string>

#include "platform/Ports.h"
#include "platform/qt/x11/X11ScreenGrabber.h"
#include "recording/RecordingPorts.h"

class QApplication;

namespace velamira {

struct TPlatform {
  std::unique_ptr<IScreenGrabber> screen;
  std::unique_ptr<IClipboard> clipboard;
  std::unique_ptr<IMessageBoxes> messages;
  std::unique_ptr<IShell> shell;
  std::unique_ptr<ISoundPlayer> sound;
  std::unique_ptr<IHotKey> hotKey;
  // CTRL+SHIFT+F12, which starts and stops a recording.
  std::unique_ptr<IHotKey> recordHotKey;
  // Where recordings read the screen: the X server itself, or in a Wayland
  // session the desktop's ScreenCast portal.
  std::unique_ptr<IFrameSourceOpener> frameSources;
  // What frameSources asks where the outputs are, in a Wayland session.
  std::unique_ptr<TX11ScreenGrabber> recordingWindows;
  std::unique_ptr<IDragFullWindows> dragFullWindows;
  // In a Wayland session only: CTRL+F12 through the desktop portal. Null on
  // X11, where the grab serves every window and the bus is not spoken to.
  std::unique_ptr<IDesktopShortcut> desktopShortcut;
};

// Whether the desktop session is a Wayland one (the program then still runs
// through the compositor's X server, which cannot read the screen).
bool IsWaylandSession();

// The services on the application's X connection; in a Wayland session the
// screen copies go through the desktop's screenshot portal, and CTRL+F12 is
// also asked of the desktop's shortcut portal, which keeps what came of
// asking in `settings`. The application and the settings must outlive them. Throws std::runtime_error when Qt does not run on X11 or the
// display cannot be copied.
TPlatform MakeX11Platform(QApplication& app, ISettingsStore& settings,
                          const std::string& cameraSound = ":/sounds/camara.wav");

}  // namespace velamira
