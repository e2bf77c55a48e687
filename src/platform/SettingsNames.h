#pragma once
// Every value the program keeps in its settings file. Writing the file drops
// any other, so that a damaged or foreign file shrinks back to these instead
// of being carried along for ever: a new setting must be named here.

#include <array>
#include <string_view>

namespace velamira {

inline constexpr std::array<std::string_view, 15> kSettingNames{
    "top",         "left",         "width",       "height",     "carpetaCapturas",
    "UltimoFormato", "mostrarAyuda", "avisoWayland", "atajoPedido", "servicioWeb",
    // The recording's options and the desktop's permission to share the
    // screen (recording/RecordingOptions.h).
    "grabacionFormato", "grabacionImagenesGif", "grabacionImagenesMp4", "grabacionMinutos", "grabacionPermiso"};

}  // namespace velamira
