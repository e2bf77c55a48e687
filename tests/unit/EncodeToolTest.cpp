// The encode tool as a user runs it: a separate process, real files, the exit
// status and what it prints.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace velamira {
namespace {

using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::RgbImage;
using testsupport::RunProcess;
using testsupport::SplitLines;
using testsupport::TempDir;

ProcessResult RunTool(std::vector<std::string> args, const std::string& stdoutFile = "") {
  args.insert(args.begin(), VELAMIRA_ENCODE_TOOL);
  return RunProcess(args, stdoutFile);
}

// A clean success: status 0, no signal, nothing on stderr.
void ExpectSuccess(const ProcessResult& run) {
  ASSERT_TRUE(run.started) << "cannot start " << VELAMIRA_ENCODE_TOOL;
  EXPECT_FALSE(run.signaled) << "killed by signal " << run.signal;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + static_cast<std::size_t>(i)];
  return value;
}

class EncodeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = testsupport::GradientWithNoise(13, 7, 30, 2024);
    input_ = dir_.File("in.ppm");
    testsupport::WritePpmFile(input_, image_);
  }

  TempDir dir_;
  RgbImage image_;
  std::string input_;
};

TEST_F(EncodeTool, BmpHoldsThePpmPixels) {
  const std::string output = dir_.File("out.bmp");
  const ProcessResult run = RunTool({"bmp", input_, output});
  ExpectSuccess(run);
  EXPECT_EQ(run.out, "");

  const std::vector<std::uint8_t> bmp = ReadFileBytes(output);
  const std::size_t stride = static_cast<std::size_t>(image_.width) * 4;
  const std::size_t pixelBytes = stride * static_cast<std::size_t>(image_.height);
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(LittleEndian(bmp, 2, 4), bmp.size()) << "file size field";
  const std::uint32_t offset = LittleEndian(bmp, 10, 4);
  EXPECT_EQ(LittleEndian(bmp, 14, 4), 40u) << "info header size";
  EXPECT_EQ(static_cast<std::int32_t>(LittleEndian(bmp, 18, 4)), image_.width);
  // Positive height: rows are stored bottom-up.
  EXPECT_EQ(static_cast<std::int32_t>(LittleEndian(bmp, 22, 4)), image_.height);
  EXPECT_EQ(LittleEndian(bmp, 26, 2), 1u) << "planes";
  ASSERT_EQ(LittleEndian(bmp, 28, 2), 32u) << "bits per pixel";
  EXPECT_EQ(LittleEndian(bmp, 30, 4), 0u) << "compression";
  ASSERT_GE(offset, 54u);
  ASSERT_EQ(bmp.size(), offset + pixelBytes);

  for (int y = 0; y < image_.height; ++y) {
    const std::uint8_t* row = bmp.data() + offset + stride * static_cast<std::size_t>(image_.height - 1 - y);
    for (int x = 0; x < image_.width; ++x) {
      const std::uint8_t* rgb = image_.At(x, y);
      const std::uint8_t* bgrx = row + 4 * x;
      ASSERT_TRUE(bgrx[0] == rgb[2] && bgrx[1] == rgb[1] && bgrx[2] == rgb[0])
          << "pixel " << x << "," << y << " differs";
    }
  }
}

TEST_F(EncodeTool, JpgEqualsCjpegAtTheGivenQuality) {
  const std::string output = dir_.File("out.jpg");
  const ProcessResult run = RunTool({"jpg", input_, output, "--quality", "75"});
  ExpectSuccess(run);
  EXPECT_EQ(run.out, "");

  const ProcessResult cjpeg = RunProcess({VELAMIRA_CJPEG, "-quality", "75", "-dct", "float", "-baseline", "-outfile",
                                          dir_.File("ref.jpg"), input_});
  ASSERT_TRUE(cjpeg.exited && cjpeg.exitStatus == 0) << cjpeg.err;
  const std::vector<std::uint8_t> reference = ReadFileBytes(dir_.File("ref.jpg"));
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(ReadFileBytes(output), reference);
}

