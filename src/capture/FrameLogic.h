#pragma once
// The main window's geometry and captions as plain values: where the
// transparent hole is, what the window region is made of, which title goes
// with which mode, and the output format codes. The Qt window turns these
// into QRegion and widget state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureState.h"
#include "imaging/CaptureWriter.h"
#include "platform/Geometry.h"

namespace velamira {

// The hole of a window of outer size `width` x `height`, relative to its
// outer top-left corner. A window too small for the margins gets an empty
// hole rather than one of negative size.
TRect HoleRect(int width, int height);

// The hole of a window of outer size `width` x `height` in interface units,
// in the device pixels of a display that draws `ratio` of them per unit,
// relative to the native window's origin. It is cut where the window system
// cuts the window's shape: each edge of the frame's parts scaled and rounded
// on its own, so a fractional ratio can give a hole one pixel narrower or
// wider than its size times the ratio.
TRect DeviceHoleRect(int width, int height, double ratio);

inline constexpr char kPlainTitle[] = "Velamira";

// "Velamira (451px x 282px captura con marco transparente)": the hole size.
std::string FrameTitle(int width, int height);
// The same title for a hole of `holeWidth` x `holeHeight` pixels.
std::string FrameTitleForHole(int holeWidth, int holeHeight);
std::string ActiveWindowTitle();
std::string FullScreenTitle();
// The title when `mode` is chosen.
std::string ModeTitle(TCaptureMode mode, int width, int height);
// The title after the window was resized: the hole size in frame mode, the
// bare name otherwise.
std::string TitleAfterResize(TCaptureMode mode, int width, int height);

// The window region in frame mode: the whole window less the hole, as
// disjoint rectangles with nothing empty among them.
std::vector<TRect> FrameRegion(int width, int height);
// The region that leaves only the title strip (x 4..width-4, y 4..64),
// clipped to the window; empty when nothing of it is left.
std::vector<TRect> TitleStripRegion(int width, int height);

// The code stored in the settings: "JPG", "GIF", "BMP", "PNG", "CLI".
const char* FormatCode(TOutputFormat format);
// The format of a stored code, exactly as written; none for anything else
// ("jpg" included).
std::optional<TOutputFormat> FormatFromCode(std::string_view code);
// The format button's caption: "JPG", "GIF", "BMP", "PNG", "PP".
const char* FormatCaption(TOutputFormat format);
// ".jpg", ".gif", ".bmp", ".png"; empty for the clipboard.
const char* FormatExtension(TOutputFormat format);
// The image extension that Pinterest's share address names: "jpg" for JPG,
// "png" for PNG and "gif" for everything else, BMP and the clipboard
// included (neither is ever uploaded).
const char* PinterestExtension(TOutputFormat format);
// The file format to write; none for the clipboard.
std::optional<TCaptureFormat> CaptureFormatOf(TOutputFormat format);

}  // namespace velamira
