#pragma once
// The windows a start may open before the frame is left to the user: the
// question on dragging, and the Wayland note. What decides them lives here,
// apart from the frame window; the order they come in is the frame's.

#include <optional>
#include <string>

#include "platform/Ports.h"

namespace velamira {

// Offers to switch on "show window contents while dragging" when it is off.
void AskForDragFullWindows(IDragFullWindows& option, IMessageBoxes& messages);

// Whether the Wayland note is due now, given the desktop's shortcut (null:
// none was asked of it): the reason to give first, empty when there is none
// to give. None while the desktop is still at it or has bound the key.
std::optional<std::string> WaylandNoteReason(const IDesktopShortcut* shortcut);

// The note, once per user: the stored mark, or its absence, decides. `why`
// says first why the desktop did not bind the key, when it tried.
void ShowWaylandNoteOnce(ISettingsStore& settings, IMessageBoxes& messages, const std::string& why);

}  // namespace velamira
