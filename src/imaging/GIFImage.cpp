/*
 * Builds GIF images from bitmaps and writes them to a stream. An assigned bitmap is copied or
 * reduced to a palette by ReduceToIndexed, then ImportBitmap turns it into one index byte per
 * pixel plus a colour map. Saving writes the header, then for each frame its extensions,
 * descriptor, colour table and LZW data, and last the trailer. Frames reach the image through
 * owner_, which supplies the reduction settings, receives warnings and progress, and holds the
 * logical screen that frames enlarge; a frame without an owner falls back to TGIFDefaults.
 */
#include "imaging/GIFImage.h"

#include <algorithm>
#include <cstring>

#include "imaging/ColorLookup.h"
#include "imaging/ColorQuantizer.h"
#include "imaging/DIB.h"
#include "imaging/GIFEncoder.h"
#include "platform/Stream.h"

namespace velamira {

namespace {

constexpr int kMaxGIFDimension = 65535;

// GIF words are little-endian whatever the host: 300 (0x012C) goes out as 0x2C, 0x01.
void writeWord(TStream& stream, std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  stream.Write(bytes, 2);
}

}  // namespace

// Smallest number of bits that can index `count` colours, but at least 1 for a non-empty table: 1
// and 2 give 1, 5 gives 3, 256 gives 8.
int bitsForCount(int count) {
  if (count <= 0) return 0;
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  return bits;
}

// ---------------------------------------------------------------------------
// Colour maps

int TGIFColorMap::Add(const TGIFColor& color) {
  if (count >= 256) throw GIFException("Color table overflow");
  if (count >= capacity) {
    // Grows to 16 entries, then in multiples of 32: the 17th colour makes the capacity 32, the
    // 33rd makes it 64. `entries` is therefore often longer than `count`, and slots from `count`
    // on hold no colour.
    const int needed = count + 1;
    capacity = needed <= 16 ? 16 : std::min(256, (needed + 31) / 32 * 32);
    entries.resize(static_cast<std::size_t>(capacity));
  }
  entries[static_cast<std::size_t>(count)] = color;
  return count++;
}

void TGIFColorMap::Clear() {
  entries.clear();
  count = 0;
  capacity = 0;
  sorted = false;
}

void TGIFColorMap::Assign(const TGIFColorMap& other) {
  entries = other.entries;
  count = other.count;
  capacity = other.capacity;
  sorted = other.sorted;
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
  if (count == 0) return;
  // GIF states a table's size as a power of two, so unused slots go out as black. With Bits() at 3
  // the table takes 8 entries, 24 bytes, even if 5 are in use.
  const int padded = 1 << Bits();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(padded) * 3, 0);
  for (int i = 0; i < count; ++i) {
    const TGIFColor& c = entries[static_cast<std::size_t>(i)];
    bytes[3 * static_cast<std::size_t>(i) + 0] = c.Red;
    bytes[3 * static_cast<std::size_t>(i) + 1] = c.Green;
    bytes[3 * static_cast<std::size_t>(i) + 2] = c.Blue;
  }
  stream.Write(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------
// Items

void TGIFItem::Warning(const std::string& message) const {
  if (owner_) owner_->Warning(message);
}

void TGIFCommentExtension::SaveToStream(TStream& stream) {
  const std::uint8_t introducer[2] = {0x21, 0xFE};
  stream.Write(introducer, 2);
  TGIFWriter blocks(stream);
  blocks.Write(text_.data(), text_.size());
  // The partial block has to leave before the terminator, which bypasses the writer; left to the
  // destructor, it would land after the zero. Empty text makes no block at all, just the
  // terminator.
  blocks.Flush();
  stream.WriteByte(0);
}

void TGIFHeader::Clear() {
  width = height = 0;
  packedFields = backgroundColorIndex = aspectRatio = 0;
  colorMap.Clear();
}

void TGIFHeader::SaveToStream(TStream& stream) {
  // An image without frames has version gvUnknown, so saving it raises here, before a byte is
  // written.
  const TGIFVersion version = owner_->Version();
  if (version == gvUnknown) throw GIFException("Unsupported GIF version");
  stream.Write(version == gv89a ? "GIF89a" : "GIF87a", 6);

  std::uint8_t packed = 0;
  if (colorMap.Count() > 0) {
    packed |= 0x80;
    if (colorMap.sorted) packed |= 0x08;
  }
  // The size bits are filled in even when no global table follows.
  packed |= static_cast<std::uint8_t>((owner_->ImageColorResolution() * 16) & 0x70);
  packed |= static_cast<std::uint8_t>((owner_->ImageBits() - 1) & 0x07);
  packedFields = packed;

  writeWord(stream, width);
  writeWord(stream, height);
  const std::uint8_t rest[3] = {packedFields, backgroundColorIndex, aspectRatio};
  stream.Write(rest, 3);
  colorMap.SaveToStream(stream);
}

void TGIFTrailer::SaveToStream(TStream& stream) { stream.WriteByte(kTrailer); }

// ---------------------------------------------------------------------------
// Frames

void TGIFSubImage::Clear() {
  extensions.clear();
  colorMap.Clear();
  pixels.clear();
  pixels.shrink_to_fit();
  width = height = 0;
  left = top = 0;
  transparent = false;
  reducedBitmap.reset();
}

TGIFVersion TGIFSubImage::Version() const {
  if (colorMap.sorted || !extensions.empty()) return gv89a;
  return gv87a;
}

void TGIFSubImage::ReallocatePixels() {
  // Zero-fills the whole buffer, so changing either dimension discards the pixels already there.
  // While the other dimension is still 0 the buffer is empty.
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

void TGIFSubImage::SetWidth(int value) {
  // Narrowed to 16 bits without a check; callers must keep the value within 65535, as AssignBitmap
  // does by throwing first.
  width = static_cast<std::uint16_t>(value);
  ReallocatePixels();
}

void TGIFSubImage::SetHeight(int value) {
  height = static_cast<std::uint16_t>(value);
  ReallocatePixels();
}

// Enlarges the logical screen to hold this frame and never shrinks it. A screen dimension of 0
// means not set yet and is filled in silently. If the screen is 100 wide and a frame at left 0 is
// 120 wide, the screen becomes 120 and two warnings are sent, the width one and the general one.
void TGIFSubImage::GrowScreen(bool widthChanged, bool heightChanged) {
  if (!owner_) return;
  TGIFHeader& screen = owner_->header;
  bool warned = false;
  if (widthChanged && screen.width < left + width) {
    if (screen.width != 0) {
      Warning("Image width too small for contained frames");
      warned = true;
    }
    screen.width = static_cast<std::uint16_t>(left + width);
  }
  if (heightChanged && screen.height < top + height) {
    if (screen.height != 0) {
      Warning("Image height too small for contained frames");
      warned = true;
    }
    screen.height = static_cast<std::uint16_t>(top + height);
  }
  if (warned) Warning("Image exceeds Logical Screen size");
}

void TGIFSubImage::Assign(TGraphic* source) {
  if (!source) {
    Clear();
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    AssignBitmap(*bitmap);
    return;
  }
  throw EConvertError(std::string("Cannot assign a ") + source->ClassName() + " to a TGIFSubImage");
}

void TGIFSubImage::AssignFrame(const TGIFSubImage& other) {
  // `other` must be a different frame, since this empties the target before anything is copied.
  // The dimensions are set directly because the setters would reallocate the pixels, and the
  // screen is not grown: TGIFImage::Assign has already copied its size.
  Clear();
  left = other.left;
  top = other.top;
  width = other.width;
  height = other.height;
  packedFields = other.packedFields;
  colorMap.Assign(other.colorMap);
  pixels = other.pixels;
  for (const auto& extension : other.extensions) extensions.push_back(extension->Clone(owner_));
  if (other.reducedBitmap) reducedBitmap = std::make_unique<TBitmap>(*other.reducedBitmap);
  transparent = other.transparent;
}

void TGIFSubImage::AssignBitmap(TBitmap& source) {
  Clear();
  if (source.Empty()) return;
  if (source.Width() > kMaxGIFDimension || source.Height() > kMaxGIFDimension) {
    throw GIFException("Image too large for GIF: width and height must not exceed 65535 pixels");
  }

  SetWidth(source.Width());
  GrowScreen(true, false);
  SetHeight(source.Height());
  GrowScreen(false, true);

  const TPixelFormat format = source.PixelFormat();
  if (format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit || format == TPixelFormat::pf8bit) {
    // These formats hold at most 256 colours and need no reduction. A copy is taken because
    // ImportBitmap may convert the bitmap it is given.
    reducedBitmap = std::make_unique<TBitmap>(source);
  } else {
    TGIFImage* image = owner_;
    reducedBitmap = ReduceToIndexed(source, image ? image->reductionMethod : TGIFDefaults::reductionMethod,
                                    image ? image->ditherMethod : TGIFDefaults::ditherMethod,
                                    image ? image->customPalette.get() : nullptr,
                                    image ? image->paletteBits : TGIFDefaults::paletteBits);
  }

  if (owner_) owner_->Progress(TProgressStage::Starting, 0, "Converting...");
  ImportBitmap(*reducedBitmap);
  if (owner_) owner_->Progress(TProgressStage::Ending, 100, "Converting...");
}

// Fills `pixels` and `colorMap` from `bitmap`. The caller must have sized the pixel buffer and
// emptied the colour map. An 8-bit bitmap keeps its indexes and its table, unused colours
// included; other formats are read as 24-bit, and their colours are numbered in the order they
// first appear.
void TGIFSubImage::ImportBitmap(TBitmap& bitmap) {
  const bool indexed = bitmap.PixelFormat() == TPixelFormat::pf8bit;
  TDIBReader reader(bitmap, indexed ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  const std::size_t w = width;
  auto progress = [&](int row) {
    // Reports one row in 32, rounded to the nearest percent: row 64 of 150 gives (6400 + 75) / 150
    // = 43.
    if (owner_ && row % 32 == 0) owner_->Progress(TProgressStage::Running, (row * 100 + height / 2) / height, "Converting...");
  };

  if (indexed) {
    const std::vector<TRGBQuad>& table = bitmap.ColorTable();
    const std::size_t entries = std::min<std::size_t>(table.size(), 256);
    for (std::size_t i = 0; i < entries; ++i) {
      colorMap.Add({table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
    }
    for (int row = 0; row < height; ++row) {
      progress(row);
      // Copies just the `w` index bytes: bitmap rows may be padded at the end, while rows in
      // `pixels` follow each other without gaps.
      std::memcpy(pixels.data() + static_cast<std::size_t>(row) * w, reader.ScanRow(row), w);
    }
    return;
  }

  // True-colour rows: every colour gets an entry; the eight colours met most
  // recently are checked before the table.
  struct Recent {
    std::uint32_t rgb;
    std::uint8_t index;
  };
  Recent recent[8];
  int recentCount = 0;
  int recentNext = 0;
  for (int row = 0; row < height; ++row) {
    progress(row);
    const std::uint8_t* src = reader.ScanRow(row);
    std::uint8_t* dst = pixels.data() + static_cast<std::size_t>(row) * w;
    for (std::size_t x = 0; x < w; ++x, src += 3) {
      // 24-bit rows store blue first, then green and red.
      const TGIFColor color{src[2], src[1], src[0]};
      const std::uint32_t rgb = (std::uint32_t(color.Red) << 16) | (std::uint32_t(color.Green) << 8) | color.Blue;
      int index = -1;
      for (int i = 0; i < recentCount; ++i) {
        if (recent[i].rgb == rgb) {
          index = recent[i].index;
          break;
        }
      }
      if (index < 0) {
        for (int i = 0; i < colorMap.Count(); ++i) {
          if (colorMap[i] == color) {
            index = i;
            break;
          }
        }
        // Added after a full search, so the map gets no duplicates. The 257th distinct colour
        // makes Add throw, which can happen when the reduction method is ReduceNone.
        if (index < 0) index = colorMap.Add(color);
        // Overwrites the oldest slot. A hit above does not refresh its slot, so a frequent colour
        // also leaves after eight others have entered and must then be found in the table again.
        recent[recentNext] = {rgb, static_cast<std::uint8_t>(index)};
        recentNext = (recentNext + 1) % 8;
        recentCount = std::min(recentCount + 1, 8);
      }
      dst[x] = static_cast<std::uint8_t>(index);
    }
  }
}

void TGIFSubImage::SaveToStream(TStream& stream) {
  // Extensions precede the image they belong to, and they are written even when the frame itself
  // is empty.
  for (const auto& extension : extensions) extension->SaveToStream(stream);
  if (Empty()) return;

  std::uint8_t packed = 0;
  if (colorMap.Count() > 0) {
    packed = 0x80;
    if (colorMap.sorted) packed |= 0x20;
    // The three size bits hold the table's bit count less one, which must agree with the padded
    // table that SaveToStream writes: 256 colours give 8 - 1 = 7 and, unsorted, a packed byte of
    // 0x87.
    packed |= static_cast<std::uint8_t>((colorMap.Bits() - 1) & 0x07);
  }
  packedFields = packed;

  stream.WriteByte(kImageSeparator);
  writeWord(stream, left);
  writeWord(stream, top);
  writeWord(stream, width);
  writeWord(stream, height);
  stream.WriteByte(packedFields);
  colorMap.SaveToStream(stream);

  const std::uint8_t encoder = owner_ ? owner_->encoderChoice : TGIFDefaults::encoderChoice;
  if (encoder != EncoderLZW) throw GIFException("Unsupported GIF encoder");
  TLZWEncoder lzw;
  // Rows go out from top to bottom, in line with the packed byte, whose interlace bit (0x40) is
  // never set. For 5 colours the encoder gets 3 bits and rejects the indexes 5 to 7.
  lzw.Compress(stream, bitsForCount(colorMap.Count()), colorMap.Count(), pixels.data(), false, height, width);
}

// ---------------------------------------------------------------------------
// The image

TGIFImage::TGIFImage() : header(this) {}
TGIFImage::~TGIFImage() = default;

void TGIFImage::Clear() {
  images.clear();
  header.Clear();
}

void TGIFImage::Assign(TGraphic* source) {
  if (!source) {
    Clear();
    return;
  }
  if (auto* other = dynamic_cast<TGIFImage*>(source)) {
    // Without this test, Clear would wipe the frames about to be copied.
    if (other == this) return;
    Clear();
    header.width = other->header.width;
    header.height = other->header.height;
    header.packedFields = other->header.packedFields;
    header.backgroundColorIndex = other->header.backgroundColorIndex;
    header.aspectRatio = other->header.aspectRatio;
    header.colorMap.Assign(other->header.colorMap);
    for (const auto& frame : other->images) {
      // Copies belong to this image, so their warnings and settings come from here, not from
      // `other`.
      auto copy = std::make_unique<TGIFSubImage>(this);
      copy->AssignFrame(*frame);
      images.push_back(std::move(copy));
    }
    return;
  }
  // The old content is gone before the conversion starts, so a failed assignment does not bring it
  // back. Clearing also zeroes the screen size, which lets the new frame set it without a warning.
  // The frame joins the list after it has converted successfully.
  Clear();
  auto frame = std::make_unique<TGIFSubImage>(this);
  try {
    frame->Assign(source);
  } catch (const EConvertError&) {
    frame.reset();
    TGraphic::Assign(source);  // raises the generic conversion error
  }
  images.push_back(std::move(frame));
}

TGIFVersion TGIFImage::Version() const {
  TGIFVersion version = gvUnknown;
  for (const auto& frame : images) {
    const TGIFVersion v = frame->Version();
    // Relies on the enumerators rising from gvUnknown through gv87a to gv89a.
    if (v > version) version = v;
    if (version == gv89a) break;
  }
  return version;
}

int TGIFImage::ImageBits() const {
  int bits = header.colorMap.Bits();
  for (const auto& frame : images) bits = std::max(bits, frame->colorMap.Bits());
  return bits;
}

int TGIFImage::ImageColorResolution() const {
  int resolution = header.colorMap.ColorResolution();
  for (const auto& frame : images) resolution = std::max(resolution, frame->colorMap.ColorResolution());
  return resolution;
}

void TGIFImage::SaveToStream(TStream& stream) {
  Progress(TProgressStage::Starting, 0, "Saving...");
  try {
    header.SaveToStream(stream);
    const std::size_t total = images.size();
    for (std::size_t i = 0; i < total; ++i) {
      images[i]->SaveToStream(stream);
      Progress(TProgressStage::Running, static_cast<int>((i + 1) * 100 / total), "Saving...");
    }
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
  } catch (...) {
    // Listeners get an Ending on failure too, at 0 percent, before the error goes on to the
    // caller.
    Progress(TProgressStage::Ending, 0, "Saving...");
    throw;
  }
  Progress(TProgressStage::Ending, 100, "Saving...");
}

// ---------------------------------------------------------------------------
// Colour reduction

namespace {

std::unique_ptr<TPalette> fixedPalette(std::initializer_list<TPaletteEntry> entries) {
  return std::make_unique<TPalette>(std::vector<TPaletteEntry>(entries));
}

// The plain engine's walk (rows alternate direction, no error diffusion) with
// the lookup's type known, so the per-pixel call is inlined.
template <class Lookup>
void mapRows(Lookup& lookup, const TDIB& source, TDIBWriter& target, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = source.ScanRow(y);
    std::uint8_t* dst = target.ScanRow(y);
    if ((y & 1) == 0) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = src + 3 * x;
        dst[x] = lookup.MapIndex(p[2], p[1], p[0]);
      }
    } else {
      for (int x = width - 1; x >= 0; --x) {
        const std::uint8_t* p = src + 3 * x;
        dst[x] = lookup.MapIndex(p[2], p[1], p[0]);
      }
    }
  }
}

void mapRowsWithEngine(TDitherEngine& engine, const TDIB& source, TDIBWriter& target, int width, int height) {
  std::uint8_t r, g, b;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = source.ScanRow(y);
    std::uint8_t* dst = target.ScanRow(y);
    while (engine.column >= 0 && engine.column < width) {
      // The engine decides the walking direction, and DitherPixel moves `column`, so the position
      // is saved before the call. EndRow then prepares the engine for the next row.
      const int x = engine.column;
      const std::uint8_t* p = src + 3 * x;
      dst[x] = engine.DitherPixel(p[2], p[1], p[0], r, g, b);
    }
    engine.EndRow();
  }
}

}  // namespace

std::unique_ptr<TPalette> PaletteForReduction(TBitmap& source, std::uint8_t reductionMethod,
                                              const TPalette* customPalette, int paletteBits) {
  switch (reductionMethod) {
    case ReduceSystem20:
      return DefaultPalette();
    case ReduceHalftone:
      return CreateHalftonePalette();
    case ReduceFourGrays:
      return fixedPalette({{0, 0, 0, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}, {255, 255, 255, 0}});
    case ReduceMonochrome:
      return fixedPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    case ReduceGrayScale: {
      std::vector<TPaletteEntry> greys(256);
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        greys[static_cast<std::size_t>(i)] = {v, v, v, 0};
      }
      return std::make_unique<TPalette>(std::move(greys));
    }
    case ReduceColorCube: {
      std::vector<TPaletteEntry> cube;
      cube.reserve(216);
      // Entry 36r + 6g + b holds (51r, 51g, 51b): red 255, green 0, blue 51 is 36 * 5 + 0 + 1 =
      // entry 181.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b)
            cube.push_back({static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                            static_cast<std::uint8_t>(51 * b), 0});
      return std::make_unique<TPalette>(std::move(cube));
    }
    case ReduceOptimized: {
      // Limits the palette to between 2 and 256 colours. The other methods ignore `paletteBits`.
      if (paletteBits < 1 || paletteBits > 8) throw GIFException("Invalid palette size");
      TDIBReader reader(source, TPixelFormat::pf24bit);
      return BuildOptimizedPalette(reader, 1 << paletteBits, 8, false);
    }
    case ReduceOptimizedSystem:
      return OptimizedPaletteForBitmap(source, 256, 8, true);
    case ReduceCustomPalette:
      // Without a custom palette the result is an empty palette, not null.
      return std::make_unique<TPalette>(customPalette ? customPalette->Entries() : std::vector<TPaletteEntry>());
    default:
      return nullptr;
  }
}

std::unique_ptr<TBitmap> ReduceToIndexed(TBitmap& source, std::uint8_t reductionMethod, std::uint8_t ditherMethod,
                                         const TPalette* customPalette, int paletteBits) {
  auto result = std::make_unique<TBitmap>();
  if (reductionMethod == ReduceNone) {
    *result = source.Clone();
    result->SetPixelFormat(TPixelFormat::pf24bit);
    return result;
  }
  // Converts `source` itself to 24 bits, so the caller's bitmap can come back in another pixel
  // format. ReduceNone works on a clone and has already returned.
  TDIBReader reader(source, TPixelFormat::pf24bit);
  if (reductionMethod > ReduceCustomPalette) return result;

  const std::unique_ptr<TPalette> palette = PaletteForReduction(source, reductionMethod, customPalette, paletteBits);
  std::unique_ptr<TColorLookup> lookup;
  // The first three lookups are built without the palette, so the entry order in
  // PaletteForReduction must match the indexes they return. Change one and the other has to
  // follow. The fast lookup reads the palette itself.
  switch (reductionMethod) {
    case ReduceMonochrome: lookup = std::make_unique<TMonochromeLookup>(); break;
    case ReduceGrayScale: lookup = std::make_unique<TGrayScaleLookup>(); break;
    case ReduceColorCube: lookup = std::make_unique<TNetscapeColorLookup>(); break;
    default: lookup = std::make_unique<TFastColorLookup>(*palette); break;
  }
  if (lookup->entryCount == 0) return result;
  if (ditherMethod > DitherBurkes) return result;
  if (ditherMethod != DitherNone) throw GIFException("Unsupported dither method");

  const int width = reader.Width();
  const int height = reader.Height();
  {
    // The writer keeps a pointer to the palette, which must outlive this block.
    TDIBWriter writer(*result, TPixelFormat::pf8bit, width, height, palette.get());
    // The casts recover the concrete type so that mapRows can inline the call made for each pixel.
    // The grey-scale and colour-cube lookups match neither and go through the engine.
    if (auto* fast = dynamic_cast<TFastColorLookup*>(lookup.get())) {
      mapRows(*fast, reader, writer, width, height);
    } else if (auto* mono = dynamic_cast<TMonochromeLookup*>(lookup.get())) {
      mapRows(*mono, reader, writer, width, height);
    } else {
      TDitherEngine engine(width, *lookup);
      mapRowsWithEngine(engine, reader, writer, width, height);
    }
    // Called explicitly so that a failure to load the bitmap is raised; the destructor would drop
    // it.
    writer.Finish();
  }
  return result;
}

}  // namespace velamira
