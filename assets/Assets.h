#pragma once
// The program's pictures and sounds, compiled into velamira_assets as Qt
// resources. A static library's resources are only registered when something
// asks for them, so call velamiraInitAssets() once, after the QApplication
// exists and before the first use of any path below.

// Registers the resources; further calls do nothing.
void velamiraInitAssets();

namespace velamira::assets {

// The camera shutter, played after every capture: 16-bit stereo PCM WAVE.
inline constexpr const char* kCameraSound = ":/sounds/camara.wav";

// The program icon: a frame with a see-through middle.
inline constexpr const char* kProgramIcon = ":/icons/velamira.svg";
// A vertical blue gradient, darker at the top; drawn stretched to any size.
inline constexpr const char* kHeaderBanner = ":/icons/banner.svg";
// A globe with a green upload badge, 48 x 48, for white backgrounds.
inline constexpr const char* kUploadGlobe = ":/icons/globo_subir.svg";

// Main window tool bar: white line drawings, 32 x 32.
inline constexpr const char* kToolCapture = ":/icons/toolbar/capturar.svg";
inline constexpr const char* kToolRecord = ":/icons/toolbar/grabar.svg";
inline constexpr const char* kToolStopRecording = ":/icons/toolbar/detener.svg";
inline constexpr const char* kToolFullScreen = ":/icons/toolbar/pantalla.svg";
inline constexpr const char* kToolActiveWindow = ":/icons/toolbar/ventana.svg";
inline constexpr const char* kToolFrame = ":/icons/toolbar/marco.svg";
inline constexpr const char* kToolOpenFolder = ":/icons/toolbar/carpeta.svg";
inline constexpr const char* kToolOptions = ":/icons/toolbar/opciones.svg";

// Post-capture dialog: white line drawings on blue tiles, 46 x 47.
inline constexpr const char* kTileView = ":/icons/postcapture/ver.svg";
inline constexpr const char* kTileOpenFolder = ":/icons/postcapture/abrir_carpeta.svg";
inline constexpr const char* kTileUpload = ":/icons/postcapture/subir.svg";
inline constexpr const char* kTileDelete = ":/icons/postcapture/eliminar.svg";

// Share tiles, 32 x 32.
inline constexpr const char* kShareFacebook = ":/icons/share/facebook.svg";
inline constexpr const char* kShareGoogle = ":/icons/share/googleplus.svg";
inline constexpr const char* kShareTwitter = ":/icons/share/twitter.svg";
inline constexpr const char* kSharePinterest = ":/icons/share/pinterest.svg";
inline constexpr const char* kShareLinkedIn = ":/icons/share/linkedin.svg";

// Every picture above, for checks that walk them all.
inline constexpr const char* kAllPictures[] = {
    kProgramIcon, kHeaderBanner,   kUploadGlobe, kToolCapture,  kToolFullScreen, kToolActiveWindow,
    kToolFrame,   kToolOpenFolder, kToolOptions, kTileView,     kTileOpenFolder, kTileUpload,
    kTileDelete,  kShareFacebook,  kShareGoogle, kShareTwitter, kSharePinterest, kShareLinkedIn,
    kToolRecord,  kToolStopRecording,
};

}  // namespace velamira::assets
