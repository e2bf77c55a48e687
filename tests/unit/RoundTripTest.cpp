// What we write must read back in decoders that share no code with ours:
// giflib for GIF, libjpeg's decompressor for JPEG, and for JPEG also the bytes
// that cjpeg writes with the same settings; netpbm's pngtopnm and PIL for PNG,
// which must give back every pixel exactly, and pngcheck.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "TestSupport.h"
#include "imaging/CaptureWriter.h"
#include "imaging/GIFImage.h"
#include "imaging/JPEGImage.h"
#include "imaging/PNGImage.h"
#include "platform/Bitmap.h"
#include "platform/Palette.h"
#include "platform/Stream.h"

namespace velamira {
namespace {

using testsupport::DecodedGif;
using testsupport::DecodeGif;
using testsupport::GradientWithNoise;
using testsupport::RasterOf;
using testsupport::ReadFileBytes;
using testsupport::RgbImage;
using testsupport::RunProcess;
using testsupport::TempDir;

// ---------------------------------------------------------------------------
// GIF through giflib

struct GifSize {
  const char* name;
  int width;
  int height;
  int noise;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GifSize. Without it a failing case would print the struct as raw bytes.
void PrintTo(const GifSize& size, std::ostream* os) { *os << size.name; }

// Sub-block edges, dictionary clears and the 16-bit width limit each need
// their own shape of image.
const GifSize kGifSizes[] = {
    {"W1xH1", 1, 1, 0},
    {"W1xH300", 1, 300, 30},
    {"W300xH1", 300, 1, 30},
    {"W17xH3", 17, 3, 30},
    {"W255xH1Noise", 255, 1, 255},
    {"W300xH300Noise", 300, 300, 255},
    {"W65535xH1", 65535, 1, 40},
};

// 0..3 are the dialog's palettes; anything else falls back to the colour cube.
const int kPaletteIndices[] = {0, 1, 2, 3, -1, 7};

// Test names may not contain a minus sign, so -1 becomes "PaletteMinus1" while 7 becomes
// "Palette7".
std::string PaletteName(int index) {
  return index < 0 ? "PaletteMinus" + std::to_string(-index) : "Palette" + std::to_string(index);
}

// The sum of the three channel differences, taken as int so that nothing wraps: (10, 20, 30)
// against (12, 17, 30) gives 2 + 3 + 0 = 5.
int L1(const std::uint8_t* rgb, const GifColorType& c) {
  return std::abs(rgb[0] - c.Red) + std::abs(rgb[1] - c.Green) + std::abs(rgb[2] - c.Blue);
}

bool SameColor(const GifColorType& a, const TPaletteEntry& b) {
  return a.Red == b.peRed && a.Green == b.peGreen && a.Blue == b.peBlue;
}

// The lookups answer per 15-bit cell (5 bits a channel), so a colour may get
// the entry chosen for another colour of its cell: at most 7 off a channel on
// either side of that choice.
constexpr int kCellSlack = 2 * 3 * 7;

// Checks that every pixel got an entry that is nearly the nearest one of the
// first `paletteSize` entries of the table.
void ExpectNearestWithinCell(const RgbImage& image, const DecodedGif& gif, int paletteSize) {
  // Counts each far pixel, though just the first five are printed: the increment sits in the
  // condition, so it also runs once the messages have stopped. The final check therefore shows the
  // full number.
  int reported = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* rgb = image.At(x, y);
      const int index = gif.raster[static_cast<std::size_t>(y) * image.width + x];
      // Keeps the index within the entries in use before it is applied to the colour table below.
      // The caller has already checked that the table holds 256 entries.
      ASSERT_LT(index, paletteSize) << "pixel " << x << "," << y << " maps outside the palette";
      int best = 1 << 30;
      // A plain search over the entries, so the encoder's own lookup is not used to judge itself.
      // The starting value is far above the largest possible distance, 3 * 255 = 765.
      for (int i = 0; i < paletteSize; ++i) best = std::min(best, L1(rgb, gif.localColors[i]));
      const int got = L1(rgb, gif.localColors[index]);
      // With the nearest entry at distance 10 and a slack of 42, a pixel at 52 passes and one at
      // 53 is reported.
      if (got > best + kCellSlack && reported++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " (" << int(rgb[0]) << "," << int(rgb[1]) << ","
                      << int(rgb[2]) << ") got entry " << index << " at distance " << got
                      << " while the nearest entry is at " << best;
      }
    }
  }
  EXPECT_EQ(reported, 0) << "pixels mapped far from their nearest palette entry";
}

void ExpectPaletteRules(int paletteIndex, const RgbImage& image, const DecodedGif& gif) {
  // The cases below index up to entry 255 without further checks, so a shorter table has to stop
  // the function here.
  ASSERT_EQ(gif.localColors.size(), 256u);
  auto isBlack = [](const GifColorType& c) { return c.Red == 0 && c.Green == 0 && c.Blue == 0; };
  switch (paletteIndex) {
    case 0: {
      // Ten static colours, 236 of the image's own, the other ten static colours.
      const auto& statics = StaticColors();
      // The static colours come as one list of 20, split over both ends of the table: list entries
      // 0 to 9 sit at 0 to 9, and 10 to 19 sit at 246 to 255.
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(SameColor(gif.localColors[i], statics[i])) << "low static colour " << i;
        EXPECT_TRUE(SameColor(gif.localColors[246 + i], statics[10 + i])) << "high static colour " << i;
      }
      ExpectNearestWithinCell(image, gif, 256);
      break;
    }
    case 1: {
      const auto halftone = CreateHalftonePalette();
      const auto& entries = halftone->Entries();
      ASSERT_LE(entries.size(), 256u);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(SameColor(gif.localColors[i], entries[i])) << "halftone entry " << i;
      }
      for (std::size_t i = entries.size(); i < 256; ++i) EXPECT_TRUE(isBlack(gif.localColors[i])) << "entry " << i;
      // The search stops at the halftone's own entries, so a pixel mapped to the black padding
      // behind them fails as lying outside the palette.
      ExpectNearestWithinCell(image, gif, static_cast<int>(entries.size()));
      break;
    }
    case 2: {
      // Collected as a set, so the four greys may stand in any order, while a repeated grey leaves
      // the set too small and fails.
      std::set<int> greys;
      for (int i = 0; i < 4; ++i) {
        const GifColorType& c = gif.localColors[i];
        EXPECT_TRUE(c.Red == c.Green && c.Green == c.Blue) << "entry " << i << " is not grey";
        greys.insert(c.Red);
      }
      EXPECT_EQ(greys, (std::set<int>{0, 128, 192, 255}));
      for (int i = 4; i < 256; ++i) EXPECT_TRUE(isBlack(gif.localColors[i])) << "entry " << i;
      ExpectNearestWithinCell(image, gif, 4);
      break;
    }
    case 3: {
      int wrong = 0;
      for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
          const std::uint8_t* rgb = image.At(x, y);
          const GifColorType& c = gif.localColors[gif.raster[static_cast<std::size_t>(y) * image.width + x]];
          // Black or white is decided by a rule in the test support code, not by the nearest
          // entry. Colours are compared instead of indices, so it does not matter which of the two
          // entries is white.
          const int want = testsupport::MonochromeIsWhite(rgb) ? 255 : 0;
          if ((c.Red != want || c.Green != want || c.Blue != want) && wrong++ < 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << " (" << int(rgb[0]) << "," << int(rgb[1]) << ","
                          << int(rgb[2]) << ") should be " << (want ? "white" : "black");
          }
        }
      }
      EXPECT_EQ(wrong, 0);
      for (int i = 2; i < 256; ++i) EXPECT_TRUE(isBlack(gif.localColors[i])) << "entry " << i;
      break;
    }
    // Reached by -1 and 7 from the list of palette indices.
    default: {
      // The cube: 36 r + 6 g + b holds (51 r, 51 g, 51 b).
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) {
            // For r = 1, g = 2, b = 3 the index is 36 + 12 + 3 = 51 and the colour must be (51,
            // 102, 153).
            const GifColorType& c = gif.localColors[36 * r + 6 * g + b];
            EXPECT_TRUE(c.Red == 51 * r && c.Green == 51 * g && c.Blue == 51 * b) << "cube entry " << 36 * r + 6 * g + b;
          }
      for (int i = 216; i < 256; ++i) EXPECT_TRUE(isBlack(gif.localColors[i])) << "entry " << i;
      // Steps of 51: a channel can be off by less than one step, whichever way
      // the cube rounds.
      int wrong = 0;
      for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
          const std::uint8_t* rgb = image.At(x, y);
          const int index = gif.raster[static_cast<std::size_t>(y) * image.width + x];
          const GifColorType& c = gif.localColors[index];
          // The index is tested first because entries from 216 on are black padding: a dark pixel
          // mapped there would be within 50 of its colour and pass unnoticed.
          const bool far = index >= 216 || std::abs(rgb[0] - c.Red) > 50 || std::abs(rgb[1] - c.Green) > 50 ||
                           std::abs(rgb[2] - c.Blue) > 50;
          if (far && wrong++ < 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << " (" << int(rgb[0]) << "," << int(rgb[1]) << ","
                          << int(rgb[2]) << ") got entry " << index;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
      break;
    }
  }
}

