// The animated GIF clip, checked through decoders that share no code with the
// writer: giflib composes what a viewer shows frame by frame, PIL reads the
// frame count and durations.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "capture/SystemErrorText.h"
#include "recording/GifClipWriter.h"

using namespace velamira;
using velamira::testsupport::RunProcess;
using velamira::testsupport::TempDir;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

using Rgb = std::uint32_t;  // 0xRRGGBB
using Picture = std::vector<Rgb>;

TFrame FrameOf(const Picture& picture, int width, int height, microseconds time) {
  TFrame frame;
  frame.Resize(width, height);
  for (int i = 0; i < width * height; ++i) {
    std::uint8_t* p = frame.pixels.data() + 4 * i;
    p[0] = static_cast<std::uint8_t>(picture[i]);
    p[1] = static_cast<std::uint8_t>(picture[i] >> 8);
    p[2] = static_cast<std::uint8_t>(picture[i] >> 16);
    p[3] = static_cast<std::uint8_t>(0xA5 ^ i);  // padding no one may read
  }
  frame.time = time;
  return frame;
}

struct DecodedFrame {
  Picture picture;  // composed: what a viewer shows while this frame lasts
  int delay = 0;
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = -1;
  bool hasLocalTable = false;
};

struct DecodedClip {
  int width = 0, height = 0;
  bool loopsForever = false;
  std::vector<DecodedFrame> frames;
  int TotalDelay() const {
    int sum = 0;
    for (const DecodedFrame& f : frames) sum += f.delay;
    return sum;
  }
  // The picture shown at `cs` centiseconds into the clip.
  const Picture& ShownAt(double cs) const {
    double start = 0;
    for (const DecodedFrame& f : frames) {
      if (cs < start + f.delay) return f.picture;
      start += f.delay;
    }
    return frames.back().picture;
  }
};

bool IsLoopForever(const ExtensionBlock* blocks, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
        std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0) {
      const ExtensionBlock& sub = blocks[i + 1];
      return sub.ByteCount == 3 && sub.Bytes[0] == 1 && sub.Bytes[1] == 0 && sub.Bytes[2] == 0;
    }
  }
  return false;
}

// Composes every frame the way the format says a viewer must: transparent
// pixels keep what was there, then the disposal method decides what the
// next frame starts from.
DecodedClip Decode(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) throw std::runtime_error("giflib cannot open the clip: " + std::to_string(error));
  if (DGifSlurp(gif) != GIF_OK) {
    const int code = gif->Error;
    DGifCloseFile(gif, &error);
    throw std::runtime_error("giflib cannot read the clip: " + std::to_string(code));
  }
  DecodedClip clip;
  clip.width = gif->SWidth;
  clip.height = gif->SHeight;
  Picture canvas(static_cast<std::size_t>(clip.width) * clip.height, 0);
  for (int n = 0; n < gif->ImageCount; ++n) {
    const SavedImage& image = gif->SavedImages[n];
    if (IsLoopForever(image.ExtensionBlocks, image.ExtensionBlockCount)) clip.loopsForever = true;
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, n, &control);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (!map) throw std::runtime_error("a frame without a colour table");
    const Picture before = canvas;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == control.TransparentColor) continue;
        if (index >= map->ColorCount) throw std::runtime_error("an index past the colour table");
        const GifColorType& c = map->Colors[index];
        canvas[static_cast<std::size_t>(d.Top + y) * clip.width + d.Left + x] =
            (static_cast<Rgb>(c.Red) << 16) | (static_cast<Rgb>(c.Green) << 8) | c.Blue;
      }
    }
    DecodedFrame frame;
    frame.picture = canvas;
    frame.delay = control.DelayTime;
    frame.left = d.Left;
    frame.top = d.Top;
    frame.width = d.Width;
    frame.height = d.Height;
    frame.disposal = control.DisposalMode;
    frame.hasLocalTable = d.ColorMap != nullptr;
    clip.frames.push_back(std::move(frame));
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) canvas[static_cast<std::size_t>(d.Top + y) * clip.width + d.Left + x] = 0;
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = before;
    }
  }
  DGifCloseFile(gif, &error);
  return clip;
}

