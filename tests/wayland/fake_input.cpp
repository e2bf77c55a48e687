// Presses keys and moves the pointer in a KWin session through KWin's
// fake-input protocol, for the KDE session test: the session has no keyboard
// or pointer of its own, and KWin offers no virtual-keyboard protocol.
//
//   velamira-test-fake-input keys CODE...   press CODEs in order (Linux key
//                                           codes), release them in reverse
//   velamira-test-fake-input pointer X Y    move the pointer to X,Y (logical)
//
// KWin offers the protocol only to programs whose desktop file lists it in
// X-KDE-Wayland-Interfaces. Exits 2 when it is not offered, 1 on other faults.

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"

namespace {

struct TGlobals {
  org_kde_kwin_fake_input* FakeInput = nullptr;
  uint32_t Version = 0;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* globals = static_cast<TGlobals*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    globals->Version = version < 4 ? version : 4;
    globals->FakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, globals->Version));
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemove};

bool ParseNumber(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0';
}

int Usage() {
  std::fprintf(stderr, "usage: velamira-test-fake-input keys CODE... | pointer X Y\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::vector<long> numbers;
  for (int i = 2; i < argc; ++i) {
    long value = 0;
    if (!ParseNumber(argv[i], value) || value < 0) return Usage();
    numbers.push_back(value);
  }
  if ((command != "keys" && command != "pointer") || (command == "pointer" && numbers.size() != 2)) return Usage();

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "velamira-test-fake-input: no Wayland display\n");
    return 1;
  }
  TGlobals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &RegistryListener, &globals);
  wl_display_roundtrip(display);
  if (globals.FakeInput == nullptr) {
    std::fprintf(stderr, "velamira-test-fake-input: the compositor does not offer org_kde_kwin_fake_input to this program\n");
    return 2;
  }
  const uint32_t needed = command == "keys" ? ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION
                                            : ORG_KDE_KWIN_FAKE_INPUT_POINTER_MOTION_ABSOLUTE_SINCE_VERSION;
  if (globals.Version < needed) {
    std::fprintf(stderr, "velamira-test-fake-input: org_kde_kwin_fake_input version %u lacks '%s'\n", globals.Version,
                 command.c_str());
    return 2;
  }
  // KWin drops the events of a client that has not introduced itself.
  org_kde_kwin_fake_input_authenticate(globals.FakeInput, "velamira-test-fake-input", "Velamira's session tests");
  if (command == "keys") {
    for (long code : numbers) {
      org_kde_kwin_fake_input_keyboard_key(globals.FakeInput, static_cast<uint32_t>(code), WL_KEYBOARD_KEY_STATE_PRESSED);
    }
    for (auto code = numbers.rbegin(); code != numbers.rend(); ++code) {
      org_kde_kwin_fake_input_keyboard_key(globals.FakeInput, static_cast<uint32_t>(*code), WL_KEYBOARD_KEY_STATE_RELEASED);
    }
  } else {
    org_kde_kwin_fake_input_pointer_motion_absolute(globals.FakeInput, wl_fixed_from_int(static_cast<int>(numbers[0])),
                                                    wl_fixed_from_int(static_cast<int>(numbers[1])));
  }
  // The events are handled once the compositor answers after them.
  const bool delivered = wl_display_roundtrip(display) >= 0;
  org_kde_kwin_fake_input_destroy(globals.FakeInput);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!delivered) {
    std::fprintf(stderr, "velamira-test-fake-input: the compositor closed the connection\n");
    return 1;
  }
  return 0;
}
