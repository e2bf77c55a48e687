/*
 * Finds the X connection and screen the backends work on, and answers small questions about them.
 * QtX11Display borrows Qt's connection and pairs it with a screen number, which ScreenOf later
 * turns into the server's own description of that screen. Replies are waited for, so InternAtom
 * costs a round trip.
 */
#include "platform/qt/x11/X11Display.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

// Last: Xlib's macros (None, Bool, Status...) clash with Qt's names.
#include <X11/Xlib.h>

namespace velamira {

TX11Display QtX11Display(QGuiApplication& app) {
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    throw std::runtime_error("Velamira needs an X11 session; Qt runs on the \"" +
                             QGuiApplication::platformName().toStdString() + "\" platform");
  }
  TX11Display display;
  // Still owned by Qt: holders of the returned struct must not disconnect it.
  display.connection = x11->connection();
  // Qt opens the display named by DISPLAY (or -display), whose screen part
  // the Xlib display already resolved.
  if (Display* xlib = x11->display()) display.screenNumber = DefaultScreen(xlib);
  return display;
}

bool IsQtConnection(xcb_connection_t* connection) {
  if (qGuiApp == nullptr) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr && x11->connection() == connection;
}

// The setup lists screens in order without numbering them, hence the count alongside the iterator.
// A negative number matches none and throws too.
xcb_screen_t* ScreenOf(const TX11Display& display) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == display.screenNumber) return it.data;
  }
  throw std::runtime_error("The X server has no screen " + std::to_string(display.screenNumber));
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name) {
  // The 0 is only_if_exists: an atom the server does not know yet is created.
  xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace velamira