// Encodes the way a capture does, keeping the frame for comparison.
std::vector<std::uint8_t> EncodeGif(const RgbImage& image, int paletteIndex, TGIFImage& gif) {
  TBitmap raster = RasterOf(image);
  gif.reductionMethod = ReductionMethodForPaletteIndex(paletteIndex);
  gif.Assign(&raster);
  TMemoryStream memory;
  gif.SaveToStream(memory);
  return memory.Bytes();
}

// Seven sizes by six palette indices make 42 cases, each a full trip from generated image through
// our encoder to giflib and back.
class GifRoundTrip : public ::testing::TestWithParam<std::tuple<GifSize, int>> {};

TEST_P(GifRoundTrip, GiflibReadsBackOurFrame) {
  const GifSize size = std::get<0>(GetParam());
  const int paletteIndex = std::get<1>(GetParam());
  // The seed depends on the size alone, so a failing case can be repeated with the same pixels: 17
  // by 3 gives 17 * 7919 + 3 = 134626.
  const RgbImage image = GradientWithNoise(size.width, size.height, size.noise,
                                           static_cast<std::uint32_t>(size.width * 7919 + size.height));
  TGIFImage gif;
  const std::vector<std::uint8_t> bytes = EncodeGif(image, paletteIndex, gif);

  ASSERT_EQ(gif.images.size(), 1u);
  const TGIFSubImage& frame = *gif.images[0];
  ASSERT_EQ(frame.pixels.size(), static_cast<std::size_t>(size.width) * size.height);
  ASSERT_EQ(frame.colorMap.Count(), 256);

  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");

  const DecodedGif decoded = DecodeGif(bytes);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.screenWidth, size.width);
  EXPECT_EQ(decoded.screenHeight, size.height);
  // The colours travel in the frame's own table, which is why the checks below read localColors.
  EXPECT_FALSE(decoded.hasGlobalColorMap);
  EXPECT_EQ(decoded.extensionBlocks, 0);
  ASSERT_EQ(decoded.imageCount, 1);
  EXPECT_EQ(decoded.left, 0);
  EXPECT_EQ(decoded.top, 0);
  ASSERT_EQ(decoded.width, size.width);
  ASSERT_EQ(decoded.height, size.height);
  EXPECT_FALSE(decoded.interlace);
  ASSERT_EQ(decoded.localColorCount, 256);
  // Compared entry by entry, padding included, against the table our encoder kept in memory.
  for (int i = 0; i < 256; ++i) {
    const TGIFColor& ours = frame.colorMap[i];
    const GifColorType& theirs = decoded.localColors[static_cast<std::size_t>(i)];
    EXPECT_TRUE(ours.Red == theirs.Red && ours.Green == theirs.Green && ours.Blue == theirs.Blue)
        << "colour table entry " << i;
  }
  // The loop below is bounded by our frame's size alone, so equal sizes must be certain before it
  // reads the decoded raster.
  ASSERT_EQ(decoded.raster.size(), frame.pixels.size());
  std::size_t firstDifference = 0;
  // Stops at the first pixel that differs, which the message then names. When there is none, the
  // counter ends at the number of pixels, and that is what the assertion expects.
  while (firstDifference < frame.pixels.size() && decoded.raster[firstDifference] == frame.pixels[firstDifference]) {
    ++firstDifference;
  }
  ASSERT_EQ(firstDifference, frame.pixels.size()) << "decoded index differs at pixel " << firstDifference;

  // So far the file is known to hold what the encoder meant to write. This last step checks
  // against the source image that the encoder picked the right colours.
  ExpectPaletteRules(paletteIndex, image, decoded);
}

