#include "recording/GifClipWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "capture/SystemErrorText.h"
#include "imaging/ColorLookup.h"
#include "imaging/ColorQuantizer.h"
#include "imaging/GIFEncoder.h"
#include "platform/Errors.h"
#include "platform/Palette.h"
#include "platform/Stream.h"

namespace velamira {

namespace {

// Colours are held as 0x00RRGGBB: the source's fourth byte is padding whose
// value no source promises, so it never takes part in a comparison.
using TRgb = std::uint32_t;

constexpr int kMinDelay = 2;        // centiseconds; viewers play less as 10
constexpr int kMaxDelay = 65535;    // the field's 16 bits
constexpr int kMaxTableColors = 255;  // one entry of 256 stays for transparency
constexpr int kMaxDimension = 65535;

TRgb SourceColor(const std::uint8_t* p) {
  return static_cast<TRgb>(p[0]) | (static_cast<TRgb>(p[1]) << 8) | (static_cast<TRgb>(p[2]) << 16);
}
std::uint8_t RedOf(TRgb c) { return static_cast<std::uint8_t>(c >> 16); }
std::uint8_t GreenOf(TRgb c) { return static_cast<std::uint8_t>(c >> 8); }
std::uint8_t BlueOf(TRgb c) { return static_cast<std::uint8_t>(c); }

// Rounded to the nearest centisecond; every frame boundary goes through here
// once, from the real time, so the file's running total never drifts.
long long Centiseconds(std::chrono::microseconds t) { return (t.count() + 5000) / 10000; }

int BitsFor(int slots) {
  int bits = 1;
  while ((1 << bits) < slots) ++bits;
  return bits;
}

struct TColorTable {
  int count = 0;
  std::array<TRgb, 256> colors{};
  bool exact = false;  // holds every colour of the pixels it was made for
};

// A set of up to 255 colours with the entry each was given: open addressing
// at a quarter full at most, so a probe is nearly always one slot.
class TColorIndexMap {
 public:
  TColorIndexMap() { Clear(); }
  void Clear() { slots_.fill(kEmpty); size_ = 0; }
  int Size() const { return size_; }
  // The entry of `color`, or -1.
  int Find(TRgb color) const {
    for (std::uint32_t i = Hash(color);; i = (i + 1) & kMask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) return -1;
      if ((slot & 0xFFFFFFu) == color) return static_cast<int>(slot >> 24);
    }
  }
  // Adds `color` with the next entry number unless present; false once the
  // set would pass 255 colours (the colour is then not added).
  bool Add(TRgb color) {
    std::uint32_t i = Hash(color);
    for (;; i = (i + 1) & kMask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) break;
      if ((slot & 0xFFFFFFu) == color) return true;
    }
    if (size_ >= kMaxTableColors) return false;
    slots_[i] = color | (static_cast<std::uint32_t>(size_) << 24);
    ++size_;
    return true;
  }
  void FillTable(TColorTable& table) const {
    table.count = size_;
    for (std::uint32_t slot : slots_) {
      if (slot != kEmpty) table.colors[slot >> 24] = slot & 0xFFFFFFu;
    }
  }

 private:
  static constexpr std::uint32_t kSize = 1024;
  static constexpr std::uint32_t kMask = kSize - 1;
  // Entry 255 is never given, so this cannot be a real slot.
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static std::uint32_t Hash(TRgb color) { return (color * 0x9E3779B1u) >> 22; }
  std::array<std::uint32_t, kSize> slots_;
  int size_ = 0;
};

// The colours of a frame's changed pixels with how often each occurs: what
// the quantizer and the refinement work from, a few ten thousand entries
// instead of a few hundred thousand pixels.
class THistogram {
 public:
  struct TEntry {
    TRgb color;
    std::uint32_t count;
  };
  void Clear() {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), kEmpty);
  }
  void Add(TRgb color, std::uint32_t count) {
    if (entries_.size() * 2 >= slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(color) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({color, count});
        return;
      }
      if (entries_[slot].color == color) {
        entries_[slot].count += count;
        return;
      }
    }
  }
  const std::vector<TEntry>& Entries() const { return entries_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static std::size_t Hash(TRgb color) { return (color * 0x9E3779B1u) >> 8; }
  void Grow() {
    slots_.assign(std::max<std::size_t>(4096, slots_.size() * 2), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = Hash(entries_[e].color) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(e);
    }
  }
  std::vector<TEntry> entries_;
  std::vector<std::uint32_t> slots_;
};

