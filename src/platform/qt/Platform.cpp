/*
 * Builds the set of services and picks by session type the ones that look at the screen. In a
 * Wayland session screenshots, recordings and an extra shortcut go through the desktop, with X11
 * grabbers still passed in to help; otherwise the X11 classes do the work alone. The remaining
 * services are made the same way in both cases.
 */
#include "platform/qt/Platform.h"

#include <QApplication>
#include <QDBusConnection>

#include "platform/qt/wayland/PortalGlobalShortcut.h"
#include "platform/qt/wayland/PortalScreenGrabber.h"
#include "platform/qt/wayland/ScreenCastSource.h"
#include "recording/RecordingOptions.h"
#include "platform/qt/services/QtClipboard.h"
#include "platform/qt/services/QtMessageBoxes.h"
#include "platform/qt/services/QtShell.h"
#include "platform/qt/services/QtSoundPlayer.h"
#include "platform/qt/wayland/WaylandOutputs.h"
#include "platform/qt/x11/X11Display.h"
#include "platform/qt/x11/X11DragFullWindows.h"
#include "platform/qt/x11/X11FrameSource.h"
#include "platform/qt/x11/X11HotKey.h"
#include "platform/qt/x11/X11ScreenGrabber.h"

namespace velamira {

// Either sign is enough: a session whose type says otherwise still counts as Wayland when
// WAYLAND_DISPLAY is not empty.
bool IsWaylandSession() {
  return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

TPlatform MakeX11Platform(QApplication& app, ISettingsStore& settings, const std::string& cameraSound) {
  const TX11Display display = QtX11Display(app);
  TPlatform platform;
  auto x11 = std::make_unique<TX11ScreenGrabber>(display);
  if (IsWaylandSession()) {
    platform.screen = std::make_unique<TPortalScreenGrabber>(std::move(x11));
    // The recording's own look at where the outputs are, on the same
    // connection.
    platform.recordingWindows = std::make_unique<TX11ScreenGrabber>(display);
    // The opener takes a reference to the grabber, so recordingWindows must be filled first.
    // Moving the TPlatform later leaves that grabber at the same address. Both lambdas hold
    // `settings` by reference and use it whenever the token is loaded or saved.
    platform.frameSources = std::make_unique<TScreenCastOpener>(
        *platform.recordingWindows, nullptr, 0, [&settings] { return LoadScreenCastToken(settings); },
        [&settings](const std::string& token) { SaveScreenCastToken(settings, token); });
    platform.desktopShortcut = std::make_unique<TPortalGlobalShortcut>(
        QDBusConnection::sessionBus(),
        TPortalGlobalShortcut::TShortcut{"capturar", "Capturar con Velamira lo que muestra su marco", "CTRL+F12"},
        &settings);
  } else {
    platform.screen = std::move(x11);
  }
  platform.clipboard = std::make_unique<TQtClipboard>();
  platform.messages = std::make_unique<TQtMessageBoxes>();
  platform.shell = std::make_unique<TQtShell>();
  platform.sound = std::make_unique<TQtSoundPlayer>(cameraSound);
  platform.hotKey = std::make_unique<TX11HotKey>(display);
  platform.recordHotKey = std::make_unique<TX11HotKey>(display, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  // Still empty only outside a Wayland session, as the branch above fills it otherwise.
  if (!platform.frameSources) platform.frameSources = std::make_unique<TX11FrameSourceOpener>();
  platform.dragFullWindows = std::make_unique<TX11DragFullWindows>();
  return platform;
}

}  // namespace velamira
