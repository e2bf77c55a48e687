// The MP4 clip as FFmpeg's own tools read it: the stream's form and tags,
// every frame's time, the clip's length, the index's place, and every
// decoded picture against the frame it came from. Then what the writer says
// when the disk refuses it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "capture/SystemErrorText.h"
#include "recording/ClipFile.h"
#include "recording/Mp4ClipWriter.h"

using namespace velamira;
using std::chrono::microseconds;

namespace {

constexpr int kFrameRate = 30;

// A picture that no neighbour resembles: a colourful gradient (a wrong
// colour matrix or range shows all over it), the frame's number as dark and
// yellow blocks along the top, and a square that moves and changes colour,
// which alone fills the smallest holes. Sharp colour edges fall between 2x2
// cells, as 4:2:0 keeps one colour per cell: the check is then of what the
// writer does, not of what 4:2:0 cannot hold.
TFrame SyntheticFrame(int width, int height, int index, microseconds time) {
  TFrame frame;
  frame.Resize(width, height);
  frame.time = time;
  auto even = [](int v) { return v - v % 2; };
  auto put = [&](int x, int y, int r, int g, int b) {
    std::uint8_t* p = frame.Row(y) + 4 * x;
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = 0;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) put(x, y, 30 + 200 * x / width, 220 - 180 * y / height, 40 + 90 * (x + y) / (width + height));
  }
  const int blockWidth = std::max(2, even(width / 8));
  const int blockHeight = std::min(height, std::max(2, even(height / 8)));
  for (int bit = 0; bit < 8 && bit * blockWidth < width; ++bit) {
    const bool set = (index >> bit) & 1;
    for (int y = 0; y < blockHeight; ++y) {
      for (int x = bit * blockWidth; x < std::min(width, (bit + 1) * blockWidth); ++x) {
        set ? put(x, y, 240, 220, 20) : put(x, y, 16, 16, 16);
      }
    }
  }
  const int side = std::max(even(std::min(width, height) / 3), std::min({width, height, 2}));
  const int left = even((index * 4) % (width - side + 1));
  const int top = even((index * 2) % (height - side + 1));
  for (int y = top; y < top + side; ++y) {
    for (int x = left; x < left + side; ++x) put(x, y, (index * 53) % 256, 255 - (index * 29) % 200, (index * 97) % 256);
  }
  return frame;
}

// Pixels of no pattern at all: as much data as a picture can make.
TFrame NoiseFrame(int width, int height, int index, microseconds time) {
  TFrame frame;
  frame.Resize(width, height);
  frame.time = time;
  testsupport::Prng prng(std::uint32_t(index) + 1);
  for (std::uint8_t& byte : frame.pixels) byte = std::uint8_t(prng.Next() >> 24);
  return frame;
}

// Frames a few milliseconds off a steady 30 a second, then a quiet stretch
// of one frame every 0.6 s (a source that copies only on change), then
// steady again: about 6 s in all.
std::vector<microseconds> UnevenTimes() {
  std::vector<microseconds> times;
  testsupport::Prng prng(7);
  std::int64_t at = 0;
  for (int i = 0; i < 48; ++i) {
    times.push_back(microseconds(at));
    const std::int64_t jitter = static_cast<std::int64_t>(prng.Next() % 16001) - 8000;
    at += (i >= 28 && i < 36) ? 600000 + jitter : 33333 + jitter;
  }
  return times;
}

// ffprobe's "flat" output as keys and values, quotes removed.
std::map<std::string, std::string> Probe(const std::string& path, const std::string& entries) {
  const testsupport::ProcessResult probe = testsupport::RunProcess(
      {VELAMIRA_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "flat", path});
  EXPECT_TRUE(probe.exited && probe.exitStatus == 0) << probe.err;
  std::map<std::string, std::string> values;
  for (const std::string& line : testsupport::SplitLines(probe.out)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, equals)] = value;
  }
  return values;
}

double Seconds(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::nan("") : std::stod(found->second);
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> TopLevelBoxes(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = (std::uint64_t{bytes[at]} << 24) | (std::uint64_t{bytes[at + 1]} << 16) |
                         (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    boxes.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[at + 8 + i];
    }
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// Peak signal to noise over blue, green and red of the pixels that `pick`
// pairs: (x, y) in the decoded picture against (sx, sy) in the source.
struct TPsnr {
  double squares = 0;
  std::size_t samples = 0;
  void Add(const std::uint8_t* decoded, const std::uint8_t* source) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(decoded[c]) - double(source[c]);
      squares += d * d;
      ++samples;
    }
  }
  double Db() const {
    if (squares == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(samples) / squares);
  }
};

struct TClipSize {
  int width;
  int height;
};

class Mp4Clip : public ::testing::TestWithParam<TClipSize> {
 protected:
  testsupport::TempDir dir_;
};

