#pragma once
// TBitmap: a raster in one of a few pixel formats, stored the way a
// device-independent bitmap is (rows bottom-up, each padded to 4 bytes), so
// that saving and loading BMP data is a header plus one block of bytes.
// Copies share their pixels until one side changes them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"

namespace velamira {

enum class TPixelFormat {
  pfDevice,  // the display's own format: 32 bits, bytes blue, green, red, unused
  pf1bit,
  pf4bit,
  pf8bit,    // one byte per pixel, an index into the colour table
  pf15bit,
  pf16bit,
  pf24bit,   // bytes blue, green, red
  pf32bit,   // bytes blue, green, red, unused
  pfCustom,
};

// Bits per pixel of the formats a TBitmap can hold; 0 for the others.
int BitsPerPixelOf(TPixelFormat format);

class TBitmap final : public TGraphic {
 public:
  TBitmap();
  TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pfDevice);

  const char* ClassName() const override { return "TBitmap"; }
  int Width() const override;
  int Height() const override;
  bool Empty() const override { return Width() == 0 || Height() == 0; }

  // Resizes to `width` x `height`, all pixels zero. Throws EInvalidGraphic for
  // negative sizes and EOutOfMemory when the pixels cannot be allocated.
  void SetSize(int width, int height);

  TPixelFormat PixelFormat() const;
  // Converts the pixels in place. Supported: between the 32-bit formats, 24
  // bits and (as a source only) 8 bits. Anything else raises EInvalidGraphic.
  void SetPixelFormat(TPixelFormat format);
  int BitsPerPixel() const;
  std::size_t RowStride() const;

  // Row 0 is the top row. Out-of-range rows raise EInvalidGraphicOperation.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;

  // The colour table of an 8-bit bitmap (GetDIBColorTable).
  const std::vector<TRGBQuad>& ColorTable() const;
  void SetColorTable(std::vector<TRGBQuad> table, int importantColors = 0);
  int ImportantColors() const;

  // The BMP file: a 0-byte file when the bitmap has no pixels.
  void SaveToStream(TStream& stream) override;

  // Loads a packed device-independent bitmap behind its 14-byte file header
  // (a BMP file image) of 8, 24 or 32 bits per pixel, uncompressed. Anything
  // else raises EInvalidGraphic and leaves the bitmap as it was.
  void LoadFromMemory(const std::uint8_t* data, std::size_t size);
  // The same, taking over the block when its rows can stay where they are.
  void LoadFromMemory(TPixelMemory&& packed);

  void Assign(TGraphic* source) override;

  // A bitmap over pixels that are already in memory, top row first (as a
  // display server delivers them), so that a screen copy needs no second
  // pass. Rows are `RowStride()` apart as for any bitmap of that format.
  // Throws EInvalidGraphic when the memory cannot hold them.
  static TBitmap FromTopDownPixels(int width, int height, TPixelFormat format, TPixelMemory&& pixels);

  // A copy that shares nothing with this bitmap.
  TBitmap Clone() const;

 private:
  struct Image;
  void Detach();

  std::shared_ptr<Image> image_;
};

}  // namespace velamira
