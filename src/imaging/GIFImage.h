#pragma once
// The GIF image model, as far as writing needs it, and the colour reduction
// that turns a true-colour bitmap into one indexed frame.
//
// A capture becomes: a TGIFImage with one TGIFSubImage whose local colour
// table has 256 entries, no global table, no extensions, version 87a.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Errors.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"

namespace velamira {

class TStream;
class TGIFImage;

class GIFException : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

enum TGIFVersion { gvUnknown = 0, gv87a = 1, gv89a = 2 };

// Colour reduction methods.
enum TColorReduction : std::uint8_t {
  ReduceNone = 0,
  ReduceSystem20 = 1,
  ReduceHalftone = 2,
  ReduceFourGrays = 3,
  ReduceMonochrome = 4,
  ReduceGrayScale = 5,
  ReduceColorCube = 6,
  ReduceOptimized = 7,
  ReduceOptimizedSystem = 8,
  ReduceCustomPalette = 9,
};

// Dither methods. Only DitherNone (plain nearest-colour mapping) is built.
enum TDitherMode : std::uint8_t {
  DitherNone = 0,
  DitherFloydSteinberg = 1,
  DitherStucki = 2,
  DitherSierra = 3,
  DitherJaJuNi = 4,
  DitherSteveArche = 5,
  DitherBurkes = 6,
};

enum TGIFEncoderChoice : std::uint8_t { EncoderLZW = 0, EncoderRLE = 1 };

// The settings every new TGIFImage starts with.
struct TGIFDefaults {
  static constexpr std::uint8_t reductionMethod = ReduceColorCube;
  static constexpr std::uint8_t ditherMethod = DitherNone;
  static constexpr std::int32_t paletteBits = 8;
  static constexpr std::uint8_t encoderChoice = EncoderLZW;
  static constexpr std::uint16_t drawOptions = 0x060F;
  static constexpr std::uint8_t threadPriority = 3;
  static constexpr std::int32_t animationSpeed = 100;
};

// 0 for no colours, else the smallest b >= 1 with 2^b >= n.
int bitsForCount(int count);

struct TGIFColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TGIFColor& a, const TGIFColor& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
  }
};

class TGIFColorMap {
 public:
  virtual ~TGIFColorMap() = default;

  // Appends a colour and returns its index; a 257th colour raises
  // "Color table overflow".
  int Add(const TGIFColor& color);
  void Clear();
  void Assign(const TGIFColorMap& other);

  int Count() const { return count; }
  int Capacity() const { return capacity; }
  const TGIFColor& operator[](int index) const { return entries[static_cast<std::size_t>(index)]; }
  int Bits() const { return bitsForCount(count); }
  int ColorResolution() const { return Bits() - 1; }

  // The colours as red, green, blue, padded with black to 2^Bits() entries;
  // nothing at all for an empty map.
  void SaveToStream(TStream& stream) const;

  std::vector<TGIFColor> entries;  // size() == capacity
  int count = 0;
  int capacity = 0;
  bool sorted = false;
};

class TGIFGlobalColorMap final : public TGIFColorMap {};
class TGIFLocalColorMap final : public TGIFColorMap {};

class TGIFItem {
 public:
  explicit TGIFItem(TGIFImage* owner) : owner_(owner) {}
  virtual ~TGIFItem() = default;
  virtual TGIFVersion Version() const { return gv87a; }
  virtual void SaveToStream(TStream& stream) = 0;
  TGIFImage* Image() const { return owner_; }

 protected:
  void Warning(const std::string& message) const;
  TGIFImage* owner_;
};

// A block that precedes a frame's descriptor. None is ever created when a
// bitmap is assigned; their presence makes the file 89a.
class TGIFExtension : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  TGIFVersion Version() const override { return gv89a; }
  virtual std::unique_ptr<TGIFExtension> Clone(TGIFImage* owner) const = 0;
};

// A comment block: 0x21 0xFE, the text in sub-blocks, 0x00.
class TGIFCommentExtension final : public TGIFExtension {
 public:
  TGIFCommentExtension(TGIFImage* owner, std::string text) : TGIFExtension(owner), text_(std::move(text)) {}
  void SaveToStream(TStream& stream) override;
  std::unique_ptr<TGIFExtension> Clone(TGIFImage* owner) const override {
    return std::make_unique<TGIFCommentExtension>(owner, text_);
  }

 private:
  std::string text_;
};