// The nearest table entry by squared RGB distance, which is what PSNR
// measures. Entries are sorted by green; the search walks outwards from the
// colour's green and stops each way once the green difference alone is no
// better than the best so far. Answers are cached per colour in a
// direct-mapped table tagged with the table's generation, so changing tables
// costs nothing and a colour met again (most of a screen, frame after frame)
// is one load.
class TNearestColor {
 public:
  TNearestColor() : cache_(kCacheSize, 0) {}

  void SetTable(const TColorTable& table) {
    if (++generation_ == 0) {  // after 2^32 tables: start the tags afresh
      std::fill(cache_.begin(), cache_.end(), 0);
      generation_ = 1;
    }
    count_ = table.count;
    std::array<int, 256> order{};
    for (int i = 0; i < count_; ++i) order[static_cast<std::size_t>(i)] = i;
    std::sort(order.begin(), order.begin() + count_,
              [&](int a, int b) { return GreenOf(table.colors[static_cast<std::size_t>(a)]) <
                                         GreenOf(table.colors[static_cast<std::size_t>(b)]); });
    for (int i = 0; i < count_; ++i) {
      const TRgb c = table.colors[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
      entry_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(order[static_cast<std::size_t>(i)]);
      red_[static_cast<std::size_t>(i)] = RedOf(c);
      green_[static_cast<std::size_t>(i)] = GreenOf(c);
      blue_[static_cast<std::size_t>(i)] = BlueOf(c);
    }
    int position = 0;
    for (int g = 0; g < 256; ++g) {
      while (position < count_ && green_[static_cast<std::size_t>(position)] < g) ++position;
      firstAtGreen_[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(position);  // at most 255
    }
  }

  // Uncached, with the squared distance: for colours met once each.
  int Nearest(TRgb color, int& distance) const { return Search(color, distance); }

  int Map(TRgb color) {
    const std::uint64_t tag = (static_cast<std::uint64_t>(generation_) << 24) | color;
    std::uint64_t& slot = cache_[(color * 0x9E3779B1u) >> (32 - kCacheBits)];
    if ((slot >> 8) == tag) return static_cast<int>(slot & 0xFF);
    int distance;
    const int entry = Search(color, distance);
    slot = (tag << 8) | static_cast<std::uint64_t>(entry);
    return entry;
  }

 private:
  static constexpr int kCacheBits = 18;
  static constexpr std::size_t kCacheSize = std::size_t{1} << kCacheBits;

  int Search(TRgb color, int& distance) const {
    const int r = RedOf(color), g = GreenOf(color), b = BlueOf(color);
    int up = firstAtGreen_[static_cast<std::size_t>(g)];
    int down = up - 1;
    int best = INT_MAX;
    int bestEntry = 0;
    auto consider = [&](int i) {
      const int dr = red_[static_cast<std::size_t>(i)] - r;
      const int dg = green_[static_cast<std::size_t>(i)] - g;
      const int db = blue_[static_cast<std::size_t>(i)] - b;
      const int d = dr * dr + dg * dg + db * db;
      if (d < best) {
        best = d;
        bestEntry = entry_[static_cast<std::size_t>(i)];
      }
    };
    while (up < count_ || down >= 0) {
      if (up < count_) {
        const int dg = green_[static_cast<std::size_t>(up)] - g;
        if (dg * dg >= best) {
          up = count_;
        } else {
          consider(up++);
        }
      }
      if (down >= 0) {
        const int dg = g - green_[static_cast<std::size_t>(down)];
        if (dg * dg >= best) {
          down = -1;
        } else {
          consider(down--);
        }
      }
    }
    distance = best;
    return bestEntry;
  }

  std::vector<std::uint64_t> cache_;
  std::uint32_t generation_ = 0;
  int count_ = 0;
  std::array<std::uint8_t, 256> entry_{}, red_{}, green_{}, blue_{};
  std::array<std::uint8_t, 256> firstAtGreen_{};
};

// One table and the way its colours are found, kept together so that the
// global table's cache lives as long as the clip.
class TTableMapper {
 public:
  explicit TTableMapper(TGifColorMatch match) : match_(match) {}
  void SetTable(const TColorTable& table) {
    if (match_ == TGifColorMatch::Exact) {
      nearest_.SetTable(table);
      return;
    }
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(std::max(table.count, 1)));
    for (int i = 0; i < table.count; ++i) {
      const TRgb c = table.colors[static_cast<std::size_t>(i)];
      entries[static_cast<std::size_t>(i)] = {RedOf(c), GreenOf(c), BlueOf(c), 0};
    }
    cells_ = std::make_unique<TFastColorLookup>(TPalette(std::move(entries)));
  }
  int Map(TRgb color) {
    if (match_ == TGifColorMatch::Exact) return nearest_.Map(color);
    return cells_->MapIndex(RedOf(color), GreenOf(color), BlueOf(color));
  }

 private:
  TGifColorMatch match_;
  TNearestColor nearest_;
  std::unique_ptr<TFastColorLookup> cells_;
};

void PutWord(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutTable(std::vector<std::uint8_t>& out, const TColorTable& table, int bits) {
  for (int i = 0; i < (1 << bits); ++i) {
    const TRgb c = i < table.count ? table.colors[static_cast<std::size_t>(i)] : 0;
    out.push_back(RedOf(c));
    out.push_back(GreenOf(c));
    out.push_back(BlueOf(c));
  }
}

// A frame encoded but not yet in the file: its graphic control extension
// needs the delay, known only when the next frame starts.
struct TEncodedFrame {
  // Image descriptor, local table and image data, as they go to the file.
  std::vector<std::uint8_t> image;
  long long delay = 0;
  bool transparent = false;
  int transparentIndex = 0;
};

class TGifClipWriter final : public IClipWriter {
 public:
  TGifClipWriter(const std::string& path, int width, int height, const TGifClipOptions& options);
  void Add(const TFrame& frame) override;
  void Finish(std::chrono::microseconds end) override;
  const TGifClipStats& Stats() const { return stats_; }

 private:
  template <class F>
  void Guarded(F&& work);
  bool PendingDiffers(const TFrame& frame) const;
  void TakePending(const TFrame& frame);
  void EmitPending(long long delay);
  bool EncodePending(TEncodedFrame& out);
  const TColorTable& ChooseTable(int left, int top, int right, int bottom, bool& local);
  void CountChanged(int left, int top, int right, int bottom);
  double QuantizeCounted(TColorTable& table, int rounds, const TColorTable* seed = nullptr);
  void QuantizeOctree(TColorTable& table);
  double Refine(TColorTable& table, int rounds);
  double GlobalError();
  void WriteHeader();
  void WriteHeld();
  void WriteControl(int delay, bool transparent, int transparentIndex);

  std::unique_ptr<TFileStream> file_;
  int width_;
  int height_;
  TGifClipOptions options_;
  std::size_t pixelCount_;

  // The newest frame, not yet encoded: it is written only once the next one
  // shows it lasted 2 cs, so a frame replaced sooner costs nothing.
  std::vector<TRgb> pending_;
  bool hasPending_ = false;
  long long pendingStart_ = 0;  // centiseconds
  std::chrono::microseconds lastTime_{0};

  // What the file shows after the frames encoded so far, and the source
  // colour each shown colour stands for.
  std::vector<TRgb> shown_;
  std::vector<TRgb> shownSource_;
  bool anythingShown_ = false;

  TEncodedFrame held_;
  bool hasHeld_ = false;

  TColorTable global_;
  int globalBits_ = 1;
  TColorTable local_;
  TTableMapper globalMapper_;
  TTableMapper localMapper_;
  TColorIndexMap globalIndex_;
  TColorIndexMap frameColors_;
  THistogram histogram_;
  TNearestColor refiner_;
  double globalError_ = 0;  // per pixel, on the first frame
  TColorTable lossySeed_;
  std::vector<std::uint8_t> indices_;
  TLZWEncoder lzw_;

  TGifClipStats stats_;
  std::string failure_;  // the reason once a write failed; the clip is lost then
  bool finished_ = false;
};

TGifClipWriter::TGifClipWriter(const std::string& path, int width, int height, const TGifClipOptions& options)
    : width_(width),
      height_(height),
      options_(options),
      pixelCount_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      globalMapper_(options.match),
      localMapper_(options.match) {
  try {
    file_ = std::make_unique<TFileStream>(path);
    pending_.resize(pixelCount_);
    shown_.resize(pixelCount_);
    shownSource_.resize(pixelCount_);
  } catch (const EStreamError& e) {
    throw ERecordingFailed(SystemErrorText(e.SystemError() != 0 ? e.SystemError() : EIO));
  } catch (const std::bad_alloc&) {
    throw ERecordingFailed(SystemErrorText(ENOMEM));
  }
}

// A failed write leaves a file that cannot be completed: every later call
// repeats the reason, and the caller discards the file.
template <class F>
void TGifClipWriter::Guarded(F&& work) {
  if (!failure_.empty()) throw ERecordingFailed(failure_);
  try {
    work();
  } catch (const EStreamError& e) {
    failure_ = SystemErrorText(e.SystemError() != 0 ? e.SystemError() : EIO);
    throw ERecordingFailed(failure_);
  } catch (const std::bad_alloc&) {
    failure_ = SystemErrorText(ENOMEM);
    throw ERecordingFailed(failure_);
  }
}

void TGifClipWriter::Add(const TFrame& frame) {
  if (finished_) throw std::logic_error("GIF clip: a frame added after Finish");
  if (frame.width != width_ || frame.height != height_ || frame.stride < static_cast<std::size_t>(width_) * 4 ||
      frame.pixels.size() < frame.stride * static_cast<std::size_t>(height_ - 1) + static_cast<std::size_t>(width_) * 4) {
    throw std::invalid_argument("GIF clip: a frame of " + std::to_string(frame.width) + "x" +
                                std::to_string(frame.height) + " for a clip of " + std::to_string(width_) + "x" +
                                std::to_string(height_));
  }
  Guarded([&] {
    // Frames come in time order; a clock that stepped back must not make a
    // negative delay.
    lastTime_ = std::max(lastTime_, frame.time);
    const long long start = Centiseconds(lastTime_);
    if (!hasPending_) {
      // The clip starts with the recording: the first frame shows from 0.
      TakePending(frame);
      hasPending_ = true;
      pendingStart_ = 0;
      return;
    }
    if (!PendingDiffers(frame)) return;  // its time stays with the pending frame
    if (start - pendingStart_ >= kMinDelay) {
      EmitPending(start - pendingStart_);
      pendingStart_ = start;
    }
    // Otherwise the pending frame was on screen too briefly to be shown: the
    // new one replaces it and keeps its start.
    TakePending(frame);
  });
}

bool TGifClipWriter::PendingDiffers(const TFrame& frame) const {
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = frame.Row(y);
    const TRgb* old = pending_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    TRgb diff = 0;
    for (int x = 0; x < width_; ++x) diff |= SourceColor(src + 4 * x) ^ old[x];
    if (diff != 0) return true;
  }
  return false;
}

void TGifClipWriter::TakePending(const TFrame& frame) {
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = frame.Row(y);
    TRgb* out = pending_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    for (int x = 0; x < width_; ++x) out[x] = SourceColor(src + 4 * x);
  }
}

