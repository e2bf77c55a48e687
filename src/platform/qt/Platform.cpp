#include "platform/qt/Platform.h"

#include <QApplication>

#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtMessageBoxes.h"
#include "platform/qt/QtShell.h"
#include "platform/qt/QtSoundPlayer.h"
#include "platform/qt/X11Display.h"
#include "platform/qt/X11DragFullWindows.h"
#include "platform/qt/X11HotKey.h"
#include "platform/qt/X11ScreenGrabber.h"

namespace velamira {

TPlatform MakeX11Platform(QApplication& app, const std::string& cameraSound) {
  const TX11Display display = QtX11Display(app);
  TPlatform platform;
  platform.screen = std::make_unique<TX11ScreenGrabber>(display);
  platform.clipboard = std::make_unique<TQtClipboard>();
  platform.messages = std::make_unique<TQtMessageBoxes>();
  platform.shell = std::make_unique<TQtShell>();
  platform.sound = std::make_unique<TQtSoundPlayer>(cameraSound);
  platform.hotKey = std::make_unique<TX11HotKey>(display);
  platform.dragFullWindows = std::make_unique<TX11DragFullWindows>();
  return platform;
}

}  // namespace velamira
