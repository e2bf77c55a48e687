#pragma once
// Capture file names: the pattern from the options dialog expanded for one
// capture. The result has no extension; the capture command adds it.

#include <array>
#include <string>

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
// (/ \ : * ? " < > | and NUL) becomes a blank. Numbers carry no leading zeros.
// Placeholders are lower case only; anything else stays as typed.
std::string generarNombreArchivo(const std::string& pattern, const std::string& title, int counter, IClock& clock);

}  // namespace velamira
