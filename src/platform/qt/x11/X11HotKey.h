#pragma once
// CTRL+F12 (or F12 with other modifiers: CTRL+SHIFT+F12 stops a
// recording) for the whole desktop: a passive key grab on the root window, for
// every state of the lock keys (CapsLock, NumLock, ScrollLock) since the
// server matches a grab's modifiers exactly. The presses arrive as X events
// on the grabbing connection; on Qt's connection a native event filter picks
// them out, and the callback runs from the event loop, never inside Qt's
// event dispatch.

#include <memory>

#include "platform/Ports.h"
#include "platform/qt/x11/X11Display.h"

namespace velamira {

class TX11HotKey final : public IHotKey {
 public:
  // `modifiers`: the X modifier mask held with F12, exactly.
  explicit TX11HotKey(TX11Display display, std::uint16_t modifiers = XCB_MOD_MASK_CONTROL);
  ~TX11HotKey() override;
  TX11HotKey(const TX11HotKey&) = delete;
  TX11HotKey& operator=(const TX11HotKey&) = delete;

  // Registering again replaces the earlier registration.
  bool Register(std::function<void()> onPressed) override;
  void Unregister() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velamira
