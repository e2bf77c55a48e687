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
  // Where the compositor lays the output out and how big it is there, in
  // the layout's units; 0 x 0 when the compositor does not say.
  int x = 0;
  int y = 0;
  int logicalWidth = 0;
  int logicalHeight = 0;
};

// A part of the X screen that one output shows, and how many of that
// output's pixels it shows for one of the X server's.
struct TScreenArea {
  TRect rect;
  double scale = 1.0;
};

// The outputs of the session's compositor (WAYLAND_DISPLAY); empty when it
// cannot be reached.
std::vector<TWaylandOutput> WaylandOutputs();

// How many of the outputs' pixels make one of the X screen's (`screen`, the
// root window). Exact for a single output, from its mode; for several, the
// largest whole-number scale, which is what a screenshot of them all is drawn
// at. None when there are no outputs or they do not fit the screen.
std::optional<double> OutputScaleForScreen(const std::vector<TWaylandOutput>& outputs, const TRect& screen);

// Each of the X screen's output rectangles (`shown`, from RandR) with the
// scale of the output that shows it, from that output's mode. Xwayland lays
// the outputs out as the layout does, times a factor of its own where the
// compositor scales the X screen as a whole (KWin draws it at the largest
// scale when outputs differ); the outputs are matched to the rectangles by
// place and size at the one factor that fits them all. Empty when none does,
// or an output's mode has another shape than its rectangle.
std::vector<TScreenArea> OutputAreas(const std::vector<TWaylandOutput>& outputs, const std::vector<TRect>& shown);

// The scale a copy of `rect` is made at: the largest of the areas it
// touches, so that no pixel of the sharpest output under it is lost (an
// output of a smaller scale gives each of its pixels several). None when it
// touches none of them.
std::optional<double> ScaleForRect(const std::vector<TScreenArea>& areas, const TRect& rect);

}  // namespace velamira