// A desktop-like picture of few colours: panels, a window with "text", a
// square that moves with `step`.
Picture UiPicture(int width, int height, int step) {
  Picture p(static_cast<std::size_t>(width) * height, 0x3A6EA5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb& c = p[static_cast<std::size_t>(y) * width + x];
      if (y < 12) c = 0x202020;
      if (x > 20 && x < width - 20 && y > 30 && y < height - 20) c = (y - 31) % 9 < 2 ? 0x1A1A1A : 0xFAFAFA;
      if (x >= 5 + step * 3 && x < 15 + step * 3 && y >= 40 && y < 50) c = 0xD04020;
    }
  }
  // Anti-aliased "glyphs" whose count grows: a handful of grey levels.
  const int row = height * 3 / 4;
  for (int g = 0; g < step; ++g) {
    for (int k = 0; k < 4; ++k) {
      const int x = 25 + g * 4 + k;
      if (x < width) p[static_cast<std::size_t>(row) * width + x] = 0x404040 + 0x202020 * k;
    }
  }
  return p;
}

// Photograph-like: smooth gradients and grain, thousands of colours, that
// scroll round with `step`, so every frame has the same colours in new
// places.
Picture PhotoPicture(int width, int height, int step) {
  Picture p(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int u = (x + step * 2) % width;
      const unsigned grain = (static_cast<unsigned>(u * 7919 + y * 104729) * 2654435761u) >> 28;
      const int r = u * 220 / width + static_cast<int>(grain);
      const int g = y * 220 / height + static_cast<int>(grain) / 2;
      const int b = static_cast<int>(128 + 100 * std::sin(u * 6.2831853 / width + y * 0.03));
      p[static_cast<std::size_t>(y) * width + x] = (static_cast<Rgb>(r) << 16) | (static_cast<Rgb>(g) << 8) | b;
    }
  }
  return p;
}

double Psnr(const Picture& a, const Picture& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = static_cast<double>((a[i] >> shift) & 0xFF) - static_cast<double>((b[i] >> shift) & 0xFF);
      squares += d * d;
    }
  }
  const double mse = squares / (3.0 * a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

int RoundedCs(microseconds t) { return static_cast<int>((t.count() + 5000) / 10000); }

void ExpectNoShortDelays(const DecodedClip& clip) {
  for (std::size_t i = 0; i < clip.frames.size(); ++i) EXPECT_GE(clip.frames[i].delay, 2) << "frame " << i;
}

}  // namespace

// Few colours: every moment of the clip shows exactly the source picture of
// that moment; identical frames add their time to the frame before; the
// clip loops and its delays add up to the real length.
TEST(GifClip, FewColoursComposeExactlyAtTheirRealTimes) {
  TempDir dir;
  const std::string path = dir.File("ui.gif");
  const int w = 96, h = 80;
  // Uneven capture times as a busy machine delivers them, and a still
  // stretch (steps 3, 3, 3) that must collapse into one frame.
  const std::vector<int> steps = {0, 1, 2, 3, 3, 3, 4, 5, 6, 7};
  const std::vector<int> timesMs = {0, 35, 61, 104, 137, 170, 199, 241, 270, 333};
  const microseconds end = milliseconds(371);
  auto writer = MakeGifClipWriter(path, w, h);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    writer->Add(FrameOf(UiPicture(w, h, steps[i]), w, h, milliseconds(timesMs[i])));
  }
  writer->Finish(end);

  const DecodedClip clip = Decode(path);
  EXPECT_EQ(clip.width, w);
  EXPECT_EQ(clip.height, h);
  EXPECT_TRUE(clip.loopsForever);
  ASSERT_EQ(clip.frames.size(), steps.size() - 2);  // the two repeats merged
  EXPECT_EQ(clip.TotalDelay(), RoundedCs(end));
  ExpectNoShortDelays(clip);
  for (const DecodedFrame& f : clip.frames) EXPECT_EQ(f.disposal, DISPOSE_DO_NOT);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Half a centisecond in: a start rounded to centiseconds has begun.
    const Picture& shown = clip.ShownAt(timesMs[i] / 10.0 + 0.5);
    EXPECT_TRUE(shown == UiPicture(w, h, steps[i])) << "source frame " << i;
  }
  // Each later frame stores only the rectangle of the moving square and the
  // new glyph, not the screen.
  for (std::size_t i = 1; i < clip.frames.size(); ++i) {
    EXPECT_LE(clip.frames[i].width * clip.frames[i].height, 40 * 25) << "frame " << i;
  }
}