// netpbm, which shares no code with our writer, reads back the very pixels of
// the PPM: the same bytes once its own header is left aside.
TEST_F(EncodeTool, PngHoldsThePpmPixels) {
  const std::string output = dir_.File("out.png");
  const ProcessResult run = RunTool({"png", input_, output});
  ExpectSuccess(run);
  EXPECT_EQ(run.out, "");

  const std::string decoded = dir_.File("decoded.ppm");
  const ProcessResult netpbm = RunProcess({VELAMIRA_PNGTOPNM, output}, decoded);
  ASSERT_TRUE(netpbm.exited && netpbm.exitStatus == 0) << netpbm.err;
  const std::vector<std::uint8_t> bytes = ReadFileBytes(decoded);
  const std::size_t pixelBytes = image_.rgb.size();
  ASSERT_GT(bytes.size(), pixelBytes);
  EXPECT_TRUE(std::equal(image_.rgb.begin(), image_.rgb.end(), bytes.end() - static_cast<std::ptrdiff_t>(pixelBytes)));
  const std::string header(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(pixelBytes));
  EXPECT_EQ(header, "P6\n13 7\n255\n");
}

// --palette must reach the writer: with the monochrome palette each pixel is
// black or white by the luma rule.
TEST_F(EncodeTool, GifFollowsThePaletteOption) {
  const std::string output = dir_.File("out.gif");
  const ProcessResult run = RunTool({"gif", input_, output, "--palette", "3"});
  ExpectSuccess(run);
  EXPECT_EQ(run.out, "");

  const testsupport::DecodedGif gif = testsupport::DecodeGif(ReadFileBytes(output));
  ASSERT_TRUE(gif.ok) << gif.error;
  ASSERT_EQ(gif.imageCount, 1);
  ASSERT_EQ(gif.width, image_.width);
  ASSERT_EQ(gif.height, image_.height);
  ASSERT_EQ(gif.localColorCount, 256);
  int white = 0;
  for (int y = 0; y < image_.height; ++y) {
    for (int x = 0; x < image_.width; ++x) {
      const bool wantWhite = testsupport::MonochromeIsWhite(image_.At(x, y));
      white += wantWhite;
      const GifColorType& c = gif.localColors[gif.raster[static_cast<std::size_t>(y) * image_.width + x]];
      const int want = wantWhite ? 255 : 0;
      ASSERT_TRUE(c.Red == want && c.Green == want && c.Blue == want) << "pixel " << x << "," << y;
    }
  }
  // The picture must exercise both colours for the check to mean anything.
  ASSERT_GT(white, 0);
  ASSERT_LT(white, image_.width * image_.height);
}

class EncodeToolRepeat : public EncodeTool, public ::testing::WithParamInterface<const char*> {};

// Timing prints one machine-readable line, and the file left behind is the
// same as from a single write (each round starts from the unconverted raster).
TEST_P(EncodeToolRepeat, PrintsOneMedianLineAndWritesTheSameFile) {
  const std::string format = GetParam();
  const std::string once = dir_.File("once." + format);
  const std::string repeated = dir_.File("repeated." + format);
  ExpectSuccess(RunTool({format, input_, once}));

  const ProcessResult run = RunTool({format, input_, repeated, "--repeat", "3"});
  ExpectSuccess(run);
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(encode_ms_median=[0-9]+(\.[0-9]+)?)"))) << lines[0];
  EXPECT_EQ(run.out.back(), '\n');

  const std::vector<std::uint8_t> expected = ReadFileBytes(once);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadFileBytes(repeated), expected);
}

