#include "platform/qt/Platform.h"

#include <QApplication>
#include <QDBusConnection>

#include "platform/qt/PortalGlobalShortcut.h"
#include "platform/qt/PortalScreenGrabber.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtMessageBoxes.h"
#include "platform/qt/QtShell.h"
#include "platform/qt/QtSoundPlayer.h"
#include "platform/qt/WaylandOutputs.h"
#include "platform/qt/X11Display.h"
#include "platform/qt/X11DragFullWindows.h"
#include "platform/qt/X11HotKey.h"
#include "platform/qt/X11ScreenGrabber.h"

namespace velamira {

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
  platform.dragFullWindows = std::make_unique<TX11DragFullWindows>();
  return platform;
}

}  // namespace velamira