void TGifClipWriter::EmitPending(long long delay) {
  TEncodedFrame frame;
  frame.delay = delay;
  if (!EncodePending(frame)) {
    // Back to what is already shown: the frame before simply lasts longer.
    held_.delay += delay;
    return;
  }
  if (hasHeld_) WriteHeld();
  held_ = std::move(frame);
  hasHeld_ = true;
}

void TGifClipWriter::Finish(std::chrono::microseconds end) {
  if (finished_) throw std::logic_error("GIF clip: Finish called twice");
  Guarded([&] {
    if (!hasPending_) throw ERecordingFailed("No llegó ninguna imagen que grabar.");
    lastTime_ = std::max(lastTime_, end);
    const long long last = Centiseconds(lastTime_) - pendingStart_;
    if (last >= kMinDelay || !hasHeld_) {
      // A clip of a single frame shorter than 2 cs cannot keep its length.
      EmitPending(std::max<long long>(last, kMinDelay));
    } else if (held_.delay + last >= 2 * kMinDelay) {
      // The last picture is what the user stopped on: keep it, with its 2 cs
      // taken from the frame before.
      held_.delay += last - kMinDelay;
      EmitPending(kMinDelay);
    } else {
      held_.delay += last;
    }
    WriteHeld();
    hasHeld_ = false;
    file_->WriteByte(0x3B);  // trailer
    file_->Close();
    finished_ = true;
  });
}