// The median line is the only result of a timing run; losing it must not
// look like success to the script that reads it.
TEST_F(EncodeTool, RepeatFailsWhenTheMedianCannotBePrinted) {
  const ProcessResult run = RunTool({"gif", input_, dir_.File("out.gif"), "--repeat", "1"}, "/dev/full");
  ASSERT_TRUE(run.started) << "cannot start " << VELAMIRA_ENCODE_TOOL;
  EXPECT_FALSE(run.signaled) << "killed by signal " << run.signal;
  ASSERT_TRUE(run.exited);
  EXPECT_NE(run.exitStatus, 0) << "the median line was lost on a full device, yet the run reports success";
  EXPECT_NE(run.err, "") << "no message about the lost output";
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeToolRepeat, ::testing::Values("gif", "jpg", "bmp", "png"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// Bad input: a non-zero status, one line that names the problem (then the
// usage line for a mistake on the command line), no crash, no file left.

enum class Input { kFile, kMissing, kDirectory };

struct BadCase {
  const char* name;
  Input input;
  std::string content;            // the input file's bytes, for Input::kFile
  std::vector<std::string> args;  // "{in}", "{out}" and "{dir}" stand for the paths
  std::vector<std::string> needles;  // each appears in the first line, placeholders too
  bool usage;                     // a command-line mistake: the usage line follows
};

void PrintTo(const BadCase& bad, std::ostream* os) { *os << bad.name; }

std::string Pixels(std::size_t count) { return std::string(count * 3, '\x5a'); }
std::string GoodPpm() { return "P6\n4 3\n255\n" + Pixels(12); }

std::vector<BadCase> BadCases() {
  return {
      {"MissingInput", Input::kMissing, "", {"gif", "{in}", "{out}"}, {"{in}", "open"}, false},
      {"DirectoryAsInput", Input::kDirectory, "", {"gif", "{in}", "{out}"}, {"{in}", "read"}, false},
      {"EmptyFile", Input::kFile, "", {"gif", "{in}", "{out}"}, {"{in}", "P6"}, false},
      {"PlainP3", Input::kFile, "P3\n2 1\n255\n0 0 0 255 255 255\n", {"gif", "{in}", "{out}"}, {"{in}", "P6"}, false},
      {"PngHeader", Input::kFile, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {"jpg", "{in}", "{out}"},
       {"{in}", "P6"}, false},
      {"Maxval65535", Input::kFile, "P6\n2 1\n65535\n" + std::string(12, '\1'), {"bmp", "{in}", "{out}"},
       {"{in}", "maxval"}, false},
      {"Maxval0", Input::kFile, "P6\n2 1\n0\n" + Pixels(2), {"bmp", "{in}", "{out}"}, {"{in}", "maxval"}, false},
      {"TruncatedPixels", Input::kFile, "P6\n4 3\n255\n" + std::string(20, '\1'), {"gif", "{in}", "{out}"},
       {"{in}", "truncated"}, false},
      {"AbsurdWidth", Input::kFile, "P6\n999999999 5\n255\n" + Pixels(5), {"gif", "{in}", "{out}"},
       {"{in}", "width"}, false},
      {"WidthOverLimit", Input::kFile, "P6\n70000 1\n255\n" + Pixels(70000), {"gif", "{in}", "{out}"},
       {"{in}", "70000"}, false},
      {"GarbageWidth", Input::kFile, "P6\nabc 3\n255\n" + Pixels(9), {"jpg", "{in}", "{out}"}, {"{in}", "width"},
       false},
      {"Quality0", Input::kFile, GoodPpm(), {"jpg", "{in}", "{out}", "--quality", "0"}, {"--quality"}, true},
      {"Quality101", Input::kFile, GoodPpm(), {"jpg", "{in}", "{out}", "--quality", "101"}, {"--quality", "101"},
       true},
      {"QualityNotANumber", Input::kFile, GoodPpm(), {"jpg", "{in}", "{out}", "--quality", "abc"},
       {"--quality", "abc"}, true},
      {"PaletteNotANumber", Input::kFile, GoodPpm(), {"gif", "{in}", "{out}", "--palette", "2x"}, {"--palette", "2x"},
       true},
      {"UnknownFormat", Input::kFile, GoodPpm(), {"tiff", "{in}", "{out}"}, {"tiff"}, true},
      {"UnknownOption", Input::kFile, GoodPpm(), {"gif", "{in}", "{out}", "--bogus", "1"}, {"--bogus"}, true},
      {"RepeatWithoutValue", Input::kFile, GoodPpm(), {"gif", "{in}", "{out}", "--repeat"}, {"--repeat"}, true},
      {"TooFewArguments", Input::kFile, GoodPpm(), {"gif", "{in}"}, {"missing"}, true},
      // A device is written to as it is, never replaced by a file.
      {"GifToFullDevice", Input::kFile, GoodPpm(), {"gif", "{in}", "{full}"}, {"{full}"}, false},
      {"JpgToFullDevice", Input::kFile, GoodPpm(), {"jpg", "{in}", "{full}"}, {"{full}"}, false},
      {"BmpToFullDevice", Input::kFile, GoodPpm(), {"bmp", "{in}", "{full}"}, {"{full}"}, false},
      {"PngToFullDevice", Input::kFile, GoodPpm(), {"png", "{in}", "{full}"}, {"{full}"}, false},
      {"OutputIsAFolder", Input::kFile, GoodPpm(), {"png", "{in}", "{dir}"}, {"{dir}", "folder"}, false},
      // Sizes the PPM reader accepts but JPEG cannot hold (65500 at most).
      {"JpgWiderThanJpegAllows", Input::kFile, "P6\n65501 1\n255\n" + Pixels(65501), {"jpg", "{in}", "{out}"},
       {"{in}", "65501x1", "65500"}, false},
      {"JpgTallerThanJpegAllows", Input::kFile, "P6\n1 65501\n255\n" + Pixels(65501), {"jpg", "{in}", "{out}"},
       {"{in}", "1x65501", "65500"}, false},
      {"ZeroWidth", Input::kFile, "P6\n0 5\n255\n", {"jpg", "{in}", "{out}"}, {"{in}", "no pixels", "0x5"}, false},
      {"ZeroHeight", Input::kFile, "P6\n5 0\n255\n", {"gif", "{in}", "{out}"}, {"{in}", "no pixels", "5x0"}, false},
      {"ZeroByZero", Input::kFile, "P6\n0 0\n255\n", {"bmp", "{in}", "{out}"}, {"{in}", "no pixels", "0x0"}, false},
      {"OutputInMissingDirectory", Input::kFile, GoodPpm(), {"gif", "{in}", "{dir}/nowhere/out.gif"},
       {"{dir}/nowhere/out.gif"}, false},
  };
}

std::string Substitute(std::string text, const std::string& dir, const std::string& in, const std::string& out,
                       const std::string& full = "") {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}, {"{dir}", dir}, {"{full}", full}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(EncodeToolHelp, PrintsTheUsageAndSucceeds) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"gif", "--help"}, std::vector<std::string>{"-h"}}) {
    const ProcessResult run = RunTool(args);
    ExpectSuccess(run);
    EXPECT_EQ(run.out.rfind("usage: velamira-encode ", 0), 0u) << run.out;
    EXPECT_EQ(SplitLines(run.out).size(), 1u);
  }
}

