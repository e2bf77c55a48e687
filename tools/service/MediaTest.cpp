// Telling an MP4 from its bytes, finding its picture size in its boxes, and
// the Range header of a request for it: the edges the tests of the running
// service would need a file per case for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteRange.h"
#include "ShotStore.h"

namespace velamira::service {
namespace {

// ---------------------------------------------------------------------------
// MP4 boxes written by hand: a 32-bit big-endian size that counts the
// whole box, four characters of type, the content.

std::string Word(std::uint32_t value) {
  // The highest byte goes first, and each cast keeps the low 8 bits: 0x200 becomes 00 00 02 00.
  // The braces build the string from four single characters, so zero bytes stay in it.
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The 8 stands for the size word and the type, so `type` must have exactly four characters. An
// empty box is 8 bytes long and says so in its size.
std::string Box(const std::string& type, const std::string& content) {
  return Word(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

// ftyp: major brand, minor version, compatible brands.
std::string Ftyp(const std::string& major, const std::vector<std::string>& brands) {
  // Each brand has to be four characters long, or the ones after it shift out of step.
  std::string content = major + Word(0x200);
  for (const std::string& brand : brands) content += brand;
  return Box("ftyp", content);
}

// This box is 32 bytes long: 8 of header, 4 of major brand, 4 of version and four brands of 4. The
// offsets in the tests below rest on that.
std::string StandardFtyp() { return Ftyp("isom", {"isom", "iso2", "avc1", "mp41"}); }

// The tests fill this by position, as in {Fixed(10), Fixed(10), "vide", 0, 2}, so the order of the
// fields must not change.
struct TTrack {
  std::uint32_t width = 0;  // 16.16 fixed point
  std::uint32_t height = 0;
  const char* handler = "vide";
  int version = 0;
  std::uint32_t flags = 3;  // enabled, in the movie
  bool quarterTurn = false;
};

// tkhd as version 0 (32-bit times) or 1 (64-bit), then the matrix and the
// size; mdia holding only the handler box.
std::string Track(const TTrack& track) {
  // The version takes the top byte and the flags the lower three: version 1 with flags 3 gives
  // 0x01000003.
  std::string header = Word(static_cast<std::uint32_t>(track.version) << 24 | track.flags);
  // Version 0 has five 32-bit fields here, 20 bytes. Version 1 widens both times and the duration
  // to 64 bits, which adds 12 and moves the matrix and the size back by as much.
  header += std::string(track.version == 1 ? 32 : 20, '\0');  // times, track id, reserved, duration
  header += std::string(16, '\0');                             // reserved, layer, group, volume, reserved
  const std::uint32_t one = 0x10000;
  const std::uint32_t minusOne = 0xFFFF0000;
  // Row by row, the first two columns are 16.16 numbers and the third is 2.30, where 0x40000000 is
  // 1.0. The turned matrix has zeros on the diagonal and 1 and -1 beside it, so width and height
  // change places on the screen; 0xFFFF0000 is -1.0 in two's complement.
  const std::vector<std::uint32_t> matrix =
      track.quarterTurn ? std::vector<std::uint32_t>{0, one, 0, minusOne, 0, 0, 0, 0, 0x40000000}
                        : std::vector<std::uint32_t>{one, 0, 0, 0, one, 0, 0, 0, 0x40000000};
  for (const std::uint32_t value : matrix) header += Word(value);
  header += Word(track.width) + Word(track.height);
  // The handler code sits 8 bytes into the content, after the version word and a reserved one. It
  // alone tells sound from video here, since the name that follows is the same for both.
  const std::string handler = Box("hdlr", Word(0) + Word(0) + track.handler + std::string(12, '\0') + "Video" + '\0');
  // An mdhd of zeros stands before the handler, so the handler is not the first child of mdia.
  return Box("trak", Box("tkhd", header) + Box("mdia", Box("mdhd", std::string(24, '\0')) + handler));
}

// The tracks keep the order given, on which the tests for the first usable video track depend.
std::string Movie(const std::vector<TTrack>& tracks) {
  std::string content = Box("mvhd", std::string(100, '\0'));
  for (const TTrack& track : tracks) content += Track(track);
  return Box("moov", content);
}

// Whole pixels go in the upper 16 bits: 64 becomes 0x00400000. A test adds to the lower 16 to get
// a fraction.
constexpr std::uint32_t Fixed(int value) { return static_cast<std::uint32_t>(value) << 16; }

// The mdat box is 308 bytes long. With movieFirst false the movie box therefore starts at byte
// 340, after 32 bytes of ftyp and those 308.
std::string VideoFile(const std::vector<TTrack>& tracks, bool movieFirst = true) {
  const std::string media = Box("mdat", std::string(300, '\x5A'));
  return StandardFtyp() + (movieFirst ? Movie(tracks) + media : media + Movie(tracks));
}

TImageKind Sniff(const std::string& bytes) { return SniffImage(bytes.data(), bytes.size()); }

// ---------------------------------------------------------------------------

TEST(MediaSniff, TakesMp4ByItsFtypBoxAndRefusesWhatOnlyLooksLikeOne) {
  const std::string movie = Movie({{Fixed(64), Fixed(48)}});
  // A 16-byte ftyp box without compatible brands. The length given to std::string keeps the zero
  // bytes, at which a plain literal would end. The row for a size under 16 puts 0x0C in its last
  // size byte and keeps 12 bytes, so size and content still agree.
  const std::string ftypAt4 = std::string("\0\0\0\x10", 4) + "ftypisom" + Word(0);
  struct TCase {
    const char* label;
    std::string bytes;
    TImageKind kind;
  };
  // Each refused row breaks as little as it can. The box of size 18 really has 18 bytes, so only
  // the step of 4 is wrong, and the junk after ftyp claims a size of 3, less than a box header. A
  // size of 1 announces a 64-bit size: it is accepted on the mdat that follows, but not on ftyp
  // itself.
  const std::vector<TCase> cases = {
      {"as ffmpeg writes it", StandardFtyp() + movie, TImageKind::Mp4},
      {"MP4 brand only among the compatible ones", Ftyp("M4V ", {"M4V ", "mp42", "isom"}) + movie, TImageKind::Mp4},
      {"no compatible brands", Ftyp("mp42", {}) + movie, TImageKind::Mp4},
      {"an empty compatible brand", Ftyp("isom", {std::string(4, '\0'), "mp41"}) + movie, TImageKind::Mp4},
      {"a 64-bit mdat after it", StandardFtyp() + Word(1) + "mdat" + std::string(8, '\0'), TImageKind::Mp4},
      {"QuickTime", Ftyp("qt  ", {"qt  "}) + movie, TImageKind::None},
      {"QuickTime claiming MP4 too", Ftyp("qt  ", {"qt  ", "isom"}) + movie, TImageKind::None},
      {"HEIF image", Ftyp("heic", {"mif1", "heic"}) + movie, TImageKind::None},
      {"unprintable major brand", Ftyp(std::string("is\x01m", 4), {"isom"}) + movie, TImageKind::None},
      {"unprintable compatible brand", Ftyp("isom", {std::string("\xFF\xFF\xFF\xFF", 4)}) + movie, TImageKind::None},
      {"ftyp size under 16", ftypAt4.substr(0, 3) + "\x0C" + ftypAt4.substr(4, 8) + movie, TImageKind::None},
      {"ftyp size not in steps of 4", Word(18) + "ftypisom" + Word(0) + "is" + movie, TImageKind::None},
      {"ftyp size huge", Word(0x7FFFFFFF) + "ftypisom" + Word(0) + movie, TImageKind::None},
      {"ftyp size 1 (64-bit)", Word(1) + "ftyp" + std::string(8, '\0') + "isom" + Word(0) + movie, TImageKind::None},
      {"ftyp elsewhere", Box("free", "") + StandardFtyp() + movie, TImageKind::None},
      {"nothing after the ftyp box", StandardFtyp(), TImageKind::None},
      {"junk after the ftyp box", StandardFtyp() + std::string("\0\0\0\x03\x01\x02\x03\x04", 8), TImageKind::None},
      {"cut inside the ftyp box", StandardFtyp().substr(0, 20), TImageKind::None},
      {"ftyp and random bytes", "abcdftypisom" + std::string(40, '\x90'), TImageKind::None},
      {"JPEG", std::string("\xFF\xD8\xFF\xE0", 4), TImageKind::Jpeg},
      {"PNG", std::string("\x89PNG\r\n\x1A\n", 8), TImageKind::Png},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Sniff(row.bytes), row.kind);
  }
}

TEST(MediaSniff, AFileStillArrivingIsUndecidedOnlyUntilItsStartCanTell) {
  const std::string video = VideoFile({{Fixed(64), Fixed(48)}});
  // The whole ftyp box and the header of the box after it: 32 + 8 = 40 bytes. Every shorter start,
  // from 0 to 39 bytes, must stay undecided.
  const std::size_t enough = StandardFtyp().size() + 8;
  for (std::size_t size = 0; size < enough; ++size) {
    EXPECT_EQ(SniffStart(video.data(), size), std::nullopt) << size;
  }
  EXPECT_EQ(SniffStart(video.data(), enough), TImageKind::Mp4);
  // Images are told by their signatures alone, and anything else as soon
  // as bytes 4 to 7 are not "ftyp".
  EXPECT_EQ(SniffStart("\xFF\xD8\xFF", 3), TImageKind::Jpeg);
  // Two bytes of the three-byte JPEG signature are not enough to tell.
  EXPECT_EQ(SniffStart("\xFF\xD8", 2), std::nullopt);
  EXPECT_EQ(SniffStart("hola, esto", 10), TImageKind::None);
  // An ftyp box too large to be one never keeps the upload waiting.
  const std::string huge = Word(kMaxFtypBytes + 4) + "ftypisom" + std::string(kSniffBytes, 'a');
  // Only the first 8 bytes are passed, the size and the type, so the size field alone must bring
  // the refusal.
  EXPECT_EQ(SniffStart(huge.data(), 8), TImageKind::None);
}

TEST(MediaSize, ReadsTheFirstEnabledVideoTrackWhereverTheMovieBoxLies) {
  // Its size is zero, so a reader that took this track for the video would find no usable size.
  const TTrack sound{0, 0, "soun"};
  struct TCase {
    const char* label;
    std::string file;
    std::optional<std::pair<int, int>> size;
  };
  // The fractional row is 99.5625 by 50.0625, which rounds to 100 by 50. Flags of 2 leave the
  // lowest bit, "enabled", unset. The file cut at 400 bytes keeps only 60 bytes of its movie box,
  // which starts at 340.
  const std::vector<TCase> cases = {
      {"movie box first", VideoFile({{Fixed(64), Fixed(48)}}), std::make_pair(64, 48)},
      {"movie box after the media", VideoFile({{Fixed(1920), Fixed(1080)}}, false), std::make_pair(1920, 1080)},
      {"version 1 track header", VideoFile({{Fixed(640), Fixed(360), "vide", 1}}), std::make_pair(640, 360)},
      {"fractional size rounded", VideoFile({{Fixed(99) + 0x9000, Fixed(50) + 0x1000}}), std::make_pair(100, 50)},
      {"sound track first", VideoFile({sound, {Fixed(320), Fixed(240)}}), std::make_pair(320, 240)},
      {"disabled video track skipped",
       VideoFile({{Fixed(10), Fixed(10), "vide", 0, 2}, {Fixed(30), Fixed(20)}}), std::make_pair(30, 20)},
      {"a quarter turn", VideoFile({{Fixed(1080), Fixed(1920), "vide", 0, 3, true}}), std::make_pair(1920, 1080)},
      {"sound only", VideoFile({sound}), std::nullopt},
      {"zero size", VideoFile({{0, Fixed(48)}}), std::nullopt},
      {"no movie box", StandardFtyp() + Box("mdat", "xyz"), std::nullopt},
      {"movie box cut short", VideoFile({{Fixed(64), Fixed(48)}}, false).substr(0, 400), std::nullopt},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.label);
    const std::optional<TImageSize> size = ImageSizeOf(TImageKind::Mp4, row.file);
    // ASSERT leaves the test on a mismatch, so row.size is not read below when it is empty.
    ASSERT_EQ(size.has_value(), row.size.has_value());
    if (size) {
      EXPECT_EQ(size->width, row.size->first);
      EXPECT_EQ(size->height, row.size->second);
    }
  }
}

TEST(MediaSize, AHostileFileCostsABoundedNumberOfSmallReads) {
  // A movie box of ten thousand empty boxes before its track, a box whose
  // size points past its parent, and one that runs to its parent's end.
  std::string crowded;
  for (int i = 0; i < 10000; ++i) crowded += Box("free", "");
  // The track at the end is a good one, but ten thousand boxes of 8 bytes lie before it. The
  // reader is expected to give up rather than reach it.
  const std::string many = StandardFtyp() + Box("moov", crowded + Track({Fixed(64), Fixed(48)}));
  const std::string pastItsParent =
      StandardFtyp() + Box("moov", Word(0x7FFFFFF0) + "trak" + Track({Fixed(64), Fixed(48)}));
  // The trak box of size 0 holds nothing but an empty tkhd box, a header of 8 bytes with no track
  // fields to read.
  const std::string zeroSizedChild = StandardFtyp() + Box("moov", Word(0) + "trak" + Word(8) + "tkhd");
  for (const std::string* file : {&many, &pastItsParent, &zeroSizedChild}) {
    int reads = 0;
    std::size_t largest = 0;
    // Stands in for the file and records how often and how much is asked for. Near the end it
    // returns fewer bytes than asked, and past the end none; without the offset check substr would
    // throw.
    const TReadAt read = [&](std::uint64_t offset, std::size_t size) {
      ++reads;
      largest = std::max(largest, size);
      return offset < file->size() ? file->substr(offset, size) : std::string();
    };
    EXPECT_EQ(Mp4SizeOf(read, file->size()), std::nullopt);
    EXPECT_LE(reads, 256);
    // A whole version 1 tkhd box as Track writes it has just this size: 8 + 4 + 32 + 16 + 36 + 8.
    EXPECT_LE(largest, 104u);
  }
}

// Both ends of a range count, so the last byte of 1000 is 999. An end past it is cut back, and
// "-100" means the last 100 bytes, 900 to 999. A start at 1000 or an empty suffix cannot be
// satisfied. What is malformed, backward, multiple or too big for 64 bits gets the whole file.
TEST(ByteRanges, ServesOneRangeRefusesOnesPastTheEndAndIgnoresTheRest) {
  struct TCase {
    const char* value;
    TRangeAnswer answer;
    std::uint64_t first;
    std::uint64_t last;
  };
  // A file of 1000 bytes.
  const std::vector<TCase> cases = {
      {"bytes=0-1", TRangeAnswer::Part, 0, 1},
      {"bytes=0-", TRangeAnswer::Part, 0, 999},
      {"bytes=500-", TRangeAnswer::Part, 500, 999},
      {"bytes=990-5000", TRangeAnswer::Part, 990, 999},
      {"bytes=999-999", TRangeAnswer::Part, 999, 999},
      {"bytes=-100", TRangeAnswer::Part, 900, 999},
      {"bytes=-5000", TRangeAnswer::Part, 0, 999},
      {" Bytes=10-20 ", TRangeAnswer::Part, 10, 20},
      {"bytes=1000-", TRangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=1000-2000", TRangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=-0", TRangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=5-4", TRangeAnswer::Whole, 0, 0},
      {"bytes=0-1,3-4", TRangeAnswer::Whole, 0, 0},
      {"bytes=-", TRangeAnswer::Whole, 0, 0},
      {"bytes=", TRangeAnswer::Whole, 0, 0},
      {"bytes=a-b", TRangeAnswer::Whole, 0, 0},
      {"bytes=+1-2", TRangeAnswer::Whole, 0, 0},
      {"bytes = 1-2", TRangeAnswer::Whole, 0, 0},
      {"items=0-1", TRangeAnswer::Whole, 0, 0},
      {"bytes=99999999999999999999-", TRangeAnswer::Whole, 0, 0},
      {"", TRangeAnswer::Whole, 0, 0},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.value);
    // A fresh range for each row, so that no row passes on values left by the one before.
    TByteRange range;
    EXPECT_EQ(ParseByteRange(row.value, 1000, range), row.answer);
    // In the other rows first and last are only fillers.
    if (row.answer == TRangeAnswer::Part) {
      EXPECT_EQ(range.first, row.first);
      EXPECT_EQ(range.last, row.last);
    }
  }
}

}  // namespace
}  // namespace velamira::service