// The bounding box of the source changes, the table, then the indices.
bool TGifClipWriter::EncodePending(TEncodedFrame& out) {
  int top = 0, bottom = height_ - 1, left = 0, right = width_ - 1;
  const bool first = !anythingShown_;
  if (!first) {
    top = height_;
    bottom = -1;
    left = width_;
    right = -1;
    for (int y = 0; y < height_; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
      const TRgb* now = pending_.data() + row;
      const TRgb* before = shownSource_.data() + row;
      if (std::memcmp(now, before, static_cast<std::size_t>(width_) * sizeof(TRgb)) == 0) continue;
      int l = 0;
      while (now[l] == before[l]) ++l;
      int r = width_ - 1;
      while (now[r] == before[r]) --r;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, l);
      right = std::max(right, r);
    }
    if (bottom < 0) return false;
  }

  bool local = false;
  const TColorTable& table = ChooseTable(left, top, right, bottom, local);
  TTableMapper& mapper = local ? localMapper_ : globalMapper_;
  if (local) mapper.SetTable(table);
  const int transparentIndex = table.count;

  const int w = right - left + 1;
  const int h = bottom - top + 1;
  indices_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  bool usedTransparent = false;
  std::uint8_t* index = indices_.data();
  for (int y = top; y <= bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    const TRgb* now = pending_.data() + row;
    TRgb* shown = shown_.data() + row;
    TRgb* source = shownSource_.data() + row;
    TRgb lastColor = 0xFFFFFFFFu;  // no colour: the first pixel always maps
    int lastEntry = 0;
    for (int x = left; x <= right; ++x) {
      const TRgb color = now[x];
      if (!first && color == source[x]) {
        *index++ = static_cast<std::uint8_t>(transparentIndex);
        usedTransparent = true;
        continue;
      }
      if (color != lastColor) {
        lastColor = color;
        lastEntry = mapper.Map(color);
      }
      const TRgb mapped = table.colors[static_cast<std::size_t>(lastEntry)];
      source[x] = color;
      if (!first && mapped == shown[x]) {
        // Changed at the source, but it maps to what the viewer already has.
        *index++ = static_cast<std::uint8_t>(transparentIndex);
        usedTransparent = true;
      } else {
        *index++ = static_cast<std::uint8_t>(lastEntry);
        shown[x] = mapped;
      }
    }
  }
  anythingShown_ = true;

  // The global table always has its transparent entry; a local one only
  // when the frame uses it, which may halve the table.
  const int slots = local ? table.count + (usedTransparent ? 1 : 0) : table.count + 1;
  const int bits = local ? BitsFor(slots) : globalBits_;
  std::vector<std::uint8_t>& image = out.image;
  image.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) / 2 + 1024);
  // Image descriptor: separator, left, top, width, height, then the packed
  // byte: local table flag (bit 7), interlace (6), sorted (5), table size
  // as bits - 1 (2..0).
  image.push_back(0x2C);
  PutWord(image, left);
  PutWord(image, top);
  PutWord(image, w);
  PutWord(image, h);
  image.push_back(local ? static_cast<std::uint8_t>(0x80 | (bits - 1)) : 0);
  if (local) PutTable(image, table, bits);
  TMemoryStream data;
  lzw_.Compress(data, bits, slots, indices_.data(), false, h, w);
  image.insert(image.end(), data.Bytes().begin(), data.Bytes().end());
  out.transparent = usedTransparent;
  out.transparentIndex = transparentIndex;

  ++stats_.framesWritten;
  if (local) ++stats_.localTables;
  if (local && table.exact) ++stats_.exactTables;
  stats_.pixelsWritten += static_cast<long long>(w) * h;
  return true;
}