INSTANTIATE_TEST_SUITE_P(SizesAndPalettes, GifRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kGifSizes), ::testing::ValuesIn(kPaletteIndices)),
                         [](const ::testing::TestParamInfo<GifRoundTrip::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  PaletteName(std::get<1>(info.param));
                         });

// A picture with fewer colours than the optimized palette has room for keeps
// every colour exactly. The colours stay clear of the 15-bit cells of the
// static colours, which would otherwise answer for them.
TEST(GifOptimizedPalette, FewColoursSurviveExactly) {
  // The twelve colours also lie in twelve different 15-bit cells: (37, 91, 201) falls into (4, 11,
  // 25). Two colours in one cell would get one entry between them, and at least one would come
  // back changed.
  const std::uint8_t colours[][3] = {{37, 91, 201}, {201, 37, 91}, {91, 201, 37}, {10, 60, 110},
                                     {110, 10, 60}, {60, 110, 10}, {230, 140, 40}, {40, 230, 140},
                                     {140, 40, 230}, {100, 170, 70}, {70, 100, 170}, {170, 70, 100}};
  // 36 bytes in all divided by 3 bytes a row gives 12, so a colour added to the table is picked up
  // here.
  const int count = static_cast<int>(sizeof colours / sizeof colours[0]);
  RgbImage image;
  image.width = 40;
  image.height = 25;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // A fixed seed keeps the arrangement of pixels the same from run to run.
  testsupport::Prng prng(4242);
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    const std::uint8_t* c = colours[prng.Next() % count];
    std::copy(c, c + 3, image.rgb.begin() + static_cast<std::ptrdiff_t>(i));
  }

  TGIFImage gif;
  const DecodedGif decoded = DecodeGif(EncodeGif(image, 0, gif));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.raster.size(), static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* rgb = image.At(x, y);
      // Looked up through the decoded table, so the test does not care at which entry a colour was
      // placed, just that it comes back unchanged.
      const GifColorType& c = decoded.localColors[decoded.raster[static_cast<std::size_t>(y) * image.width + x]];
      ASSERT_TRUE(c.Red == rgb[0] && c.Green == rgb[1] && c.Blue == rgb[2])
          << "pixel " << x << "," << y << " (" << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2])
          << ") came back as (" << int(c.Red) << "," << int(c.Green) << "," << int(c.Blue) << ")";
    }
  }
}

