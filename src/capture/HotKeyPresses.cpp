#include "capture/HotKeyPresses.h"

#include <utility>

namespace velamira {

THotKeyPresses::THotKeyPresses(std::function<void()> onPress, TClock now)
    : onPress_(std::move(onPress)), now_(std::move(now)) {}

void THotKeyPresses::Press(TSource source) {
  // A capture serves events while it runs; the capture command itself turns
  // away a second press by the same way, so only the other way's is dropped.
  if (handling_) {
    if (source == *last_) onPress_();
    return;
  }
  if (last_ && *last_ != source && now_() - lastDone_ < kSamePress) return;
  handling_ = true;
  last_ = source;
  struct TDone {
    THotKeyPresses& self;
    ~TDone() {
      self.handling_ = false;
      self.lastDone_ = self.now_();
    }
  } done{*this};
  onPress_();
}

}  // namespace velamira