const TColorTable& TGifClipWriter::ChooseTable(int left, int top, int right, int bottom, bool& local) {
  local = false;
  if (!anythingShown_) {
    // The first frame makes the global table: exact when it can be.
    frameColors_.Clear();
    bool fits = true;
    for (int y = top; y <= bottom && fits; ++y) {
      const TRgb* now = pending_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
      TRgb last = 0xFFFFFFFFu;
      for (int x = left; x <= right; ++x) {
        if (now[x] == last) continue;
        last = now[x];
        if (!frameColors_.Add(last)) {
          fits = false;
          break;
        }
      }
    }
    if (fits) {
      frameColors_.FillTable(global_);
      global_.exact = true;
    } else {
      // This table serves the whole clip: it gets more rounds.
      CountChanged(left, top, right, bottom);
      globalError_ = QuantizeCounted(global_, options_.globalRefineRounds);
      lossySeed_ = global_;
    }
    if (global_.exact) ++stats_.exactTables;
    globalIndex_.Clear();
    for (int i = 0; i < global_.count; ++i) globalIndex_.Add(global_.colors[static_cast<std::size_t>(i)]);
    globalBits_ = BitsFor(global_.count + 1);
    globalMapper_.SetTable(global_);
    WriteHeader();
    return global_;
  }
  if (options_.palette == TGifPalettePolicy::GlobalOnly) return global_;

  // Only the changed pixels need entries: the rest are transparent.
  const bool wantGlobal = options_.palette == TGifPalettePolicy::GlobalThenLocal;
  bool allInGlobal = wantGlobal;
  bool fits = true;
  frameColors_.Clear();
  for (int y = top; y <= bottom && (fits || allInGlobal); ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    const TRgb* now = pending_.data() + row;
    const TRgb* source = shownSource_.data() + row;
    TRgb last = 0xFFFFFFFFu;
    for (int x = left; x <= right; ++x) {
      const TRgb color = now[x];
      if (color == source[x] || color == last) continue;
      last = color;
      if (allInGlobal && globalIndex_.Find(color) < 0) allInGlobal = false;
      if (fits && !frameColors_.Add(color)) fits = false;
      if (!fits && !allInGlobal) break;
    }
  }
  if (allInGlobal) return global_;
  if (fits) {
    // Exact, and for a few colours a smaller code size than the global's.
    frameColors_.FillTable(local_);
    local_.exact = true;
    local = true;
    return local_;
  }
  // Too many colours for an exact table: the global one unless a table of
  // the frame's own is clearly closer (a scene that changed), since the
  // table costs 768 bytes and, fitted closer, more image data too. When the
  // global table does no worse here than on the first frame, the frame's
  // own is not even made.
  CountChanged(left, top, right, bottom);
  const double globalError = wantGlobal ? GlobalError() : 0.0;
  if (wantGlobal && globalError <= globalError_) return global_;
  const double localError =
      QuantizeCounted(local_, options_.refineRounds, options_.warmStart && lossySeed_.count > 0 ? &lossySeed_ : nullptr);
  if (wantGlobal && globalError <= options_.globalSlack * localError + 1.0) return global_;
  lossySeed_ = local_;
  local = true;
  return local_;
}