// The capture path must write what the image model writes; otherwise the
// round trip above would prove nothing about real captures.
class GifCaptureFile : public ::testing::TestWithParam<int> {};

TEST_P(GifCaptureFile, MatchesTheImageModelBytes) {
  const RgbImage image = GradientWithNoise(37, 23, 20, 99);
  TGIFImage gif;
  const std::vector<std::uint8_t> expected = EncodeGif(image, GetParam(), gif);

  TempDir dir;
  TBitmap raster = RasterOf(image);
  // The 90 is the quality argument, which the JPEG test below varies. The expected bytes were made
  // without a quality, so it must have no effect on a GIF.
  WriteCapture(raster, TCaptureFormat::GIF, dir.File("capture.gif"), GetParam(), 90);
  EXPECT_EQ(ReadFileBytes(dir.File("capture.gif")), expected);
}

INSTANTIATE_TEST_SUITE_P(Palettes, GifCaptureFile, ::testing::ValuesIn(kPaletteIndices),
                         [](const ::testing::TestParamInfo<int>& info) { return PaletteName(info.param); });

// ---------------------------------------------------------------------------
// JPEG through libjpeg's decompressor

struct JpegDecoded {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  int components = 0;
  // libjpeg's count of corrupt spots it stepped over. Decoding can succeed with a count above
  // zero, so the test checks it separately from ok.
  long warnings = 0;
  std::vector<std::uint8_t> rgb;
};

