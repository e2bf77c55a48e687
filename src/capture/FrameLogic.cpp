/*
 * Splits a window of a given outer size into a border and a hole, and derives the captions, shape
 * rectangles and output format names from that. HoleRect is the base: the frame title, FrameRegion
 * and DeviceHoleRect start from its result, so a change to the margins reaches them together.
 * Format codes, captions and dotted extensions come from one table, searched in both directions.
 * Nothing here keeps state between calls.
 */
#include "capture/FrameLogic.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velamira {

namespace {

void addIfNotEmpty(std::vector<TRect>& rects, const TRect& rect) {
  if (!rect.Empty()) rects.push_back(rect);
}

struct TFormatNames {
  TOutputFormat format;
  const char* code;
  const char* caption;
  const char* extension;
};

// The first row doubles as the fallback of namesOf, so JPG has to stay on top. Codes must stay
// distinct, since FormatFromCode takes the first match.
constexpr TFormatNames kFormats[] = {
    {TOutputFormat::JPG, "JPG", "JPG", ".jpg"},
    {TOutputFormat::GIF, "GIF", "GIF", ".gif"},
    {TOutputFormat::BMP, "BMP", "BMP", ".bmp"},
    {TOutputFormat::PNG, "PNG", "PNG", ".png"},
    {TOutputFormat::Clipboard, "CLI", "PP", ""},
};

const TFormatNames& namesOf(TOutputFormat format) {
  for (const TFormatNames& names : kFormats) {
    if (names.format == format) return names;
  }
  return kFormats[0];
}

}  // namespace

// The left and top edges are settled first because the right and bottom ones may not fall below
// them. With a left margin of 4, a width of 3 gives left 3 and right 3, an empty hole still inside
// the window.
TRect HoleRect(int width, int height) {
  TRect hole;
  hole.left = std::min(TFrameMargins::left, std::max(width, 0));
  hole.top = std::min(TFrameMargins::top, std::max(height, 0));
  hole.right = std::max(hole.left, width - TFrameMargins::right);
  hole.bottom = std::max(hole.top, height - TFrameMargins::bottom);
  return hole;
}

TRect DeviceHoleRect(int width, int height, double ratio) {
  // Halves round up, as the window system rounds the shape's rectangles.
  auto device = [ratio](int units) { return static_cast<int>(std::floor(units * ratio + 0.5)); };
  const TRect hole = HoleRect(width, height);
  // A hole that is empty in one direction collapses to a point, losing its extent in the other
  // too. Code that measures one side must therefore pass a size that leaves the other side open,
  // as WindowSizeForDeviceHole does.
  if (hole.Empty()) return TRect{device(hole.left), device(hole.top), device(hole.left), device(hole.top)};
  // At a ratio of 1.5, edges at 4 and 107 land on 6 and 161 (160.5 rounded up): 155 pixels, where
  // 103 times 1.5 is 154.5.
  return TRect{device(hole.left), device(hole.top), device(hole.right), device(hole.bottom)};
}

std::string FrameTitle(int width, int height) {
  const TRect hole = HoleRect(width, height);
  return FrameTitleForHole(hole.Width(), hole.Height());
}

std::string FrameTitleForHole(int holeWidth, int holeHeight) {
  return "Velamira (" + std::to_string(holeWidth) + "px x " + std::to_string(holeHeight) +
         "px captura con marco transparente)";
}

std::string ActiveWindowTitle() { return "Velamira (captura ventana activa. CTRL+F12)"; }

std::string FullScreenTitle() { return "Velamira (captura pantalla completa)"; }

std::string ModeTitle(TCaptureMode mode, int width, int height) {
  switch (mode) {
    case TCaptureMode::Frame: return FrameTitle(width, height);
    case TCaptureMode::ActiveWindow: return ActiveWindowTitle();
    case TCaptureMode::FullScreen: return FullScreenTitle();
  }
  return kPlainTitle;
}

std::string TitleAfterResize(TCaptureMode mode, int width, int height) {
  return mode == TCaptureMode::Frame ? FrameTitle(width, height) : std::string(kPlainTitle);
}

std::vector<TRect> FrameRegion(int width, int height) {
  std::vector<TRect> rects;
  if (width <= 0 || height <= 0) return rects;
  const TRect hole = HoleRect(width, height);
  if (hole.Empty()) {
    rects.push_back({0, 0, width, height});
    return rects;
  }
  // The top and bottom strips span the full width, and the side strips run just between them, so
  // the corners are not counted twice.
  addIfNotEmpty(rects, {0, 0, width, hole.top});
  addIfNotEmpty(rects, {0, hole.top, hole.left, hole.bottom});
  addIfNotEmpty(rects, {hole.right, hole.top, width, hole.bottom});
  addIfNotEmpty(rects, {0, hole.bottom, width, height});
  return rects;
}

std::vector<TRect> TitleStripRegion(int width, int height) {
  std::vector<TRect> rects;
  // The left margin also serves as the distance from the top edge.
  TRect strip{TFrameMargins::left, TFrameMargins::left, width - TFrameMargins::right, TFrameMargins::top};
  strip.right = std::min(strip.right, width);
  strip.bottom = std::min(strip.bottom, height);
  addIfNotEmpty(rects, strip);
  return rects;
}

const char* FormatCode(TOutputFormat format) { return namesOf(format).code; }

std::optional<TOutputFormat> FormatFromCode(std::string_view code) {
  for (const TFormatNames& names : kFormats) {
    if (code == names.code) return names.format;
  }
  return std::nullopt;
}

const char* FormatCaption(TOutputFormat format) { return namesOf(format).caption; }

const char* FormatExtension(TOutputFormat format) { return namesOf(format).extension; }

// These names carry no dot, unlike those of FormatExtension.
const char* PinterestExtension(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::JPG: return "jpg";
    case TOutputFormat::PNG: return "png";
    default: return "gif";
  }
}

std::optional<TCaptureFormat> CaptureFormatOf(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::JPG: return TCaptureFormat::JPG;
    case TOutputFormat::GIF: return TCaptureFormat::GIF;
    case TOutputFormat::BMP: return TCaptureFormat::BMP;
    case TOutputFormat::PNG: return TCaptureFormat::PNG;
    case TOutputFormat::Clipboard: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velamira