// The colours of the changed pixels of the rectangle (all of them for the
// first frame) into the histogram, a run of one colour at a time.
// The table for the counted colours: the octree's, then moved by a few rounds of Lloyd's
// refinement (each entry to the mean of the colours nearest to it). The
// octree folds by position in the tree, not by error, and leaves many
// entries off the centre of the colours they stand for; the refinement is
// worth 2 to 4 dB on screens with photos. Rounds stop early once one gains
// less than 1 %. Returns the mean squared error per
// pixel (over the three channels summed) the table gives.
void TGifClipWriter::CountChanged(int left, int top, int right, int bottom) {
  const bool first = !anythingShown_;
  histogram_.Clear();
  for (int y = top; y <= bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    const TRgb* now = pending_.data() + row;
    const TRgb* source = shownSource_.data() + row;
    int x = left;
    while (x <= right) {
      const TRgb color = now[x];
      if (!first && color == source[x]) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run <= right && now[x + run] == color && (first || now[x + run] != source[x + run])) ++run;
      histogram_.Add(color, static_cast<std::uint32_t>(run));
      x += run;
    }
  }
}

double TGifClipWriter::QuantizeCounted(TColorTable& table, int rounds, const TColorTable* seed) {
  if (seed) {
    table = *seed;
  } else {
    QuantizeOctree(table);
  }
  return Refine(table, rounds);
}

