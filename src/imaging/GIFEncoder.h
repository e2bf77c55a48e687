#pragma once
// The GIF image-data encoder, in three layers that each can be tested alone:
// the LZW dictionary (THashTable), the variable-width code packer
// (TGIFEncoder / TLZWEncoder) and the 255-byte sub-block writer (TGIFWriter).

#include <array>
#include <cstdint>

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

// The LZW dictionary: (prefix code, pixel) -> code in 8009 open-addressed
// slots. A slot is one 32-bit word:
//
//   31                 12 11          0
//   +---------------------+------------+
//   | key (20 bits)       | code (12)  |   key = prefix code * 256 + pixel
//   +---------------------+------------+
//
// An empty slot is all ones; no real key has twenty one bits, since no prefix
// code reaches 4095.
class THashTable {
 public:
  static constexpr int kSize = 8009;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  THashTable() { Clear(); }
  void Clear();
  void Insert(std::uint32_t key, int code);
  // The code stored for `key`, or -1 when absent.
  int Lookup(std::uint32_t key) const {
    std::uint32_t slot = Hash(key);
    const std::uint32_t wanted = key << 12;
    for (;;) {
      const std::uint32_t entry = slots_[slot];
      if ((entry >> 12) == (kEmpty >> 12)) return -1;
      if ((entry & 0xFFFFF000u) == wanted) return static_cast<int>(entry & 0xFFFu);
      slot = Next(slot);
    }
  }

  static std::uint32_t Hash(std::uint32_t key) { return (key ^ (key >> 4)) % kSize; }
  // From slot h the probe goes to h - (kSize - h), wrapped; from 0 it steps to
  // kSize - 1. From any other slot this doubles the slot number modulo kSize.
  static std::uint32_t Next(std::uint32_t slot) {
    if (slot == 0) return kSize - 1;
    const int next = static_cast<int>(slot) - (kSize - static_cast<int>(slot));
    return static_cast<std::uint32_t>(next < 0 ? next + kSize : next);
  }

 private:
  std::array<std::uint32_t, kSize> slots_;
};
static_assert(sizeof(std::array<std::uint32_t, THashTable::kSize>) == 32036, "8009 slots of 32 bits");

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