// A change of two pixels far apart in a big screen: the frame is their
// bounding box, what lies between is transparent, and the screen around is
// untouched.
TEST(GifClip, SmallChangeStoresItsRectangleOnly) {
  TempDir dir;
  const std::string path = dir.File("small.gif");
  const int w = 640, h = 480;
  Picture a = UiPicture(w, h, 0);
  Picture b = a;
  b[static_cast<std::size_t>(200) * w + 300] = 0x00FF00;
  b[static_cast<std::size_t>(219) * w + 329] = 0xFF00FF;  // colours the first frame lacks
  auto writer = MakeGifClipWriter(path, w, h);
  writer->Add(FrameOf(a, w, h, microseconds(0)));
  writer->Add(FrameOf(b, w, h, milliseconds(100)));
  writer->Finish(milliseconds(200));

  const DecodedClip clip = Decode(path);
  ASSERT_EQ(clip.frames.size(), 2u);
  const DecodedFrame& f = clip.frames[1];
  EXPECT_EQ(f.left, 300);
  EXPECT_EQ(f.top, 200);
  EXPECT_EQ(f.width, 30);
  EXPECT_EQ(f.height, 20);
  EXPECT_TRUE(f.hasLocalTable);
  EXPECT_TRUE(clip.frames[0].picture == a);
  EXPECT_TRUE(f.picture == b);
}

// Many colours: every frame stays within the table's error, and the last
// frame is as close as the first, so errors do not pile up over frames.
TEST(GifClip, ManyColoursStayWithinTheTablesErrorWithoutDrift) {
  TempDir dir;
  const int w = 160, h = 120, count = 12;
  for (const TGifPalettePolicy policy :
       {TGifPalettePolicy::GlobalOnly, TGifPalettePolicy::GlobalThenLocal, TGifPalettePolicy::LocalEveryFrame}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const std::string path = dir.File("photo.gif");
    TGifClipOptions options;
    options.palette = policy;
    auto writer = MakeGifClipWriter(path, w, h, options);
    for (int i = 0; i < count; ++i) writer->Add(FrameOf(PhotoPicture(w, h, i), w, h, milliseconds(i * 66)));
    writer->Finish(milliseconds(count * 66));
    const DecodedClip clip = Decode(path);
    ASSERT_EQ(clip.frames.size(), static_cast<std::size_t>(count));
    std::vector<double> psnr;
    for (int i = 0; i < count; ++i) psnr.push_back(Psnr(clip.frames[i].picture, PhotoPicture(w, h, i)));
    for (int i = 0; i < count; ++i) EXPECT_GT(psnr[i], 30.0) << "frame " << i;
    EXPECT_GT(psnr.back(), psnr.front() - 1.5);
    EXPECT_EQ(clip.TotalDelay(), RoundedCs(milliseconds(count * 66)));
  }
}

// Frame times of all kinds: no delay under 2 cs ever reaches the file, the
// total stays the real length, and the last picture is the one the user
// stopped on whenever the frame before can give it 2 cs.
TEST(GifClip, DelaysStayAtLeastTwoCentisecondsAndAddUp) {
  struct Case {
    const char* name;
    std::vector<long long> timesUs;
    long long endUs;
    bool lastPictureKept;
  };
  const std::vector<Case> cases = {
      // The last frame, 1.3 cs long after one of 2 cs, gives way to it.
      {"60 frames/s", {0, 16667, 33333, 50000, 66667, 83333, 100000, 116667}, 133333, false},
      {"bursts 3 ms apart", {0, 3000, 6000, 40000, 43000, 80000, 81000, 82000}, 120000, true},
      {"end at the last frame", {0, 50000, 100000}, 100000, true},
      {"end 4 ms after a 2 cs frame", {0, 50000, 70000}, 74000, false},
      {"a single short frame", {0}, 4000, true},
      {"a still screen for 12 minutes", {0, 20000, 720000000}, 720100000, true},
  };
  TempDir dir;
  const int w = 64, h = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("times.gif");
    auto writer = MakeGifClipWriter(path, w, h);
    for (std::size_t i = 0; i < c.timesUs.size(); ++i) {
      writer->Add(FrameOf(UiPicture(w, h, static_cast<int>(i)), w, h, microseconds(c.timesUs[i])));
    }
    writer->Finish(microseconds(c.endUs));
    const DecodedClip clip = Decode(path);
    ExpectNoShortDelays(clip);
    const int expected = std::max(2, RoundedCs(microseconds(c.endUs)));
    // Exact, except that a clip shorter than 2 cs is stretched to 2.
    EXPECT_EQ(clip.TotalDelay(), expected);
    const Picture last = UiPicture(w, h, static_cast<int>(c.timesUs.size()) - 1);
    EXPECT_EQ(clip.frames.back().picture == last, c.lastPictureKept);
  }
}

