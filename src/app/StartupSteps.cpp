/*
 * Decides on and shows the messages a start may need. AskForDragFullWindows acts on the user's
 * answer at once. For Wayland, WaylandNoteReason first tells whether a note is due and why, and
 * ShowWaylandNoteOnce then shows it unless the stored mark says it was seen.
 */
#include "app/StartupSteps.h"

#include <exception>
#include <memory>

#include "dialogs/FormAyuda.h"

namespace velamira {

namespace {

// Stored once the Wayland note has been shown.
constexpr char kWaylandNoteShown[] = "avisoWayland";

}  // namespace

void AskForDragFullWindows(IDragFullWindows& option, IMessageBoxes& messages) {
  if (option.IsOn()) return;
  const TMsgResult answer = messages.Show(
      nullptr,
      "Velamira detectó que la opción de Windows \"Mostrar contenido de la ventana mientras se arrastra\" no "
      "está activada.\r\nVelamira es mucho más fácil de usar si activas esta opción. ¿Deseas activarla?",
      "Velamira", TMsgIcon::Warning, TMsgButtons::YesNo);
  if (answer == TMsgResult::Yes) option.SwitchOn();
}

std::optional<std::string> WaylandNoteReason(const IDesktopShortcut* shortcut) {
  // An empty string still means the note is due, just without a reason; only nullopt means no
  // note.
  if (!shortcut) return std::string();
  switch (shortcut->State()) {
    case IDesktopShortcut::TState::Unavailable:
      return std::string();
    case IDesktopShortcut::TState::Failed:
      return shortcut->Reason();
    default:
      return std::nullopt;
  }
}

void ShowWaylandNoteOnce(ISettingsStore& settings, IMessageBoxes& messages, const std::string& why) {
  // A mark that cannot be stored only means the note comes again next time;
  // the close reports settings that cannot be written.
  try {
    std::unique_ptr<ISettingsKey> key = settings.OpenKey();
    if (!key) return;
    bool shown = false;
    // A failed read has its own handler, so a missing mark leads to the note instead of ending the
    // function.
    try {
      shown = key->ReadBool(kWaylandNoteShown);
    } catch (const std::exception&) {
      shown = false;  // never stored
    }
    if (shown) return;
    const std::string text =
        why.empty() ? std::string(kWaylandHotKeyNote)
                    : "El escritorio no registró CTRL + F12 para Velamira: " + why + ".\n\n" + kWaylandHotKeyNote;
    messages.Show(nullptr, text, "Velamira", TMsgIcon::Information, TMsgButtons::Ok);
    // Written only after the message returns, so a note that could not be shown is not marked as
    // seen.
    key->WriteBool(kWaylandNoteShown, true);
    key->Close();
  } catch (const std::exception&) {
  }
}

}  // namespace velamira
