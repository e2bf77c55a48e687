#pragma once
// Row access to bitmaps during colour reduction. A reader serves the rows of a
// bitmap converted (in place) to its pixel format; a writer builds an 8- or
// 24-bit device-independent bitmap in memory and, when released, loads it into
// its target bitmap.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Palette.h"
#include "platform/PixelMemory.h"

namespace velamira {

class TDIB {
 public:
  TDIB(TBitmap& bitmap, TPixelFormat format) : bitmap_(bitmap), format_(format) {}
  virtual ~TDIB() = default;
  TDIB(const TDIB&) = delete;
  TDIB& operator=(const TDIB&) = delete;

  // The address of pixel row `row`; row 0 is the top row.
  virtual std::uint8_t* ScanRow(int row) = 0;
  virtual const std::uint8_t* ScanRow(int row) const = 0;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }

 protected:
  TBitmap& bitmap_;
  TPixelFormat format_;
  int width_ = 0;
  int height_ = 0;
};

class TDIBReader final : public TDIB {
 public:
  // Converts `bitmap` itself to `format` when it is in another one.
  TDIBReader(TBitmap& bitmap, TPixelFormat format);
  std::uint8_t* ScanRow(int row) override { return bitmap_.ScanLine(row); }
  const std::uint8_t* ScanRow(int row) const override {
    return static_cast<const TBitmap&>(bitmap_).ScanLine(row);
  }
};

class TDIBWriter final : public TDIB {
 public:
  // `format` must be 8 or 24 bits; for 8 bits the palette fills the colour table.
  TDIBWriter(TBitmap& target, TPixelFormat format, int width, int height, const TPalette* palette);
  // Loads the built bitmap into the target. Errors there are dropped (a
  // destructor cannot report them); call Finish() to have them raised.
  ~TDIBWriter() override;

  std::uint8_t* ScanRow(int row) override;
  const std::uint8_t* ScanRow(int row) const override;

  // Packs header, colour table and pixels behind a bitmap file header and
  // loads that into the target bitmap. Does nothing when no row was asked for.
  void Finish();

 private:
  void Build() const;

  const TPalette* palette_;
  mutable TPixelMemory dib_;  // file header, info header, table, pixels
  mutable std::size_t pixelOffset_ = 0;
  mutable std::size_t stride_ = 0;
  bool finished_ = false;
};

}  // namespace velamira
