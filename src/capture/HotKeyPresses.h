#pragma once
// CTRL+F12 may reach the program by two ways in a Wayland session: the X11
// grab, while an X11 window has the focus, and the shortcut the desktop binds
// for us. Should a desktop deliver one press by both, it must still make one
// capture; and an X11 press held back while a capture waited on the desktop
// arrives only after it. So a press by one way is taken for the same press
// when it comes while a press by the other way is being handled, or shortly
// after. Presses by the same way always count, as they always have.

#include <chrono>
#include <functional>
#include <optional>

namespace velamira {

class THotKeyPresses {
 public:
  enum class TSource { X11Grab, Desktop };
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kSamePress{600};

  explicit THotKeyPresses(std::function<void()> onPress, TClock now = &std::chrono::steady_clock::now);

  void Press(TSource source);

 private:
  std::function<void()> onPress_;
  TClock now_;
  bool handling_ = false;
  std::optional<TSource> last_;
  std::chrono::steady_clock::time_point lastDone_{};
};

}  // namespace velamira
