/*
 * Keeps the outcome of the shortcut request as one whole number in the settings. Each function
 * opens the key afresh and turns a missing key or a thrown std::exception into an ordinary result:
 * Never when reading, false when writing.
 */
#include "platform/ShortcutRecord.h"

#include <exception>
#include <memory>

namespace velamira {

namespace {

// As stored: plain numbers, like the program's other flags.
constexpr int kStoredUnbound = 1;
constexpr int kStoredBound = 2;

}  // namespace

TShortcutRequest ReadShortcutRequest(ISettingsStore& store) {
  try {
    if (!store.KeyExists()) return TShortcutRequest::Never;
    const std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return TShortcutRequest::Never;
    switch (key->ReadInteger(kShortcutRequestName)) {
      case kStoredUnbound:
        return TShortcutRequest::Unbound;
      case kStoredBound:
        return TShortcutRequest::Bound;
      default:
        // Zero, the number written for Never, lands here together with numbers that have no
        // meaning yet.
        return TShortcutRequest::Never;
    }
  } catch (const std::exception&) {
    return TShortcutRequest::Never;
  }
}

bool WriteShortcutRequest(ISettingsStore& store, TShortcutRequest request) {
  try {
    const std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return false;
    switch (request) {
      case TShortcutRequest::Never:
        key->WriteInteger(kShortcutRequestName, 0);
        break;
      case TShortcutRequest::Unbound:
        key->WriteInteger(kShortcutRequestName, kStoredUnbound);
        break;
      case TShortcutRequest::Bound:
        key->WriteInteger(kShortcutRequestName, kStoredBound);
        break;
    }
    // Closing can throw when the settings cannot be stored, as TQtSettingsKey does, so success is
    // reported only after it.
    key->Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velamira
