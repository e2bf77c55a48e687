#pragma once
// What came of asking the desktop to bind the program's shortcut in the way
// that may open a window of its own (the portal's BindShortcuts: a
// confirmation on Plasma 6, System Settings' Shortcuts page on Plasma 5.27).
// Kept with the settings so that a desktop which opened a window and bound
// nothing is not asked again at every start.

#include "platform/Ports.h"

namespace velamira {

inline constexpr char kShortcutRequestName[] = "atajoPedido";

enum class TShortcutRequest {
  Never,    // never asked that way (or the stored value is unusable)
  Unbound,  // asked, and the desktop did not bind it: not to be asked again
  Bound,    // asked, and it bound it: asking again is how a new session gets it
};

// Reads the stored outcome; anything missing, unreadable or unknown is Never,
// so a damaged file costs at most one more question.
TShortcutRequest ReadShortcutRequest(ISettingsStore& store);
// Stores it; false when the settings could not be written (the desktop may
// then be asked once more at the next start).
bool WriteShortcutRequest(ISettingsStore& store, TShortcutRequest request);

}  // namespace velamira
