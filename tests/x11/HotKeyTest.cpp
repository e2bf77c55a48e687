// The global CTRL+F12 on a real X server: presses typed with xdotool (XTEST,
// as from a keyboard) reach the callback whatever the lock keys, and a key
// held by another client makes registering fail without leaving grabs
// behind.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "X11TestEnvironment.h"
#include "platform/qt/x11/X11HotKey.h"

#include <xcb/xcb_keysyms.h>
#include <X11/keysym.h>

namespace velamira::x11test {
namespace {

bool Type(const std::string& keys) { return TestServer().Run({"xdotool", "key", keys}).has_value(); }

// Another client of the same server, on a connection of its own.
class OtherClient {
 public:
  OtherClient() : connection_(xcb_connect(TestServer().Display().c_str(), &screen_)) {}
  ~OtherClient() { xcb_disconnect(connection_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool Connected() const { return xcb_connection_has_error(connection_) == 0; }
  TX11Display Display() const { return TX11Display{connection_, screen_}; }

  // Grabs CTRL+F12 with exactly `extraModifiers` besides Control, as a
  // program that knows nothing of lock keys would; whether the server
  // allowed it.
  bool GrabControlF12(std::uint16_t extraModifiers) {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(connection_),
                                                                                 &xcb_key_symbols_free);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), XK_F12);
    if (codes == nullptr) return false;
    const xcb_keycode_t keycode = codes[0];
    std::free(codes);
    const xcb_window_t root = ScreenOf(Display())->root;
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_grab_key_checked(connection_, 0, root, XCB_MOD_MASK_CONTROL | extraModifiers, keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  }

 private:
  int screen_ = 0;
  xcb_connection_t* connection_;
};

class HotKey : public ::testing::Test {
 protected:
  // Waits for the callback to have run `count` times in all.
  bool PressesReach(int count) {
    return ProcessEventsUntil([&] { return presses_ >= count; }, std::chrono::seconds(10));
  }

  std::function<void()> Counter() {
    return [this] { ++presses_; };
  }

  TX11HotKey hotKey_{QtDisplay()};
  int presses_ = 0;
};

TEST_F(HotKey, ControlF12CallsBackWithAnyLockKeyOn) {
  ASSERT_TRUE(hotKey_.Register(Counter()));
  ASSERT_TRUE(Type("ctrl+F12"));
  ASSERT_TRUE(PressesReach(1));
  // Each lock key on, then off again; the press in between must arrive.
  const char* locks[] = {"Caps_Lock", "Num_Lock"};
  int expected = 1;
  for (const char* lock : locks) {
    SCOPED_TRACE(lock);
    ASSERT_TRUE(Type(lock));
    const bool typed = Type("ctrl+F12");
    ASSERT_TRUE(Type(lock));
    ASSERT_TRUE(typed);
    ASSERT_TRUE(PressesReach(++expected));
  }
  // Both on at once.
  ASSERT_TRUE(Type("Caps_Lock"));
  ASSERT_TRUE(Type("Num_Lock"));
  const bool typed = Type("ctrl+F12");
  ASSERT_TRUE(Type("Num_Lock"));
  ASSERT_TRUE(Type("Caps_Lock"));
  ASSERT_TRUE(typed);
  EXPECT_TRUE(PressesReach(++expected));
}

// A window of our own with the keyboard focus: CTRL+F12 is still the
// hot-key, while other combinations with F12 reach the window as usual.
class KeyWindow : public QWidget {
 public:
  std::vector<QKeyCombination> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->keyCombination()); }
};

TEST_F(HotKey, TakesControlF12FromOurOwnFocusedWindowButNoOtherKeys) {
  KeyWindow window;
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
  ASSERT_TRUE(TestServer().Run({"xdotool", "windowactivate", "--sync", std::to_string(window.winId())}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return window.isActiveWindow(); }));
  ASSERT_TRUE(hotKey_.Register(Counter()));

  ASSERT_TRUE(Type("ctrl+shift+F12"));
  ASSERT_TRUE(Type("ctrl+F12"));
  ASSERT_TRUE(Type("F12"));
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return std::count(window.keys.begin(), window.keys.end(), QKeyCombination(Qt::Key_F12)) > 0;
  }));
  // The events come in order: by the time plain F12 reached the window, the
  // two before it were handled, and the hot-key's queued callback ran.
  QApplication::processEvents();
  EXPECT_EQ(presses_, 1);
  const QKeyCombination shifted(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F12);
  EXPECT_EQ(std::count(window.keys.begin(), window.keys.end(), shifted), 1);
  EXPECT_EQ(std::count(window.keys.begin(), window.keys.end(), QKeyCombination(Qt::ControlModifier, Qt::Key_F12)),
            0);
}

TEST_F(HotKey, FailsWhileAnotherClientHoldsTheKey) {
  OtherClient other;
  ASSERT_TRUE(other.Connected());
  TX11HotKey otherHotKey(other.Display());
  ASSERT_TRUE(otherHotKey.Register([] {}));
  EXPECT_FALSE(hotKey_.Register(Counter()));
  // Once the other program lets go, the key is ours.
  otherHotKey.Unregister();
  EXPECT_TRUE(hotKey_.Register(Counter()));
  ASSERT_TRUE(Type("ctrl+F12"));
  EXPECT_TRUE(PressesReach(1));
}

TEST_F(HotKey, AFailedRegistrationLeavesNoGrabBehind) {
  // The other client holds only CTRL+CapsLock+F12: we get the plain
  // combination before failing on that one, and must give it back.
  OtherClient other;
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(other.GrabControlF12(XCB_MOD_MASK_LOCK));
  EXPECT_FALSE(hotKey_.Register(Counter()));
  OtherClient third;
  ASSERT_TRUE(third.Connected());
  EXPECT_TRUE(third.GrabControlF12(0));
}

TEST_F(HotKey, UnregisteringReleasesTheKey) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TX11HotKey>&)> release;
  } ways[] = {
      {"Unregister", [](std::unique_ptr<TX11HotKey>& key) { key->Unregister(); }},
      {"destructor", [](std::unique_ptr<TX11HotKey>& key) { key.reset(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto key = std::make_unique<TX11HotKey>(QtDisplay());
    ASSERT_TRUE(key->Register([] {}));
    OtherClient other;
    ASSERT_TRUE(other.Connected());
    TX11HotKey otherHotKey(other.Display());
    EXPECT_FALSE(otherHotKey.Register([] {}));
    way.release(key);
    EXPECT_TRUE(otherHotKey.Register([] {}));
  }
}

TEST_F(HotKey, TheCallbackMayUnregister) {
  ASSERT_TRUE(hotKey_.Register([this] {
    ++presses_;
    hotKey_.Unregister();
  }));
  ASSERT_TRUE(Type("ctrl+F12"));
  ASSERT_TRUE(PressesReach(1));
  OtherClient other;
  ASSERT_TRUE(other.Connected());
  EXPECT_TRUE(other.GrabControlF12(0));
}

TEST_F(HotKey, RegisteringAgainReplacesTheCallback) {
  int first = 0;
  ASSERT_TRUE(hotKey_.Register([&first] { ++first; }));
  ASSERT_TRUE(hotKey_.Register(Counter()));
  ASSERT_TRUE(Type("ctrl+F12"));
  ASSERT_TRUE(PressesReach(1));
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace velamira::x11test
