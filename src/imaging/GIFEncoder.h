#pragma once
// The GIF image-data encoder, in three layers that each can be tested alone:
// the LZW dictionary (THashTable), the variable-width code packer
// (TGIFEncoder / TLZWEncoder) and the 255-byte sub-block writer (TGIFWriter).

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Stream.h"

namespace velamira {

// A stream that refuses every operation; the sub-block writer replaces Write.
class TGIFStream : public TStream {
 public:
  void Write(const void* data, std::size_t count) override;
};

// Packs the bytes written to it into data sub-blocks: a length byte, then 1 to
// 255 data bytes. Every full block goes to the target in one write.
class TGIFWriter final : public TGIFStream {
 public:
  explicit TGIFWriter(TStream& target) : target_(target) {}
  // Flushes a partial block; a failure there is dropped, since a destructor
  // cannot report it. Call Flush() first to have it raised.
  ~TGIFWriter() override;
  TGIFWriter(const TGIFWriter&) = delete;
  TGIFWriter& operator=(const TGIFWriter&) = delete;

  void Write(const void* data, std::size_t count) override;
  void PutByte(std::uint8_t value) {
    dirty_ = true;
    buffer_[fill_++] = value;
    if (fill_ == kBlockSize) Flush();
  }
  void Flush();

  static constexpr int kBlockSize = 256;  // the length byte and up to 255 data bytes

 private:
  TStream& target_;
  std::array<std::uint8_t, kBlockSize> buffer_{};
  int fill_ = 1;  // bytes in use, the length byte included
  bool dirty_ = false;
};

// The LZW dictionary: (prefix code, pixel) -> code, for the 12-bit codes of
// one frame. The key is prefix code * 256 + pixel (at most 20 bits).
//
// Laid out for the encoder's inner loop, which does one look-up per pixel:
//   codeOfKey  2^20 x 16 bits, indexed by the key: the code last stored for
//              it, in any generation (2 MiB, allocated once per frame)
//   stamp      4096 x 32 bits, indexed by the code:
//
//              31          20 19                   0
//              +------------+---------------------+
//              | generation | key that owns code  |
//              +------------+---------------------+
//
// A look-up trusts codeOfKey only when the code's stamp names this key in the
// current generation, so clearing is a new generation, not a fill.
class THashTable {
 public:
  static constexpr int kKeyBits = 20;
  static constexpr int kMaxCodes = 4096;

  THashTable();
  void Clear();
  void Insert(std::uint32_t key, int code) {
    codeOfKey_[key] = static_cast<std::uint16_t>(code);
    stamp_[static_cast<std::size_t>(code)] = key | generation_;
  }
  // The code stored for `key`, or -1 when absent.
  int Lookup(std::uint32_t key) const {
    const std::uint16_t code = codeOfKey_[key];
    return stamp_[code] == (key | generation_) ? code : -1;
  }

 private:
  struct FreeDeleter {
    void operator()(std::uint16_t* p) const;
  };
  std::unique_ptr<std::uint16_t[], FreeDeleter> codeOfKey_;
  std::array<std::uint32_t, kMaxCodes> stamp_;
  std::uint32_t generation_ = 0;  // already shifted into bits 20..31
};

// What every encoder shares: the code packer and the run's parameters.
class TGIFEncoder {
 public:
  virtual ~TGIFEncoder() = default;

  // Writes the complete image data of one frame: the LZW minimum code size,
  // the data sub-blocks and the 0x00 block terminator. A pixel index not below
  // `colorCount` raises GIFException "Color not in color table"; the codes
  // produced so far still reach the stream, but no terminator does.
  void Compress(TStream& stream, int bits, int colorCount, const std::uint8_t* pixels, bool interlace, int height,
                int width);

 protected:
  virtual void EncodePixels() = 0;
  void OutputCode(int code) {
    if (pendingBits_ > 0) {
      accumulator_ = (static_cast<std::uint32_t>(code) << pendingBits_) |
                     (accumulator_ & ((1u << pendingBits_) - 1));
    } else {
      accumulator_ = static_cast<std::uint32_t>(code);
    }
    pendingBits_ += codeWidth_;
    while (pendingBits_ >= 8) {
      writer_->PutByte(static_cast<std::uint8_t>(accumulator_));
      accumulator_ >>= 8;
      pendingBits_ -= 8;
    }
    if (code == endCode_) {
      while (pendingBits_ > 0) {
        writer_->PutByte(static_cast<std::uint8_t>(accumulator_));
        accumulator_ >>= 8;
        pendingBits_ -= 8;
      }
    }
    UpdateWidth();
  }
  virtual void UpdateWidth() = 0;
  [[noreturn]] static void ColorNotInTable();

  // Rows in the order they are encoded (interlaced or not).
  const std::uint8_t* RowPointer(int encodedRow) const;

  int colorCount_ = 0;
  int minCodeSize_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool interlace_ = false;
  const std::uint8_t* pixels_ = nullptr;
  TGIFWriter* writer_ = nullptr;
  std::uint32_t accumulator_ = 0;
  int pendingBits_ = 0;
  bool clearPending_ = false;
  int codeWidth_ = 0;
  int initialCodeWidth_ = 0;
  int widthLimit_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;
};

class TLZWEncoder final : public TGIFEncoder {
 protected:
  void EncodePixels() override;
  void UpdateWidth() override;

 private:
  void ClearTable();

  int prefixCode_ = 0;
  int nextCode_ = 0;
  THashTable* dictionary_ = nullptr;
};

}  // namespace velamira
