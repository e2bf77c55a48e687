#pragma once
// X11 has no desktop-wide switch for showing window contents while dragging:
// each window manager decides, and the current ones (and any compositor)
// always move windows with their contents. So the option is reported as on,
// and there is nothing to switch.

#include "platform/Ports.h"

namespace velamira {

class TX11DragFullWindows final : public IDragFullWindows {
 public:
  bool IsOn() override { return true; }
  void SwitchOn() override {}
};

}  // namespace velamira
