#include "platform/qt/x11/X11HotKey.h"

#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

// Last: the keysym names are macros.
#include <X11/keysym.h>

namespace velamira {

namespace {

struct TRegistration {
  std::function<void()> onPressed;
};

struct TKeyMatch {
  xcb_window_t root = XCB_WINDOW_NONE;
  std::vector<xcb_keycode_t> keycodes;
  // CapsLock and whichever modifiers NumLock and ScrollLock are mapped to.
  std::uint16_t lockMasks = XCB_MOD_MASK_LOCK;
  std::uint16_t modifiers = XCB_MOD_MASK_CONTROL;

  bool Matches(const xcb_key_press_event_t& event) const {
    if (event.root != root) return false;
    if (std::find(keycodes.begin(), keycodes.end(), event.detail) == keycodes.end()) return false;
    // The high bits of the state are the pointer buttons and the keyboard
    // group, not modifiers.
    const std::uint16_t held = event.state & 0xFF & ~lockMasks;
    return held == modifiers;
  }
};

class TKeyFilter final : public QAbstractNativeEventFilter {
 public:
  TKeyFilter(TKeyMatch match, std::weak_ptr<TRegistration> registration)
      : match_(std::move(match)), registration_(std::move(registration)) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    if (!match_.Matches(*reinterpret_cast<const xcb_key_press_event_t*>(event))) return false;
    // Queued: the callback may open modal windows, which must not start
    // inside Qt's event dispatch; and it may unregister, which destroys this
    // filter. The weak reference drops presses that arrive after that.
    std::weak_ptr<TRegistration> registration = registration_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [registration] {
          if (auto alive = registration.lock()) alive->onPressed();
        },
        Qt::QueuedConnection);
    return true;
  }

 private:
  TKeyMatch match_;
  std::weak_ptr<TRegistration> registration_;
};

template <typename T>
std::unique_ptr<T, decltype(&std::free)> Own(T* p) {
  return std::unique_ptr<T, decltype(&std::free)>(p, &std::free);
}

std::vector<xcb_keycode_t> KeycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
  std::vector<xcb_keycode_t> result;
  auto codes = Own(xcb_key_symbols_get_keycode(symbols, keysym));
  if (codes) {
    for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
      if (std::find(result.begin(), result.end(), *code) == result.end()) result.push_back(*code);
    }
  }
  return result;
}

// The Mod1..Mod5 bits that hold any of `keycodes` in the modifier map.
std::uint16_t ModifierMaskOf(const xcb_get_modifier_mapping_reply_t& mapping, const xcb_keycode_t* table,
                             const std::vector<xcb_keycode_t>& keycodes) {
  std::uint16_t mask = 0;
  const int perModifier = mapping.keycodes_per_modifier;
  for (int modifier = 3; modifier < 8; ++modifier) {
    for (int k = 0; k < perModifier; ++k) {
      const xcb_keycode_t code = table[modifier * perModifier + k];
      if (code != 0 && std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end()) {
        mask |= static_cast<std::uint16_t>(1u << modifier);
      }
    }
  }
  return mask;
}

// Every combination of the distinct lock bits in `masks`, starting with none.
std::vector<std::uint16_t> LockVariants(const std::vector<std::uint16_t>& masks) {
  std::vector<std::uint16_t> distinct;
  for (std::uint16_t mask : masks) {
    if (mask != 0 && std::find(distinct.begin(), distinct.end(), mask) == distinct.end()) distinct.push_back(mask);
  }
  std::vector<std::uint16_t> variants;
  for (unsigned subset = 0; subset < (1u << distinct.size()); ++subset) {
    std::uint16_t variant = 0;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if ((subset & (1u << i)) != 0) variant |= distinct[i];
    }
    variants.push_back(variant);
  }
  return variants;
}

}  // namespace

struct TX11HotKey::Impl {
  TX11Display display;
  xcb_window_t root;
  std::uint16_t modifiers;
  std::shared_ptr<TRegistration> registration;
  std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabs;
  std::unique_ptr<TKeyFilter> filter;

  Impl(TX11Display d, std::uint16_t m) : display(d), root(ScreenOf(d)->root), modifiers(m) {}

  // The key and lock masks as the keyboard is mapped now.
  TKeyMatch CurrentMatch() {
    xcb_connection_t* c = display.connection;
    TKeyMatch match;
    match.root = root;
    match.modifiers = modifiers;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(c),
                                                                                 &xcb_key_symbols_free);
    if (!symbols) return match;
    match.keycodes = KeycodesOf(symbols.get(), XK_F12);
    const std::vector<xcb_keycode_t> numLock = KeycodesOf(symbols.get(), XK_Num_Lock);
    const std::vector<xcb_keycode_t> scrollLock = KeycodesOf(symbols.get(), XK_Scroll_Lock);
    auto mapping = Own(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (mapping) {
      const xcb_keycode_t* table = xcb_get_modifier_mapping_keycodes(mapping.get());
      match.lockMasks |= ModifierMaskOf(*mapping, table, numLock);
      match.lockMasks |= ModifierMaskOf(*mapping, table, scrollLock);
    }
    return match;
  }

  bool Grab(const TKeyMatch& match) {
    xcb_connection_t* c = display.connection;
    std::vector<std::uint16_t> lockBits;
    for (int bit = 0; bit < 8; ++bit) lockBits.push_back(match.lockMasks & (1u << bit));
    const std::vector<std::uint16_t> variants = LockVariants(lockBits);

    std::vector<std::pair<std::pair<xcb_keycode_t, std::uint16_t>, xcb_void_cookie_t>> requests;
    for (xcb_keycode_t keycode : match.keycodes) {
      for (std::uint16_t variant : variants) {
        const std::uint16_t mask = match.modifiers | variant;
        requests.push_back({{keycode, mask},
                            xcb_grab_key_checked(c, 0, root, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC)});
      }
    }
    bool all = !requests.empty();
    for (auto& [grab, cookie] : requests) {
      // BadAccess: another client holds this combination.
      if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        std::free(error);
        all = false;
      } else {
        grabs.push_back(grab);
      }
    }
    if (!all) Ungrab();
    return all;
  }

  // Returns once the server has released the key, so that another program
  // (or a new registration) can take it right away.
  void Ungrab() {
    if (grabs.empty()) return;
    xcb_connection_t* c = display.connection;
    for (const auto& [keycode, modifiers] : grabs) xcb_ungrab_key(c, keycode, root, modifiers);
    grabs.clear();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  void Unregister() {
    if (filter) {
      if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(filter.get());
      filter.reset();
    }
    registration.reset();
    Ungrab();
  }
};

TX11HotKey::TX11HotKey(TX11Display display, std::uint16_t modifiers)
    : impl_(std::make_unique<Impl>(display, modifiers)) {}

TX11HotKey::~TX11HotKey() { impl_->Unregister(); }

bool TX11HotKey::Register(std::function<void()> onPressed) {
  impl_->Unregister();
  const TKeyMatch match = impl_->CurrentMatch();
  if (!impl_->Grab(match)) return false;
  impl_->registration = std::make_shared<TRegistration>(TRegistration{std::move(onPressed)});
  // Only Qt's connection has an event loop to deliver the presses; a grab on
  // another connection just holds the key.
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && IsQtConnection(impl_->display.connection)) {
    impl_->filter = std::make_unique<TKeyFilter>(match, impl_->registration);
    app->installNativeEventFilter(impl_->filter.get());
  }
  return true;
}

void TX11HotKey::Unregister() { impl_->Unregister(); }

}  // namespace velamira
