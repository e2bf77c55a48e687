#pragma once
// The X connection and screen that the X11 backends talk to. The program uses
// Qt's own connection, so that key events for our grabs reach Qt's event
// loop and requests stay ordered with Qt's; a second client (as the tests
// make to compete for the hot-key) brings a connection of its own.

#include <xcb/xcb.h>

#include <string>

class QGuiApplication;

namespace velamira {

struct TX11Display {
  xcb_connection_t* connection = nullptr;
  int screenNumber = 0;
};

// The application's connection. Throws std::runtime_error when Qt does not
// run on X11 (another platform plugin, such as wayland or offscreen).
TX11Display QtX11Display(QGuiApplication& app);

// Whether `connection` is the one Qt's own event loop reads.
bool IsQtConnection(xcb_connection_t* connection);

// The screen's entry in the connection setup; throws std::runtime_error when
// the server has no such screen.
xcb_screen_t* ScreenOf(const TX11Display& display);

// XCB_ATOM_NONE when the server cannot make the atom.
xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name);

}  // namespace velamira
