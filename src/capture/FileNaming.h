#pragma once
// Capture file names: the pattern from the options dialog expanded for one
// capture. The result has no extension; the capture command adds it.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "capture/CapturePorts.h"

namespace velamira {

inline constexpr char kDefaultNamePattern[] = "%d-%m-%a %h.%m.%s %n";

// The formats offered by the pattern box's context menu, in menu order.
inline constexpr std::array<const char*, 5> kPresetNamePatterns = {
    "%d-%m-%a %h.%m.%s (%titulo)",
    "%d-%m-%a %h.%m.%s %n",
    "%d-%m-%a %n",
    "%titulo - %n",
    "%n",
};

// The hint shown next to the pattern box.
inline constexpr char kNamePatternLegend[] =
    "%d = Dia\r\n"
    "%m = Mes\r\n"
    "%a = Año\r\n"
    "%h = Hora\r\n"
    "%m = Minuto\r\n"
    "%s = Segundo\r\n"
    "%titulo = Título de la ventana activa\r\n"
    "%n = Número de captura\r\n"
    "\r\n"
    "(Boton derecho para ver formatos predefinidos)";

// Expands `pattern` for a capture of the window titled `title` (UTF-8) that is
// capture number `counter`:
//   %d day, %m month, %a year, %h hour, %m minute (an %m right after %h),
//   %s second, %titulo the title, %n the counter;
// then every character that cannot or should not appear in a file name
// (/ \ : * ? " < > |, and the control characters NUL to 0x1F and DEL)
// becomes a blank. Numbers carry no leading zeros. Placeholders are lower
// case only; anything else stays as typed. Leading dots are dropped, so that
// no capture is a hidden file, and a name left empty or made of blanks and
// dots alone is replaced by the expansion of kDefaultNamePattern.
std::string generarNombreArchivo(const std::string& pattern, const std::string& title, int counter, IClock& clock);

// The same expansion, remembering where each byte came from, so that a name
// too long for the file system can be shortened in its text and not in its
// numbers.
struct TExpandedName {
  std::string text;
  // One entry per byte of `text`: 0 for the numbers (date, time, counter),
  // which are never cut, otherwise the same number for each byte of one
  // piece of text (one insertion of the title, one stretch of the pattern's
  // own text).
  std::vector<int> piece;
};
TExpandedName expandirNombreArchivo(const std::string& pattern, const std::string& title, int counter,
                                    IClock& clock);

// The longest file name, in bytes, that the usual Linux file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name for the `attempt`-th try at a free file name: `base` for the
// first, then base + " [2]", base + " [2] [3]" and so on, each collision
// adding its number to what came before. The result plus `extensionBytes`
// never passes kMaxFileNameBytes. When it would, the longest piece of text
// is shortened first, a character at a time from its end; the numbers and
// the newest suffix stay. Once the suffixes alone would leave less than a
// readable stretch of text, the oldest of them give way. Every attempt from
// the second on ends in its own " [attempt]", so no two attempts give the
// same name.
std::string nombreConSufijos(const TExpandedName& base, int attempt, std::size_t extensionBytes);

}  // namespace velamira