void TGifClipWriter::QuantizeOctree(TColorTable& table) {
  TColorQuantizer quantizer(kMaxTableColors, 8);
  for (const THistogram::TEntry& e : histogram_.Entries()) {
    quantizer.AddColor(RedOf(e.color), GreenOf(e.color), BlueOf(e.color), e.count);
  }
  std::array<TRGBQuad, 256> quads{};
  const int count = std::min(quantizer.ReadPalette(quads), kMaxTableColors);
  table.count = std::max(count, 1);
  table.colors.fill(0);
  for (int i = 0; i < count; ++i) {
    const TRGBQuad& q = quads[static_cast<std::size_t>(i)];
    table.colors[static_cast<std::size_t>(i)] =
        (static_cast<TRgb>(q.rgbRed) << 16) | (static_cast<TRgb>(q.rgbGreen) << 8) | q.rgbBlue;
  }
  table.exact = false;
}

double TGifClipWriter::Refine(TColorTable& table, int rounds) {
  table.exact = false;
  double error = 0;
  for (int round = 0; round < rounds; ++round) {
    refiner_.SetTable(table);
    std::array<std::uint64_t, 256> sumRed{}, sumGreen{}, sumBlue{}, hits{};
    std::uint64_t squares = 0, pixels = 0;
    for (const THistogram::TEntry& e : histogram_.Entries()) {
      int distance;
      const auto k = static_cast<std::size_t>(refiner_.Nearest(e.color, distance));
      sumRed[k] += std::uint64_t{e.count} * RedOf(e.color);
      sumGreen[k] += std::uint64_t{e.count} * GreenOf(e.color);
      sumBlue[k] += std::uint64_t{e.count} * BlueOf(e.color);
      hits[k] += e.count;
      squares += std::uint64_t{e.count} * static_cast<std::uint64_t>(distance);
      pixels += e.count;
    }
    // The error of the assignment before the move: the move only lowers it.
    const double before = error;
    error = pixels ? static_cast<double>(squares) / static_cast<double>(pixels) : 0.0;
    if (round > 0 && error > 0.99 * before) break;
    for (std::size_t k = 0; k < static_cast<std::size_t>(table.count); ++k) {
      if (hits[k] == 0) continue;  // an entry nothing chose stays where it is
      const std::uint64_t n = hits[k];
      table.colors[k] = static_cast<TRgb>(((sumRed[k] + n / 2) / n) << 16 | ((sumGreen[k] + n / 2) / n) << 8 |
                                          (sumBlue[k] + n / 2) / n);
    }
  }
  return error;
}