struct JpegErrorManager {
  // Must stay the first member: libjpeg is given a pointer to this part, and JpegErrorExit casts
  // it back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that its error handler does not return, and the default one ends the process.
// This one formats the message while the codec object is still intact, then jumps back to the
// setjmp in DecodeJpegInto.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings (corrupt data the library steps over) are counted, not printed.
void JpegQuietMessage(j_common_ptr) {}

// No C++ object with a destructor lives in this frame across setjmp: a
// longjmp back here must not skip one.
void DecodeJpegInto(const std::vector<std::uint8_t>& bytes, JpegDecoded& out) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager manager;
  // Fills the manager with the library's default handlers, so the two replacements have to come
  // after it.
  cinfo.err = jpeg_std_error(&manager.pub);
  manager.pub.error_exit = JpegErrorExit;
  manager.pub.output_message = JpegQuietMessage;
  manager.message[0] = '\0';
  // Set before the decompressor is created, because from that call on libjpeg may report an error
  // through the jump. The branch runs when setjmp returns the 1 passed by longjmp; on the direct
  // pass it returns 0 and is skipped.
  if (setjmp(manager.jump)) {
    out.ok = false;
    out.error = manager.message;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads from this memory in place, so the bytes must stay alive and unchanged until
  // decoding is finished.
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets the default output colours and starting the decompressor fixes them,
  // so the choice has to be made between the two calls.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  // The number of channels stored in the file, not of the output: a greyscale file would give 1
  // here although the rows are requested as RGB.
  out.components = cinfo.num_components;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // The library advances output_scanline as rows are delivered, so the next address follows from
    // it: at a width of 17, row 2 starts at byte 2 * 17 * 3 = 102.
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // Read after the finish, which can still add warnings.
  out.warnings = manager.pub.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
}

// Holds the result one frame above the setjmp. An error jumps back into DecodeJpegInto, never past
// this function, so the vector and the string here are destroyed in the normal way.
JpegDecoded DecodeJpeg(const std::vector<std::uint8_t>& bytes) {
  JpegDecoded out;
  DecodeJpegInto(bytes, out);
  return out;
}

std::vector<std::uint8_t> EncodeJpeg(const RgbImage& image, int quality) {
  TBitmap raster = RasterOf(image);
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(quality);
  jpeg.Assign(&raster);
  TMemoryStream memory;
  jpeg.SaveToStream(memory);
  return memory.Bytes();
}

// Slow waves: at most a few levels between neighbours whatever the size, so
// that chroma subsampling loses little and the error measures the codec alone.
RgbImage SmoothImage(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* p = image.rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 3) {
      // 128 plus or minus 90 stays within 38 to 218, so neither the cast nor the codec has to clip
      // a value. Blue stays within 68 to 188.
      p[0] = static_cast<std::uint8_t>(std::lround(128 + 90 * std::sin(x / 23.0 + y / 31.0)));
      p[1] = static_cast<std::uint8_t>(std::lround(128 + 90 * std::cos(x / 37.0 - y / 19.0)));
      p[2] = static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin((x + y) / 29.0)));
    }
  }
  return image;
}

// Walks the length of the first vector and indexes the second with it, so the second must be at
// least as long; the caller asserts equal sizes first. An empty input gives 0 instead of a
// division by zero.
double MeanAbsoluteError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

struct JpegSize {
  const char* name;
  int width;
  int height;
};

void PrintTo(const JpegSize& size, std::ostream* os) { *os << size.name; }

// With chroma halved in both directions, which is cjpeg's default, a coding unit covers 16 by 16
// pixels. 16 by 16 fills one unit exactly, while 17 by 33 spills over into 2 by 3 units and has
// its edges padded to 32 by 48.
const JpegSize kJpegSizes[] = {
    {"W1xH1", 1, 1}, {"W7xH5", 7, 5}, {"W16xH16", 16, 16}, {"W17xH33", 17, 33}, {"W640xH8", 640, 8},
};
const int kJpegQualities[] = {1, 50, 90, 100};

class JpegRoundTrip : public ::testing::TestWithParam<std::tuple<JpegSize, int>> {};

TEST_P(JpegRoundTrip, LibjpegDecodesCloseToTheSource) {
  const JpegSize size = std::get<0>(GetParam());
  const int quality = std::get<1>(GetParam());
  const RgbImage image = SmoothImage(size.width, size.height);
  const std::vector<std::uint8_t> bytes = EncodeJpeg(image, quality);

  const JpegDecoded decoded = DecodeJpeg(bytes);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.warnings, 0) << "libjpeg stepped over corrupt data";
  EXPECT_EQ(decoded.width, size.width);
  EXPECT_EQ(decoded.height, size.height);
  EXPECT_EQ(decoded.components, 3);
  // Stops the test on a wrong size, because the error measure below relies on both vectors being
  // equally long.
  ASSERT_EQ(decoded.rgb.size(), image.rgb.size());

  // Quality 1 is allowed to look like anything; it only has to decode.
  const double limit = quality >= 100 ? 3.0 : quality >= 90 ? 6.0 : quality >= 50 ? 10.0 : 1e9;
  const double error = MeanAbsoluteError(decoded.rgb, image.rgb);
  // The limit is a mean difference in levels per channel byte, for example below 6 at quality 90.
  // For quality 1 the limit of 1e9 is out of reach, since the mean cannot exceed 255.
  EXPECT_LT(error, limit) << "at quality " << quality;
  // Puts the measured error into GoogleTest's XML or JSON report, so it can be read for passing
  // cases too.
  RecordProperty("mean_abs_error", std::to_string(error));
}

