#pragma once
// JPEG output through libjpeg (version 62 API): baseline JFIF, standard
// tables scaled by the quality, floating-point DCT, compressed into memory.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Graphic.h"

namespace velamira {

// The largest width and height that JPEG files can hold, in pixels.
inline constexpr int kJpegMaxSide = 65500;

// Any error that libjpeg reports; the message carries the library's code.
class EJPEG : public EInvalidGraphic {
 public:
  explicit EJPEG(int code);
  int code() const { return code_; }

 protected:
  EJPEG(int code, const std::string& message) : EInvalidGraphic(message), code_(code) {}

 private:
  int code_;
};

// A bitmap wider or taller than kJpegMaxSide, refused before anything is
// compressed; its code is the library's own for an image too big.
class EJPEGTooLarge : public EJPEG {
 public:
  EJPEGTooLarge(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
};

class TJPEGImage final : public TGraphic {
 public:
  static constexpr int kDefaultQuality = 90;

  const char* ClassName() const override { return "TJPEGImage"; }
  int Width() const override { return bitmap_.Width(); }
  int Height() const override { return bitmap_.Height(); }
  bool Empty() const override { return bitmap_.Empty(); }

  // 1..100; other values raise EInvalidGraphic. Changing it drops bytes
  // compressed earlier.
  void SetCompressionQuality(int quality);
  int CompressionQuality() const { return quality_; }

  // Keeps the bitmap (its pixels are shared, not copied); nothing is
  // compressed yet.
  void Assign(TGraphic* source) override;

  // Compresses once, then writes the compressed bytes unchanged. A bitmap
  // without pixels gives no bytes at all; one larger than JPEG allows raises
  // EJPEGTooLarge before a byte is written.
  void SaveToStream(TStream& stream) override;

  void Compress();
  const std::vector<std::uint8_t>& Data() const { return data_; }

  bool grayscale = false;
  bool progressiveEncoding = false;

 private:
  TBitmap bitmap_;
  int quality_ = kDefaultQuality;
  std::vector<std::uint8_t> data_;
  bool compressed_ = false;
};

}  // namespace velamira