// The mean squared error per pixel the global table gives the histogram's
// colours.
double TGifClipWriter::GlobalError() {
  std::uint64_t squares = 0, pixels = 0;
  for (const THistogram::TEntry& e : histogram_.Entries()) {
    const TRgb mapped = global_.colors[static_cast<std::size_t>(globalMapper_.Map(e.color))];
    const int dr = RedOf(mapped) - RedOf(e.color);
    const int dg = GreenOf(mapped) - GreenOf(e.color);
    const int db = BlueOf(mapped) - BlueOf(e.color);
    squares += std::uint64_t{e.count} * static_cast<std::uint64_t>(dr * dr + dg * dg + db * db);
    pixels += e.count;
  }
  return pixels ? static_cast<double>(squares) / static_cast<double>(pixels) : 0.0;
}

void TGifClipWriter::WriteHeader() {
  std::vector<std::uint8_t> bytes;
  const char* signature = "GIF89a";
  bytes.insert(bytes.end(), signature, signature + 6);
  // Logical screen descriptor: width, height, then the packed byte: global
  // table flag (bit 7), colour resolution - 1 (6..4), sorted (3), table size
  // as bits - 1 (2..0); background index, aspect ratio.
  PutWord(bytes, width_);
  PutWord(bytes, height_);
  bytes.push_back(static_cast<std::uint8_t>(0x80 | (7 << 4) | (globalBits_ - 1)));
  bytes.push_back(0);
  bytes.push_back(0);
  PutTable(bytes, global_, globalBits_);
  // Application extension: NETSCAPE2.0, sub-block 1 = loop count, 0 = for
  // ever.
  static const std::uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                       'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), std::begin(kLoop), std::end(kLoop));
  file_->Write(bytes.data(), bytes.size());
}

void TGifClipWriter::WriteControl(int delay, bool transparent, int transparentIndex) {
  // Graphic control extension: introducer, label, size 4, packed byte
  // (disposal in bits 4..2, 1 = leave in place; bit 0 = transparent index
  // valid), delay in cs, transparent index, terminator.
  const std::uint8_t bytes[8] = {0x21,
                                 0xF9,
                                 0x04,
                                 static_cast<std::uint8_t>((1 << 2) | (transparent ? 1 : 0)),
                                 static_cast<std::uint8_t>(delay),
                                 static_cast<std::uint8_t>(delay >> 8),
                                 static_cast<std::uint8_t>(transparentIndex),
                                 0x00};
  file_->Write(bytes, sizeof bytes);
}

void TGifClipWriter::WriteHeld() {
  // More than the field holds (a still screen for over ten minutes): the
  // rest follows as one-pixel transparent frames, none shorter than 2 cs.
  auto chunkOf = [](long long rest) {
    long long chunk = std::min<long long>(rest, kMaxDelay);
    if (rest - chunk > 0 && rest - chunk < kMinDelay) chunk = rest - kMinDelay;
    return static_cast<int>(chunk);
  };
  long long rest = held_.delay;
  int chunk = chunkOf(rest);
  WriteControl(chunk, held_.transparent, held_.transparentIndex);
  file_->Write(held_.image.data(), held_.image.size());
  rest -= chunk;
  while (rest > 0) {
    chunk = chunkOf(rest);
    const int transparent = global_.count;
    WriteControl(chunk, true, transparent);
    std::vector<std::uint8_t> filler = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0};
    file_->Write(filler.data(), filler.size());
    const std::uint8_t pixel = static_cast<std::uint8_t>(transparent);
    lzw_.Compress(*file_, globalBits_, global_.count + 1, &pixel, false, 1, 1);
    rest -= chunk;
  }
}

}  // namespace

std::unique_ptr<IClipWriter> MakeGifClipWriter(const std::string& path, int width, int height,
                                               const TGifClipOptions& options) {
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
    throw std::invalid_argument("GIF clip: a size of " + std::to_string(width) + "x" + std::to_string(height) +
                                " is outside 1..65535");
  }
  return std::make_unique<TGifClipWriter>(path, width, height, options);
}

std::unique_ptr<IClipWriter> MakeGifClipWriter(const std::string& path, int width, int height) {
  return MakeGifClipWriter(path, width, height, TGifClipOptions());
}

TGifClipStats GifClipStats(const IClipWriter& writer) {
  const auto* gif = dynamic_cast<const TGifClipWriter*>(&writer);
  return gif ? gif->Stats() : TGifClipStats();
}

}  // namespace velamira