INSTANTIATE_TEST_SUITE_P(SizesAndQualities, JpegRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kJpegSizes), ::testing::ValuesIn(kJpegQualities)),
                         [](const ::testing::TestParamInfo<JpegRoundTrip::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_Q" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The writer promises cjpeg's baseline, float-DCT output for the same pixels,
// byte for byte, both from the image model and from the capture path.
class JpegMatchesCjpeg : public ::testing::TestWithParam<std::tuple<JpegSize, int>> {};

TEST_P(JpegMatchesCjpeg, ByteForByte) {
  const JpegSize size = std::get<0>(GetParam());
  const int quality = std::get<1>(GetParam());
  // Noise instead of the smooth waves: it spreads over many coefficients, so a difference in
  // transform, quantization or Huffman coding is more likely to reach the bytes.
  const RgbImage image = GradientWithNoise(size.width, size.height, 40, 7);

  TempDir dir;
  testsupport::WritePpmFile(dir.File("in.ppm"), image);
  // The -baseline switch matters at low quality, as it caps the quantizer steps at 255. Quality 1
  // multiplies the base table by 50, so a base step of 16 would become 800.
  const auto cjpeg = RunProcess({VELAMIRA_CJPEG, "-quality", std::to_string(quality), "-dct", "float", "-baseline",
                                 "-outfile", dir.File("ref.jpg"), dir.File("in.ppm")});
  ASSERT_TRUE(cjpeg.started) << "cannot start " << VELAMIRA_CJPEG;
  ASSERT_TRUE(cjpeg.exited && cjpeg.exitStatus == 0) << cjpeg.err;
  const std::vector<std::uint8_t> reference = ReadFileBytes(dir.File("ref.jpg"));
  // Without this, an empty reference would match an encoder that wrote nothing.
  ASSERT_FALSE(reference.empty());

  EXPECT_EQ(EncodeJpeg(image, quality), reference) << "TJPEGImage differs from cjpeg";

  TBitmap raster = RasterOf(image);
  // The same pixels and quality through the capture path. The 0 is the palette index, which the
  // GIF tests vary.
  WriteCapture(raster, TCaptureFormat::JPG, dir.File("capture.jpg"), 0, quality);
  EXPECT_EQ(ReadFileBytes(dir.File("capture.jpg")), reference) << "the capture path differs from cjpeg";
}

const JpegSize kCjpegSizes[] = {{"W16xH16", 16, 16}, {"W17xH33", 17, 33}, {"W640xH8", 640, 8}};

INSTANTIATE_TEST_SUITE_P(SizesAndQualities, JpegMatchesCjpeg,
                         ::testing::Combine(::testing::ValuesIn(kCjpegSizes), ::testing::ValuesIn(kJpegQualities)),
                         [](const ::testing::TestParamInfo<JpegMatchesCjpeg::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_Q" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// PNG through pngtopnm and PIL, checked by pngcheck

struct PngCase {
  const char* name;
  int width;
  int height;
  int noise;
  TPixelFormat format;
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

// Rows of one pixel and of one byte's worth, odd widths whose rows are no
// multiple of anything, 24-bit rasters, and a 4K screen whose compressed data
// needs several IDAT chunks.
const PngCase kPngCases[] = {
    {"W1xH1", 1, 1, 0, TPixelFormat::pfDevice},
    {"W1xH300", 1, 300, 30, TPixelFormat::pfDevice},
    {"W300xH1", 300, 1, 30, TPixelFormat::pfDevice},
    {"W17xH3", 17, 3, 30, TPixelFormat::pfDevice},
    {"W333xH77Noise", 333, 77, 255, TPixelFormat::pfDevice},
    {"W17xH3_24bit", 17, 3, 30, TPixelFormat::pf24bit},
    {"W641xH9_24bit", 641, 9, 255, TPixelFormat::pf24bit},
    {"W3840xH2160", 3840, 2160, 40, TPixelFormat::pfDevice},
};

// The raster a capture holds, with the unused fourth byte of every 32-bit
// pixel set to rubbish: none of it may reach the file.
TBitmap RasterWithRubbish(const RgbImage& image, TPixelFormat format) {
  TBitmap raster(image.width, image.height, format);
  // Four bytes a pixel in a 32-bit raster, three in a 24-bit one; just the first kind has a spare
  // byte to fill with rubbish.
  const int step = raster.BitsPerPixel() / 8;
  testsupport::Prng prng(77);
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = raster.ScanLine(y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      // The raster stores blue, green, red while the test image stores red, green, blue, so the
      // outer two bytes change places.
      row[step * x + 0] = p[2];
      row[step * x + 1] = p[1];
      row[step * x + 2] = p[0];
      // Setting the lowest bit keeps the rubbish from ever being 0: 0xA4 becomes 0xA5. A zero byte
      // could pass for a clean one and hide a leak.
      if (step == 4) row[step * x + 3] = static_cast<std::uint8_t>(prng.Next() | 1);
    }
  }
  return raster;
}

// Each byte is widened before its shift; as a plain int, a byte of 128 or more shifted by 24 would
// reach the sign bit. The bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640. Four bytes must be
// available from the given position.
std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

struct PngChunk {
  std::string type;
  std::size_t offset;  // of the data
  std::uint32_t length;
};

// The chunks in file order; fails the test when they do not tile the file.
std::vector<PngChunk> ChunksOf(const std::vector<std::uint8_t>& file) {
  std::vector<PngChunk> chunks;
  // Skips the eight bytes of the PNG signature.
  std::size_t at = 8;
  // The 12 bytes around the data are length, type and checksum, four each. A 13-byte IHDR at 8
  // thus leads to the next chunk at 8 + 12 + 13 = 33. A length that points beyond the file ends
  // the loop and fails the comparison after it.
  while (at + 12 <= file.size()) {
    const std::uint32_t length = BigEndian32(file, at);
    chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                      at + 8, length});
    at += 12 + std::size_t{length};
  }
  EXPECT_EQ(at, file.size()) << "the chunks do not end where the file does";
  return chunks;
}

// PPM tokens: magic, width, height, maxval; then the pixels.
bool SplitPpm(const std::string& ppm, std::vector<std::string>& header, std::string& pixels) {
  // Expects an empty header vector, since its size counts the tokens found. "P6\n17 3\n255\n"
  // splits into P6, 17, 3 and 255. Comment lines, which the format allows, are not handled.
  std::size_t at = 0;
  while (header.size() < 4) {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const std::size_t start = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    // The text ended within a token or before one, so no separator and no pixels can follow.
    if (at >= ppm.size()) return false;
    header.push_back(ppm.substr(start, at - start));
  }
  // Skips exactly one separator after the last token. Skipping more would swallow pixels whose
  // bytes happen to equal a space or a newline.
  pixels = ppm.substr(at + 1);
  return true;
}

class PngRoundTrip : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRoundTrip, IndependentDecodersGetEveryPixelBack) {
  const PngCase& c = GetParam();
  const RgbImage image = GradientWithNoise(c.width, c.height, c.noise, static_cast<std::uint32_t>(c.width * 31 + c.height));
  const std::string expected(image.rgb.begin(), image.rgb.end());
  TempDir dir;
  const std::string path = dir.File("capture.png");
  TBitmap raster = RasterWithRubbish(image, c.format);
  WriteCapture(raster, TCaptureFormat::PNG, path, 0, 90);

