#pragma once
// What the Wayland compositor says of its outputs. Xwayland hides an
// output's scale from its X11 clients (its screen is laid out in the
// compositor's logical units), while screenshots come in the output's own
// pixels: the program needs the ratio to tell the user how big a capture
// will be.

#include <optional>
#include <vector>

#include "platform/Geometry.h"

namespace velamira {

struct TWaylandOutput {
  // The current mode, in the output's own pixels, before any rotation.
  int width = 0;
  int height = 0;
  // The whole-number scale the compositor asks clients to draw at.
  int scale = 1;
  // wl_output's transform: odd values turn the output by a quarter.
  int transform = 0;
};

// The outputs of the session's compositor (WAYLAND_DISPLAY); empty when it
// cannot be reached.
std::vector<TWaylandOutput> WaylandOutputs();

// How many of the outputs' pixels make one of the X screen's (`screen`, the
// root window). Exact for a single output, from its mode; for several, the
// largest whole-number scale, which is what a screenshot of them all is drawn
// at. None when there are no outputs or they do not fit the screen.
std::optional<double> OutputScaleForScreen(const std::vector<TWaylandOutput>& outputs, const TRect& screen);

}  // namespace velamira