// A device that refuses every write, as /dev/full does. As root, a node of
// its own in `dir`, so that a tool that wrongly replaced its output could
// not harm the system's; anyone else cannot replace /dev/full.
std::string FullDevice(const TempDir& dir) {
  if (::geteuid() != 0) return "/dev/full";
  const std::string node = dir.File("full");
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return "";
  return node;
}

// What a folder holds, by name.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The tool with a limit on the size of the files it writes (in 512-byte
// blocks), so that a write fails part-way as on a full disk; the signal
// that would kill it instead is ignored, so the write reports EFBIG.
ProcessResult RunToolWithFileLimit(int blocks, const std::vector<std::string>& args) {
  std::vector<std::string> command{"/bin/sh", "-c",
                                   "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
                                   VELAMIRA_ENCODE_TOOL};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command);
}

class EncodeToolOutput : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    format_ = GetParam();
    input_ = dir_.File("in.ppm");
    testsupport::WritePpmFile(input_, testsupport::GradientWithNoise(300, 200, 60, 7));
    output_ = dir_.File("picture." + format_);
  }
  TempDir dir_;
  std::string format_;
  std::string input_;
  std::string output_;
};

// A write that fails part-way (the file size limit stands in for a full
// disk) leaves the file that was at the output as it was, and nothing else.
TEST_P(EncodeToolOutput, AFailedWriteLeavesTheOlderFileAsItWasAndNoTemporaryFile) {
  testsupport::WriteFileBytes(output_, "an older picture");
  ASSERT_EQ(::chmod(output_.c_str(), 0640), 0);
  const std::set<std::string> before = Entries(dir_.Path());

  const ProcessResult run = RunToolWithFileLimit(4, {format_, input_, output_});

  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_NE(run.err.find(output_), std::string::npos) << run.err;
  EXPECT_EQ(Text(ReadFileBytes(output_)), "an older picture");
  EXPECT_EQ(ModeOf(output_) & 07777, 0640u);
  EXPECT_EQ(Entries(dir_.Path()), before) << "a temporary file was left behind";
}

