#pragma once
// Copies to the desktop clipboard (the CLIPBOARD selection, which pasting
// with CTRL+V reads). Qt serves the image to other programs in the formats
// they ask for (PNG, BMP...) for as long as the program runs.

#include "platform/Ports.h"

namespace velamira {

class TQtClipboard final : public IClipboard {
 public:
  // An empty raster leaves the clipboard as it is.
  void SetImage(const TBitmap& raster) override;
};

}  // namespace velamira
