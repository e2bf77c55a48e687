#pragma once
// Reading the screenshot file a desktop portal writes: a PNG of the whole
// screen, decoded on every capture, so its speed is part of every capture's.
// The PNGs screenshot tools write (8 bits per channel, colour with or without
// alpha, not interlaced) are inflated by libdeflate and unfiltered here,
// several times faster than a general decoder; any other file goes to Qt's.

#include <QImage>
#include <QString>

#include <optional>
#include <string_view>

namespace velamira {

// The picture in `path`, in 32-bit RGB for the common PNGs above; null when
// it cannot be read.
QImage ReadScreenshotFile(const QString& path);

// The common PNGs only: none for anything else, damaged files included.
std::optional<QImage> DecodeSimplePng(std::string_view bytes);

}  // namespace velamira