  // The layout: signature, IHDR of an 8-bit RGB image, IDAT pieces, IEND,
  // nothing else (no alpha, gamma or time).
  const std::vector<std::uint8_t> file = ReadFileBytes(path);
  // The smallest possible file: 8 bytes of signature, 25 of IHDR, and 12 each for an empty IDAT
  // and the IEND, 57 in all. The fixed reads of the IHDR below depend on it.
  ASSERT_GE(file.size(), 8u + 25 + 12 + 12);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 8, std::begin(png::kSignature)));
  const std::vector<PngChunk> chunks = ChunksOf(file);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  ASSERT_EQ(chunks.front().length, 13u);
  const std::size_t ihdr = chunks.front().offset;
  EXPECT_EQ(BigEndian32(file, ihdr), static_cast<std::uint32_t>(c.width));
  EXPECT_EQ(BigEndian32(file, ihdr + 4), static_cast<std::uint32_t>(c.height));
  // The five bytes after width and height: 8 bits a sample, colour type 2 for RGB without alpha,
  // then the standard compression and filter methods and no interlacing.
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(ihdr + 8),
                                      file.begin() + static_cast<std::ptrdiff_t>(ihdr + 13)),
            (std::vector<std::uint8_t>{8, 2, 0, 0, 0}))
      << "bit depth, colour type, compression, filter, interlace";
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_EQ(chunks.back().length, 0u);
  // Covers the chunks between the first and the last; any type other than IDAT among them is a
  // failure.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
    EXPECT_LE(chunks[i].length, png::kMaxIdatPiece) << "chunk " << i;
  }
  // Of the cases above just the 3840 by 2160 one reaches this size. More than three chunks means
  // at least two IDATs between IHDR and IEND.
  if (c.width * c.height >= 1920 * 1080) {
    EXPECT_GT(chunks.size(), 3u) << "a large capture spans several IDATs";
  }

  // Besides the structure, pngcheck verifies the chunk checksums, which the walk over the chunks
  // above steps over unread.
  const auto check = RunProcess({VELAMIRA_PNGCHECK, "-v", path});
  ASSERT_TRUE(check.started) << "cannot start " << VELAMIRA_PNGCHECK;
  EXPECT_TRUE(check.exited && check.exitStatus == 0) << check.out << check.err;

  // The second argument names the file that receives the program's output, which is read back
  // below as raw bytes.
  const auto netpbm = RunProcess({VELAMIRA_PNGTOPNM, path}, dir.File("netpbm.ppm"));
  ASSERT_TRUE(netpbm.started) << "cannot start " << VELAMIRA_PNGTOPNM;
  ASSERT_TRUE(netpbm.exited && netpbm.exitStatus == 0) << netpbm.err;
  const std::vector<std::uint8_t> ppmBytes = ReadFileBytes(dir.File("netpbm.ppm"));
  std::vector<std::string> header;
  std::string pixels;
  ASSERT_TRUE(SplitPpm(std::string(ppmBytes.begin(), ppmBytes.end()), header, pixels));
  EXPECT_EQ(header, (std::vector<std::string>{"P6", std::to_string(c.width), std::to_string(c.height), "255"}));
  // Compared inside EXPECT_TRUE, so a mismatch does not print both strings; the largest case has
  // 3840 * 2160 * 3 = 24,883,200 bytes.
  EXPECT_TRUE(pixels == expected) << "pngtopnm reads other pixels";

  // PIL prints the mode and size, then the raw RGB bytes.
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "image = Image.open(sys.argv[1])\n"
      "image.load()\n"
      "sys.stdout.buffer.write(('%s %d %d\\n' % (image.mode, image.width, image.height)).encode())\n"
      "sys.stdout.buffer.write(image.tobytes())\n";
  const auto pil = RunProcess({VELAMIRA_PYTHON3, "-c", script, path}, dir.File("pil.out"));
  ASSERT_TRUE(pil.started) << "cannot start " << VELAMIRA_PYTHON3;
  ASSERT_TRUE(pil.exited && pil.exitStatus == 0) << pil.err;
  const std::vector<std::uint8_t> pilBytes = ReadFileBytes(dir.File("pil.out"));
  const std::string pilOut(pilBytes.begin(), pilBytes.end());
  // The first newline belongs to the text line, because that line is written before the pixels.
  // Later bytes of value 10 are pixel data.
  const std::size_t newline = pilOut.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(pilOut.substr(0, newline), "RGB " + std::to_string(c.width) + " " + std::to_string(c.height));
  // Compares the whole rest of the output, so missing or surplus bytes fail as well as wrong ones.
  EXPECT_TRUE(pilOut.compare(newline + 1, std::string::npos, expected) == 0) << "PIL reads other pixels";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip, ::testing::ValuesIn(kPngCases),
                         [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// The image model and the capture path write the same bytes, and the raster
// they were given is left as it was.
TEST(PngCaptureFile, MatchesTheImageModelAndLeavesTheRasterAlone) {
  const RgbImage image = GradientWithNoise(37, 23, 20, 99);
  TBitmap raster = RasterWithRubbish(image, TPixelFormat::pfDevice);
  // A copy taken before either encoder has seen the raster, for the comparison at the end.
  const TBitmap before = raster.Clone();
  TPNGImage png;
  png.Assign(&raster);
  TMemoryStream memory;
  png.SaveToStream(memory);

  TempDir dir;
  WriteCapture(raster, TCaptureFormat::PNG, dir.File("capture.png"), 0, 90);
  EXPECT_EQ(ReadFileBytes(dir.File("capture.png")), memory.Bytes());
  for (int y = 0; y < raster.Height(); ++y) {
    // Whole rows are compared, including the rubbish in the fourth bytes, so an encoder that
    // tidied up its input in place would be caught.
    ASSERT_EQ(std::memcmp(raster.ScanLine(y), before.ScanLine(y), raster.RowStride()), 0) << "row " << y;
  }
}

}  // namespace
}  // namespace velamira
