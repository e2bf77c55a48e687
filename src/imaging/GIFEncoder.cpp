/*
 * Turns the pixel indexes of one frame into GIF image data: a code-size byte, LZW codes packed
 * into sub-blocks, and a closing zero byte. Compress derives the clear code, end code and first
 * code width; EncodePixels then lengthens a prefix while the dictionary knows it and sends a code
 * when it does not. OutputCode calls UpdateWidth after packing a code, so the width changes where
 * a decoder expects it. TGIFWriter buffers the bytes and must be flushed before the closing zero
 * goes straight to the stream.
 */
#include "imaging/GIFEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/GIFImage.h"

namespace velamira {

namespace {
constexpr int kMaxCode = 4095;  // never assigned: a clear code is sent instead
}

void TGIFStream::Write(const void*, std::size_t) { throw GIFException("Invalid stream operation"); }

TGIFWriter::~TGIFWriter() {
  try {
    Flush();
  } catch (...) {
  }
}

void TGIFWriter::Write(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    dirty_ = true;
    const std::size_t room = static_cast<std::size_t>(kBlockSize - fill_);
    const std::size_t chunk = std::min(room, count);
    std::memcpy(buffer_.data() + fill_, bytes, chunk);
    fill_ += static_cast<int>(chunk);
    bytes += chunk;
    count -= chunk;
    if (fill_ == kBlockSize) Flush();
  }
}

void TGIFWriter::Flush() {
  if (!dirty_) return;
  buffer_[0] = static_cast<std::uint8_t>(fill_ - 1);
  const int size = fill_;
  // Reset before the write: if the target throws, the Flush in the destructor finds nothing dirty
  // and does not send the block again.
  fill_ = 1;
  dirty_ = false;
  target_.Write(buffer_.data(), static_cast<std::size_t>(size));
}

namespace {
// No stamp ever equals this: a key has at most 20 bits, and the 4096th
// generation is never used.
constexpr std::uint32_t kNoStamp = 0xFFFFFFFFu;
constexpr std::uint32_t kGenerationStep = 1u << THashTable::kKeyBits;
constexpr std::uint32_t kLastGeneration = 4094u << THashTable::kKeyBits;
}  // namespace

void THashTable::FreeDeleter::operator()(std::uint16_t* p) const { std::free(p); }

THashTable::THashTable() {
  // Lazily zeroed pages: only the parts of the key space a frame uses are
  // ever touched.
  auto* table = static_cast<std::uint16_t*>(std::calloc(std::size_t{1} << kKeyBits, sizeof(std::uint16_t)));
  if (!table) throw std::bad_alloc();
  codeOfKey_.reset(table);
  stamp_.fill(kNoStamp);
}

void THashTable::Clear() {
  // Stamps of generation 0 would match again once the count restarts, so they are wiped first.
  if (generation_ == kLastGeneration) {
    generation_ = 0;
    stamp_.fill(kNoStamp);
  } else {
    generation_ += kGenerationStep;
  }
}

void TGIFEncoder::ColorNotInTable() { throw GIFException("Color not in color table"); }

const std::uint8_t* TGIFEncoder::RowPointer(int encodedRow) const {
  int row = encodedRow;
  if (interlace_) {
    // Passes: every 8th row from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    int left = encodedRow;
    for (int pass = 0; pass < 4; ++pass) {
      // Rows in this pass, rounded up. With height 10 the passes hold 2, 1, 2 and 5 rows, so
      // encoded row 4 skips three and becomes 2 + 1 * 4 = row 6.
      const int rows = kStart[pass] < height_ ? (height_ - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
      if (left < rows) {
        row = kStart[pass] + left * kStep[pass];
        break;
      }
      left -= rows;
    }
  }
  return pixels_ + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
}

void TGIFEncoder::Compress(TStream& stream, int bits, int colorCount, const std::uint8_t* pixels, bool interlace,
                           int height, int width) {
  minCodeSize_ = bits < 2 ? 2 : bits;
  stream.WriteByte(static_cast<std::uint8_t>(minCodeSize_));
  colorCount_ = colorCount;
  width_ = width;
  height_ = height;
  interlace_ = interlace;
  pixels_ = pixels;
  initialCodeWidth_ = minCodeSize_ + 1;
  codeWidth_ = initialCodeWidth_;
  widthLimit_ = (1 << codeWidth_) - 1;
  clearCode_ = 1 << minCodeSize_;
  endCode_ = clearCode_ + 1;
  accumulator_ = 0;
  pendingBits_ = 0;
  clearPending_ = false;

  TGIFWriter writer(stream);
  writer_ = &writer;
  try {
    if (pixels && width > 0 && height > 0) EncodePixels();
    OutputCode(endCode_);
    writer.Flush();
  } catch (...) {
    writer_ = nullptr;
    throw;  // the writer's destructor still hands over the codes produced so far
  }
  writer_ = nullptr;
  stream.WriteByte(0);  // block terminator
}

void TLZWEncoder::UpdateWidth() {
  if (clearPending_) {
    codeWidth_ = initialCodeWidth_;
    widthLimit_ = (1 << codeWidth_) - 1;
    clearPending_ = false;
  } else if (nextCode_ > widthLimit_) {
    // The entry that follows the code just sent is not stored yet. With a minimum code size of 2,
    // the third code after a clear finds nextCode_ at 8, above 7, so the next code takes 4 bits.
    // At 12 bits the limit of 4096 is out of reach.
    ++codeWidth_;
    widthLimit_ = codeWidth_ == 12 ? 4096 : (1 << codeWidth_) - 1;
  }
}

void TLZWEncoder::ClearTable() {
  // Set before the output: the clear code itself still goes out at the old width, and UpdateWidth
  // then returns to the initial one.
  clearPending_ = true;
  OutputCode(clearCode_);
  dictionary_->Clear();
  nextCode_ = clearCode_ + 2;
}

void TLZWEncoder::EncodePixels() {
  THashTable dictionary;
  dictionary_ = &dictionary;
  ClearTable();

  const int colors = colorCount_;
  const std::uint8_t* row = RowPointer(0);
  prefixCode_ = row[0];
  if (prefixCode_ >= colors) ColorNotInTable();
  int prefix = prefixCode_;
  int x = 1;
  for (int y = 0; y < height_; ++y) {
    if (y > 0) {
      row = RowPointer(y);
      x = 0;
    }
    for (; x < width_; ++x) {
      const int pixel = row[x];
      if (pixel >= colors) {
        prefixCode_ = prefix;
        ColorNotInTable();
      }
      // Pixels 1, 1, 1 with minimum code size 2: key 257 is new, so code 1 goes out and 6 is
      // stored; the next look-up yields 6, sent after the loop.
      const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | static_cast<std::uint32_t>(pixel);
      const int code = dictionary.Lookup(key);
      if (code >= 0) {
        prefix = code;
        continue;
      }
      OutputCode(prefix);
      prefix = pixel;
      if (nextCode_ >= kMaxCode) {
        ClearTable();
      } else {
        dictionary.Insert(key, nextCode_);
        ++nextCode_;
      }
    }
  }
  prefixCode_ = prefix;
  OutputCode(prefix);
  dictionary_ = nullptr;
}

}  // namespace velamira