TEST_P(Mp4Clip, PlaysBackEveryFrameAtItsTimeAndSize) {
  const auto [width, height] = GetParam();
  const int codedWidth = width + width % 2;
  const int codedHeight = height + height % 2;
  const std::vector<microseconds> times = UnevenTimes();
  const microseconds end = times.back() + microseconds(41000);
  std::vector<TFrame> frames;
  for (std::size_t i = 0; i < times.size(); ++i) frames.push_back(SyntheticFrame(width, height, int(i), times[i]));

  // Through the unnamed file a recording really writes to: the muxer reopens
  // it by its /proc name to move the index to the front.
  const std::string path = dir_.File("clip.mp4");
  {
    TClipFile file(dir_.Path());
    std::unique_ptr<IClipWriter> writer = MakeMp4ClipWriter(file.Path(), width, height, kFrameRate);
    for (const TFrame& frame : frames) writer->Add(frame);
    writer->Finish(end);
    ASSERT_TRUE(file.Publish(path));
  }

  const auto stream = Probe(path, "stream=codec_name,profile,pix_fmt,width,height,color_range,color_space,"
                                  "color_transfer,color_primaries,duration:format=duration");
  EXPECT_EQ(stream.at("streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(stream.at("streams.stream.0.profile"), "High");
  EXPECT_EQ(stream.at("streams.stream.0.pix_fmt"), "yuv420p");
  EXPECT_EQ(stream.at("streams.stream.0.width"), std::to_string(codedWidth));
  EXPECT_EQ(stream.at("streams.stream.0.height"), std::to_string(codedHeight));
  EXPECT_EQ(stream.at("streams.stream.0.color_range"), "tv");
  EXPECT_EQ(stream.at("streams.stream.0.color_space"), "bt709");
  EXPECT_EQ(stream.at("streams.stream.0.color_transfer"), "bt709");
  EXPECT_EQ(stream.at("streams.stream.0.color_primaries"), "bt709");
  const double endSeconds = double(end.count()) / 1e6;
  EXPECT_NEAR(Seconds(stream, "format.duration"), endSeconds, 0.001);
  EXPECT_NEAR(Seconds(stream, "streams.stream.0.duration"), endSeconds, 0.001);

  const auto decoded = Probe(path, "frame=key_frame,pts_time");
  std::vector<double> keyFrames;
  for (std::size_t i = 0;; ++i) {
    const std::string prefix = "frames.frame." + std::to_string(i) + ".";
    if (decoded.count(prefix + "pts_time") == 0) {
      EXPECT_EQ(i, frames.size()) << "frames in the clip";
      break;
    }
    ASSERT_LT(i, frames.size()) << "more frames than were added";
    EXPECT_NEAR(Seconds(decoded, prefix + "pts_time"), double(times[i].count()) / 1e6, 0.001) << "frame " << i;
    if (decoded.at(prefix + "key_frame") == "1") keyFrames.push_back(double(times[i].count()) / 1e6);
  }
  // A key frame at the start and then at least every 4 s, quiet stretch
  // included (the slowest frames there come 0.61 s apart).
  ASSERT_FALSE(keyFrames.empty());
  EXPECT_EQ(keyFrames.front(), 0.0);
  keyFrames.push_back(endSeconds);
  for (std::size_t k = 1; k < keyFrames.size(); ++k) EXPECT_LE(keyFrames[k] - keyFrames[k - 1], 4.61) << keyFrames[k];

  const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(path);
  const std::vector<std::string> boxes = TopLevelBoxes(bytes);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat) << "the index comes before the pictures";

  // Decoded by FFmpeg, colour tags honoured, one picture per frame.
  const std::string raw = dir_.File("clip.bgr0");
  const testsupport::ProcessResult decode = testsupport::RunProcess(
      {VELAMIRA_FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgr0", "-fps_mode", "passthrough", "-"},
      raw);
  ASSERT_TRUE(decode.exited && decode.exitStatus == 0) << decode.err;
  const std::vector<std::uint8_t> pictures = testsupport::ReadFileBytes(raw);
  const std::size_t pictureBytes = std::size_t(codedWidth) * std::size_t(codedHeight) * 4;
  ASSERT_EQ(pictures.size(), pictureBytes * frames.size());

  TPsnr edgeColumn, edgeRow, padColumn, padRow;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TFrame& source = frames[i];
    auto at = [&](int x, int y) { return pictures.data() + i * pictureBytes + (std::size_t(y) * codedWidth + x) * 4; };
    TPsnr whole;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) whole.Add(at(x, y), source.Row(y) + 4 * x);
      edgeColumn.Add(at(width - 1, y), source.Row(y) + 4 * (width - 1));
      if (codedWidth != width) padColumn.Add(at(width, y), source.Row(y) + 4 * (width - 1));
    }
    for (int x = 0; x < width; ++x) {
      edgeRow.Add(at(x, height - 1), source.Row(height - 1) + 4 * x);
      if (codedHeight != height) padRow.Add(at(x, height), source.Row(height - 1) + 4 * x);
    }
    EXPECT_GE(whole.Db(), 30.0) << "frame " << i;
  }
  EXPECT_GE(edgeColumn.Db(), 30.0) << "the hole's right edge";
  EXPECT_GE(edgeRow.Db(), 30.0) << "the hole's bottom edge";
  if (codedWidth != width) {
    EXPECT_GE(padColumn.Db(), 30.0) << "the added column repeats the edge";
  }
  if (codedHeight != height) {
    EXPECT_GE(padRow.Db(), 30.0) << "the added row repeats the edge";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Mp4Clip,
                         ::testing::Values(TClipSize{64, 48}, TClipSize{63, 47}, TClipSize{161, 121}, TClipSize{2, 2},
                                           TClipSize{1, 1}),
                         [](const ::testing::TestParamInfo<TClipSize>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// What the writer raised, and where: "add: <reason>" or "finish: <reason>",
// then " / again: <reason>" for the Finish() that follows a failure.
std::string WriteClipReporting(const std::string& path) {
  std::string report;
  try {
    std::unique_ptr<IClipWriter> writer = MakeMp4ClipWriter(path, 160, 120, kFrameRate);
    const char* stage = "add";
    try {
      for (int i = 0; i < 60; ++i) writer->Add(NoiseFrame(160, 120, i, microseconds(i * 33333)));
      stage = "finish";
      writer->Finish(microseconds(60 * 33333));
      return "none";
    } catch (const ERecordingFailed& failure) {
      report = std::string(stage) + ": " + failure.Reason();
    }
    try {
      writer->Finish(microseconds(60 * 33333));
      report += " / again: none";
    } catch (const ERecordingFailed& failure) {
      report += " / again: " + failure.Reason();
    }
  } catch (const ERecordingFailed& failure) {
    report = "open: " + failure.Reason();
  }
  return report;
}

// The report of WriteClipReporting() in a child process, so that the file
// size limit and the ignored SIGXFSZ stay there. A limit of 0 sets none.
std::string WriteClipInChild(const std::string& path, rlim_t sizeLimit) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    if (sizeLimit != 0) {
      const rlimit limit{sizeLimit, sizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    const std::string report = WriteClipReporting(path);
    const bool sent = ::write(pipe[1], report.data(), report.size()) == ssize_t(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) report.append(buffer, std::size_t(got));
    else if (errno != EINTR) break;
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return report;
}

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// A full disk from the start, a file larger than the system allows while
// the pictures are written, and a limit that only the finishing index
// crosses: each one raises the system's reason, and the writer keeps
// refusing with it.
TEST(Mp4ClipWriter, AFileTheDiskRefusesRaisesTheSystemsReason) {
  testsupport::TempDir dir;
  const std::string whole = dir.File("whole.mp4");
  ASSERT_EQ(WriteClipInChild(whole, 0), "none");
  const long wholeSize = FileSize(whole);
  ASSERT_GT(wholeSize, 200000) << "enough to pass the limits below while adding";

  const std::string full = SystemErrorText(ENOSPC);
  const std::string tooLarge = SystemErrorText(EFBIG);
  if (::access("/dev/full", W_OK) == 0) {
    // The header is written out as the clip opens.
    EXPECT_EQ(WriteClipInChild("/dev/full", 0), "open: " + full);
  }
  EXPECT_EQ(WriteClipInChild(dir.File("small.mp4"), 16384), "add: " + tooLarge + " / again: " + tooLarge);
  EXPECT_EQ(WriteClipInChild(dir.File("nearly.mp4"), rlim_t(wholeSize - 1)),
            "finish: " + tooLarge + " / again: " + tooLarge);
}

TEST(Mp4ClipWriter, RefusesWhatCannotBecomeAClip) {
  testsupport::TempDir dir;
  try {
    MakeMp4ClipWriter(dir.File("missing/clip.mp4"), 64, 48, kFrameRate);
    ADD_FAILURE() << "a missing folder was taken";
  } catch (const ERecordingFailed& failure) {
    EXPECT_EQ(failure.Reason(), SystemErrorText(ENOENT));
  }

  std::unique_ptr<IClipWriter> empty = MakeMp4ClipWriter(dir.File("empty.mp4"), 64, 48, kFrameRate);
  EXPECT_THROW(empty->Finish(microseconds(1000000)), ERecordingFailed) << "a clip without a picture";

  std::unique_ptr<IClipWriter> writer = MakeMp4ClipWriter(dir.File("sized.mp4"), 64, 48, kFrameRate);
  EXPECT_THROW(writer->Add(SyntheticFrame(63, 48, 0, microseconds(0))), std::invalid_argument);
  EXPECT_THROW(MakeMp4ClipWriter(dir.File("zero.mp4"), 0, 48, kFrameRate), std::invalid_argument);
}

}  // namespace