// A disk that refuses the write: the writer says why, in the user's words,
// on the call that hit it and on every call after.
TEST(GifClip, WriteFailureRaisesRecordingFailed) {
  const int w = 200, h = 150;
  {
    auto writer = MakeGifClipWriter("/dev/full", w, h);
    std::string reason;
    try {
      for (int i = 0; i < 40; ++i) writer->Add(FrameOf(PhotoPicture(w, h, i), w, h, milliseconds(i * 50)));
      writer->Finish(milliseconds(2000));
    } catch (const ERecordingFailed& e) {
      reason = e.Reason();
    }
    EXPECT_EQ(reason, SystemErrorText(ENOSPC));
    EXPECT_THROW(writer->Finish(milliseconds(3000)), ERecordingFailed);
  }

  // A file size limit, as a full quota or a small file system gives: in a
  // child, so the limit and the ignored signal end with it.
  TempDir dir;
  const std::string path = dir.File("limited.gif");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20000, 20000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      auto writer = MakeGifClipWriter(path, w, h);
      for (int i = 0; i < 40; ++i) writer->Add(FrameOf(PhotoPicture(w, h, i), w, h, milliseconds(i * 50)));
      writer->Finish(milliseconds(2000));
    } catch (const ERecordingFailed& e) {
      ::_exit(e.Reason() == SystemErrorText(EFBIG) ? 0 : 3);
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(5);  // the whole clip fit: the test proves nothing
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  try {
    MakeGifClipWriter(dir.File("missing/clip.gif"), w, h);
    ADD_FAILURE() << "a file in a missing folder was created";
  } catch (const ERecordingFailed& e) {
    EXPECT_EQ(e.Reason(), SystemErrorText(ENOENT));
  }
}

// Calls the contract rules out get a clear error, not a broken file.
TEST(GifClip, MisuseIsRefused) {
  TempDir dir;
  EXPECT_THROW(MakeGifClipWriter(dir.File("a.gif"), 0, 10), std::invalid_argument);
  EXPECT_THROW(MakeGifClipWriter(dir.File("a.gif"), 70000, 10), std::invalid_argument);
  auto empty = MakeGifClipWriter(dir.File("empty.gif"), 8, 8);
  EXPECT_THROW(empty->Finish(milliseconds(100)), ERecordingFailed);
  auto writer = MakeGifClipWriter(dir.File("b.gif"), 8, 8);
  EXPECT_THROW(writer->Add(FrameOf(Picture(9 * 8, 0), 9, 8, microseconds(0))), std::invalid_argument);
  writer->Add(FrameOf(Picture(64, 0xFFFFFF), 8, 8, microseconds(0)));
  writer->Finish(milliseconds(100));
  EXPECT_THROW(writer->Add(FrameOf(Picture(64, 0), 8, 8, milliseconds(200))), std::logic_error);
}

// Another decoder reads the same frames and durations, and the loop.
TEST(GifClip, PilReadsTheSameFramesAndDurations) {
  TempDir dir;
  const std::string path = dir.File("pil.gif");
  const int w = 64, h = 48;
  const std::vector<int> timesMs = {0, 40, 95, 130, 210};
  auto writer = MakeGifClipWriter(path, w, h);
  for (std::size_t i = 0; i < timesMs.size(); ++i) {
    writer->Add(FrameOf(UiPicture(w, h, static_cast<int>(i)), w, h, milliseconds(timesMs[i])));
  }
  writer->Finish(milliseconds(300));
  const DecodedClip clip = Decode(path);
  std::string expected = "loop=0";
  for (const DecodedFrame& f : clip.frames) expected += " " + std::to_string(f.delay * 10);

  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "out = ['loop=%s' % im.info.get('loop')]\n"
      "for i in range(im.n_frames):\n"
      "    im.seek(i)\n"
      "    out.append(str(im.info['duration']))\n"
      "print(' '.join(out))\n";
  const auto result = RunProcess({VELAMIRA_PYTHON3, "-c", script, path});
  ASSERT_TRUE(result.exited) << result.err;
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, expected + "\n");
  EXPECT_EQ(clip.frames.size(), timesMs.size());
}