// A complete image replaces the older file and keeps its permissions; a
// new file gets the usual ones; a link stays a link, and the file it leads
// to gets the image.
TEST_P(EncodeToolOutput, ACompleteImageReplacesTheOlderFileWhereverTheOutputLeads) {
  const std::string fresh = dir_.File("fresh." + format_);
  ExpectSuccess(RunTool({format_, input_, fresh}));
  const std::vector<std::uint8_t> image = ReadFileBytes(fresh);
  ASSERT_GT(image.size(), 1000u);
  EXPECT_EQ(ModeOf(fresh) & 07777, 0666u & ~CurrentUmask());

  testsupport::WriteFileBytes(output_, "an older picture");
  ASSERT_EQ(::chmod(output_.c_str(), 0640), 0);
  ExpectSuccess(RunTool({format_, input_, output_}));
  EXPECT_EQ(ReadFileBytes(output_), image);
  EXPECT_EQ(ModeOf(output_) & 07777, 0640u);

  std::filesystem::create_directory(dir_.File("real"));
  const std::string target = dir_.File("real/picture." + format_);
  testsupport::WriteFileBytes(target, "an older picture");
  const std::string link = dir_.File("link." + format_);
  std::filesystem::create_symlink("real/picture." + format_, link);
  ExpectSuccess(RunTool({format_, input_, link}));
  EXPECT_TRUE(S_ISLNK(ModeOf(link)));
  EXPECT_EQ(ReadFileBytes(target), image);
  EXPECT_EQ(Entries(dir_.File("real")), std::set<std::string>{"picture." + format_});
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeToolOutput, ::testing::Values("gif", "jpg", "bmp", "png"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Refused for its size before anything is written: the older file stays.
TEST(EncodeToolJpegLimit, ATooLargeImageLeavesTheOlderFileAndTheEdgeSizeIsWritten) {
  TempDir dir;
  const std::string output = dir.File("kept.jpg");
  testsupport::WriteFileBytes(output, "an older picture");
  const std::string wide = dir.File("wide.ppm");
  testsupport::WriteFileBytes(wide, "P6\n65501 1\n255\n" + Pixels(65501));
  const std::set<std::string> before = Entries(dir.Path());

  const ProcessResult refused = RunTool({"jpg", wide, output});
  EXPECT_EQ(refused.exitStatus, 1) << refused.err;
  EXPECT_EQ(Text(ReadFileBytes(output)), "an older picture");
  EXPECT_EQ(Entries(dir.Path()), before);

  const std::string edge = dir.File("edge.ppm");
  testsupport::WriteFileBytes(edge, "P6\n65500 1\n255\n" + Pixels(65500));
  ExpectSuccess(RunTool({"jpg", edge, output}));
  const std::vector<std::uint8_t> jpeg = ReadFileBytes(output);
  // The frame header (SOF0) holds the height, then the width, big-endian.
  const std::uint8_t startOfFrame[] = {0xFF, 0xC0};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(startOfFrame), std::end(startOfFrame));
  ASSERT_NE(sof, jpeg.end());
  ASSERT_GT(jpeg.end() - sof, 9);
  EXPECT_EQ(sof[5] << 8 | sof[6], 1);
  EXPECT_EQ(sof[7] << 8 | sof[8], 65500);
}

class EncodeToolRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(EncodeToolRejects, WithOneClearLine) {
  const BadCase& bad = GetParam();
  TempDir dir;
  const std::string input = dir.File("in.ppm");
  const std::string output = dir.File("out.img");
  if (bad.input == Input::kFile) testsupport::WriteFileBytes(input, bad.content);
  if (bad.input == Input::kDirectory) {
    ASSERT_TRUE(std::filesystem::create_directory(input));
  }

  const bool usesFull = std::find(bad.args.begin(), bad.args.end(), "{full}") != bad.args.end();
  const std::string full = usesFull ? FullDevice(dir) : "";
  ASSERT_TRUE(!usesFull || !full.empty()) << "cannot make a full device";

  std::vector<std::string> args;
  for (const std::string& arg : bad.args) args.push_back(Substitute(arg, dir.Path(), input, output, full));
  const ProcessResult run = RunTool(args);

  ASSERT_TRUE(run.started) << "cannot start " << VELAMIRA_ENCODE_TOOL;
  EXPECT_FALSE(run.signaled) << "killed by signal " << run.signal;
  ASSERT_TRUE(run.exited);
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_EQ(run.out, "") << "nothing belongs on stdout when the tool fails";

  const std::vector<std::string> lines = SplitLines(run.err);
  ASSERT_FALSE(lines.empty()) << "no message at all";
  EXPECT_EQ(run.err.back(), '\n');
  if (bad.usage) {
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[1].rfind("usage:", 0), 0u) << lines[1];
  } else {
    ASSERT_EQ(lines.size(), 1u) << run.err;
  }
  EXPECT_EQ(lines[0].rfind("velamira-encode: ", 0), 0u) << lines[0];
  for (const std::string& needle : bad.needles) {
    const std::string wanted = Substitute(needle, dir.Path(), input, output, full);
    EXPECT_NE(Lower(lines[0]).find(Lower(wanted)), std::string::npos)
        << "\"" << lines[0] << "\" does not mention \"" << wanted << "\"";
  }
  if (std::find(bad.args.begin(), bad.args.end(), "{out}") != bad.args.end()) {
    EXPECT_FALSE(std::filesystem::exists(output)) << "a failed run left an output file";
  }
  if (usesFull) EXPECT_TRUE(S_ISCHR(ModeOf(full))) << "the device was replaced";
  std::set<std::string> left = Entries(dir.Path());
  left.erase("in.ppm");
  left.erase("full");
  EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeToolRejects, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velamira
