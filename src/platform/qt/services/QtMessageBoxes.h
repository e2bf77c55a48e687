#pragma once
// Modal message boxes with Spanish button texts, like the rest of the
// program's windows.

#include "platform/Ports.h"

namespace velamira {

class TQtMessageBoxes final : public IMessageBoxes {
 public:
  // `owner` is a QWidget*. Without one, the box belongs to the active window
  // of the program, or else to its first visible top-level window, so that
  // it is centred over the program and stays in front of it.
  TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                  TMsgButtons buttons) override;
};

}  // namespace velamira