// The logical screen descriptor, 7 bytes in file order:
//   0  2  logical screen width
//   2  2  logical screen height
//   4  1  packed: global table flag (7), colour resolution (6-4), sort flag (3),
//         size of the global table (2-0)
//   5  1  background colour index
//   6  1  pixel aspect ratio
class TGIFHeader final : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  void SaveToStream(TStream& stream) override;
  void Clear();

  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t packedFields = 0;
  std::uint8_t backgroundColorIndex = 0;
  std::uint8_t aspectRatio = 0;
  TGIFGlobalColorMap colorMap;
};

class TGIFSubImage final : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImage* owner) : TGIFItem(owner) {}

  // From a bitmap: 8-bit sources are copied with their colour table, any other
  // format is reduced to 8 bits with the owner's settings first (which leaves
  // the source converted to 24 bits). An empty source leaves an empty frame.
  void Assign(TGraphic* source);
  void AssignFrame(const TGIFSubImage& other);
  void Clear();

  TGIFVersion Version() const override;
  // Extensions, then (for a non-empty frame) the image descriptor, the local
  // colour table and the image data.
  void SaveToStream(TStream& stream) override;

  bool Empty() const { return pixels.empty() || width == 0 || height == 0; }
  void SetWidth(int value);
  void SetHeight(int value);

  // The image descriptor, 10 bytes in file order:
  //   0  1  image separator 0x2C
  //   1  2  left      3  2  top      5  2  width      7  2  height
  //   9  1  packed: local table flag (7), interlace (6), sort flag (5),
  //         reserved (4-3), size of the local table (2-0)
  static constexpr std::uint8_t kImageSeparator = 0x2C;
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t packedFields = 0;

  TGIFLocalColorMap colorMap;
  std::vector<std::uint8_t> pixels;  // width * height indices, top row first
  std::vector<std::unique_ptr<TGIFExtension>> extensions;
  std::unique_ptr<TBitmap> reducedBitmap;
  bool transparent = false;

 private:
  void AssignBitmap(TBitmap& source);
  void ImportBitmap(TBitmap& bitmap);
  void ReallocatePixels();
  void GrowScreen(bool widthChanged, bool heightChanged);
};

class TGIFTrailer final : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  static constexpr std::uint8_t kTrailer = 0x3B;
  void SaveToStream(TStream& stream) override;
};

enum class TProgressStage { Starting, Running, Ending };

class TGIFImage final : public TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;

  const char* ClassName() const override { return "TGIFImage"; }
  int Width() const override { return header.width; }
  int Height() const override { return header.height; }
  bool Empty() const override { return images.empty(); }

  // A null source clears the image, a TGIFImage is copied, a bitmap becomes
  // one new frame; other graphics raise EConvertError.
  void Assign(TGraphic* source) override;
  void Clear();

  // "GIF", the version, the screen descriptor, every frame, the trailer.
  // An image without frames raises "Unsupported GIF version" before writing.
  void SaveToStream(TStream& stream) override;

  TGIFVersion Version() const;
  int ImageBits() const;
  int ImageColorResolution() const;

  std::uint8_t reductionMethod = TGIFDefaults::reductionMethod;
  std::uint8_t ditherMethod = TGIFDefaults::ditherMethod;
  std::int32_t paletteBits = TGIFDefaults::paletteBits;
  std::uint8_t encoderChoice = TGIFDefaults::encoderChoice;
  std::uint16_t drawOptions = TGIFDefaults::drawOptions;
  std::uint8_t threadPriority = TGIFDefaults::threadPriority;
  std::int32_t animationSpeed = TGIFDefaults::animationSpeed;
  std::shared_ptr<const TPalette> customPalette;  // for ReduceCustomPalette

  TGIFHeader header;
  std::vector<std::unique_ptr<TGIFSubImage>> images;

  // Optional observers; nothing in the program attaches them.
  std::function<void(TProgressStage stage, int percent, const std::string& message)> OnProgress;
  std::function<void(const std::string& message)> OnWarning;

  void Progress(TProgressStage stage, int percent, const std::string& message) const {
    if (OnProgress) OnProgress(stage, percent, message);
  }
  void Warning(const std::string& message) const {
    if (OnWarning) OnWarning(message);
  }
};

// Reduces `source` to an 8-bit bitmap with a 256-entry colour table holding
// the method's palette (then black). Opening the source converts it to 24 bits
// per pixel. Returns an empty bitmap for a method above 9, a dither method
// above 6 or a palette without entries.
std::unique_ptr<TBitmap> ReduceToIndexed(TBitmap& source, std::uint8_t reductionMethod, std::uint8_t ditherMethod,
                                         const TPalette* customPalette, int paletteBits);

// The palette a reduction method maps to (none for ReduceNone and codes above 9).
std::unique_ptr<TPalette> PaletteForReduction(TBitmap& source, std::uint8_t reductionMethod,
                                              const TPalette* customPalette, int paletteBits);

}  // namespace velamira
