// velamira-clip: records raw frames into a clip the way a recording does,
// makes the synthetic screen recording the comparison uses, and measures
// how close a decoded clip is to its source.
//
//   velamira-clip encode WIDTH HEIGHT RATE IN|- OUT [--format gif|mp4]
//                 [--palette global|mixed|local] [--match exact|cell]
//   velamira-clip synth WIDTH HEIGHT FRAMES [OUT|-]
//   velamira-clip psnr WIDTH HEIGHT RATE SOURCE DECODED TIMES
//
// Frames are raw 32-bit pixels, blue, green, red, unused, rows top to
// bottom, one after the other (`ffmpeg ... -f rawvideo -pix_fmt bgr0`).
// `encode` gives frame i the time i / RATE and ends the clip at
// FRAMES / RATE; it prints the time spent in the writer (reading the input
// not included), per frame (wall and thread CPU time) and in total, and for GIF what the writer did.
// `psnr` samples the decoded clip (DECODED: raw frames as above, TIMES: the
// start of each in seconds, one a line, e.g. from ffprobe) at each source
// frame's time plus 5 ms (half the GIF time unit, so a frame start rounded
// to centiseconds still counts for its source frame) and prints the PSNR of
// the red, green and blue samples over the whole clip and the worst frame's.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

#include "BenchUtil.h"
#include "ScreenshotRaster.h"
#include "recording/GifClipWriter.h"
#include "recording/Mp4ClipWriter.h"
#include "recording/RecordingPorts.h"

using namespace velamira;

namespace {

constexpr const char* kUsage =
    "usage: velamira-clip encode WIDTH HEIGHT RATE IN|- OUT [--format gif|mp4] [--palette global|mixed|local]\n"
    "                     [--match exact|cell] [--refine ROUNDS] [--slack FACTOR]\n"
    "       velamira-clip synth WIDTH HEIGHT FRAMES [OUT|-]\n"
    "       velamira-clip psnr WIDTH HEIGHT RATE SOURCE DECODED TIMES\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

long Number(const char* what, const char* text, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
    throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not \"" + text + "\"");
  }
  return v;
}

std::FILE* OpenIn(const std::string& path) {
  if (path == "-") return stdin;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return f;
}

// Reads one whole frame; false at a clean end of the input.
bool ReadFrame(std::FILE* in, std::vector<std::uint8_t>& buffer, const std::string& name) {
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
  if (got == buffer.size()) return true;
  if (std::ferror(in)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
  if (got != 0) throw std::runtime_error(name + " ends in the middle of a frame");
  return false;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's CPU time: on a shared machine the wall time of a
// frame also counts whoever else ran meanwhile.
double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void PrintSpread(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double p95 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("%s_median=%.3f\n%s_p95=%.3f\n%s_max=%.3f\n", name, bench::Median(ms), name, p95, name,
              ms.empty() ? 0 : ms.back());
}

// --------------------------------------------------------------------------
// encode

int Encode(int argc, char** argv) {
  if (argc < 7) throw UsageError("encode needs WIDTH HEIGHT RATE IN OUT");
  const int width = static_cast<int>(Number("WIDTH", argv[2], 1, 65535));
  const int height = static_cast<int>(Number("HEIGHT", argv[3], 1, 65535));
  const int rate = static_cast<int>(Number("RATE", argv[4], 1, 1000));
  const std::string input = argv[5];
  const std::string output = argv[6];
  std::string format = "gif";
  TGifClipOptions options;
  for (int i = 7; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw UsageError(name + " needs a value");
    const std::string value = argv[i + 1];
    if (name == "--format" && (value == "gif" || value == "mp4")) {
      format = value;
    } else if (name == "--palette" && value == "global") {
      options.palette = TGifPalettePolicy::GlobalOnly;
    } else if (name == "--palette" && value == "mixed") {
      options.palette = TGifPalettePolicy::GlobalThenLocal;
    } else if (name == "--palette" && value == "local") {
      options.palette = TGifPalettePolicy::LocalEveryFrame;
    } else if (name == "--match" && value == "exact") {
      options.match = TGifColorMatch::Exact;
    } else if (name == "--match" && value == "cell") {
      options.match = TGifColorMatch::Cell15;
    } else if (name == "--refine") {
      options.refineRounds = static_cast<int>(Number("--refine", value.c_str(), 0, 50));
    } else if (name == "--warm") {
      options.warmStart = value == "1";
    } else if (name == "--slack") {
      options.globalSlack = std::atof(value.c_str());
    } else {
      throw UsageError("unknown option or value: " + name + " " + value);
    }
  }

  std::FILE* in = OpenIn(input);
  std::unique_ptr<IClipWriter> writer = format == "gif" ? MakeGifClipWriter(output, width, height, options)
                                                        : MakeMp4ClipWriter(output, width, height, rate);
  TFrame frame;
  frame.Resize(width, height);
  std::vector<double> frameMs, frameCpuMs;
  double totalMs = 0;
  long long count = 0;
  while (ReadFrame(in, frame.pixels, input)) {
    frame.time = std::chrono::microseconds(count * 1000000LL / rate);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    writer->Add(frame);
    frameCpuMs.push_back(ThreadCpuMs() - cpuStart);
    const double ms = MsSince(start);
    frameMs.push_back(ms);
    totalMs += ms;
    ++count;
  }
  if (in != stdin) std::fclose(in);
  const auto start = std::chrono::steady_clock::now();
  writer->Finish(std::chrono::microseconds(count * 1000000LL / rate));
  const double finishMs = MsSince(start);
  totalMs += finishMs;

  std::printf("frames=%lld\n", count);
  std::printf("encode_ms=%.1f\n", totalMs);
  PrintSpread("frame_ms", frameMs);
  PrintSpread("frame_cpu_ms", frameCpuMs);
  if (format == "gif") {
    const TGifClipStats stats = GifClipStats(*writer);
    std::printf("gif_frames=%d\nlocal_tables=%d\nexact_tables=%d\nmean_rect_pixels=%.0f\n", stats.framesWritten,
                stats.localTables, stats.exactTables,
                stats.framesWritten ? static_cast<double>(stats.pixelsWritten) / stats.framesWritten : 0.0);
  }
  return 0;
}

// --------------------------------------------------------------------------
// synth: ten seconds of someone at a desktop, as a capture of its screen
// would see them: a caret typing text into the editor, a dialog dragged
// across the screen and back (over the photo as well), a pointer that keeps
// moving, a clock that ticks every second. Integer arithmetic only, so every
// machine makes the same bytes.

struct TCanvas {
  int width;
  int height;
  std::vector<std::uint8_t> pixels;  // blue, green, red, 0

  void Put(int x, int y, std::uint32_t rgb) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    p[0] = static_cast<std::uint8_t>(rgb);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb >> 16);
    p[3] = 0;
  }
  std::uint32_t Get(int x, int y) const {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return p[0] | (p[1] << 8) | (p[2] << 16);
  }
  void Fill(int x0, int y0, int w, int h, std::uint32_t rgb) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Put(x, y, rgb);
  }
  // `coverage` of 255 is `ink`, 0 leaves the pixel.
  void Blend(int x, int y, std::uint32_t ink, int coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0) return;
    const std::uint32_t bg = Get(x, y);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int b = (bg >> shift) & 0xFF, i = (ink >> shift) & 0xFF;
      out |= static_cast<std::uint32_t>(b + (i - b) * coverage / 255) << shift;
    }
    Put(x, y, out);
  }
};

std::uint32_t Mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// A 6x10 glyph of stems and bars picked by the character's code, with grey
// anti-aliased edges the way hinted text has them.
void DrawGlyph(TCanvas& c, int x0, int y0, unsigned code, std::uint32_t ink) {
  const std::uint32_t bits = Mix(code * 2654435761u + 17);
  for (int part = 0; part < 7; ++part) {
    if (!((bits >> part) & 1) && part != 2) continue;
    for (int t = 0; t < 6; ++t) {
      int x, y;
      if (part < 3) {  // stems: left, right, middle
        x = x0 + (part == 0 ? 0 : part == 1 ? 4 : 2);
        y = y0 + 2 + t + ((bits >> 8) & 1) * (t > 2 ? 2 : 0);
      } else {  // bars at four heights
        x = x0 + t * 5 / 6;
        y = y0 + 2 + (part - 3) * 2 + (part == 6 ? 1 : 0);
      }
      c.Blend(x, y, ink, 255);
      c.Blend(x + 1, y, ink, part < 3 ? 110 : 40);
      c.Blend(x, y + 1, ink, part < 3 ? 30 : 100);
    }
  }
}

void DrawText(TCanvas& c, int x, int y, unsigned seed, int chars, std::uint32_t ink) {
  for (int i = 0; i < chars; ++i) {
    const unsigned code = Mix(seed * 131 + i);
    if (code % 7 == 0) continue;  // a space
    DrawGlyph(c, x + i * 7, y, code, ink);
  }
}

void DrawDialog(TCanvas& c, int x0, int y0, int w, int h) {
  c.Fill(x0 - 1, y0 - 1, w + 2, h + 2, 0x3C3C3C);  // border
  for (int x = 0; x < w; ++x) {
    const std::uint32_t blue = 0x204080 + static_cast<std::uint32_t>(x * 96 / w) * 0x010101 / 3;
    c.Fill(x0 + x, y0, 1, 24, blue);  // title bar, a gentle gradient
  }
  DrawText(c, x0 + 8, y0 + 7, 7, 18, 0xFFFFFF);
  c.Fill(x0, y0 + 24, w, h - 24, 0xEDEDED);
  for (int line = 0; line < 5; ++line) DrawText(c, x0 + 12, y0 + 36 + line * 16, 100 + line, (w - 24) / 7, 0x202020);
  for (int b = 0; b < 2; ++b) {
    const int bx = x0 + w - 170 + b * 84, by = y0 + h - 34;
    c.Fill(bx - 1, by - 1, 78, 26, 0x8A8A8A);
    c.Fill(bx, by, 76, 24, b ? 0x3D7BD9 : 0xFAFAFA);
    DrawText(c, bx + 16, by + 7, 50 + b, 6, b ? 0xFFFFFF : 0x202020);
  }
}

void DrawPointer(TCanvas& c, int x0, int y0) {
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x <= y * 2 / 3 && x < 11; ++x) {
      const bool edge = x == 0 || x == y * 2 / 3 || y == 16;
      c.Put(x0 + x, y0 + y, edge ? 0x000000 : 0xFFFFFF);
    }
  }
}

int Synth(int argc, char** argv) {
  if (argc < 5 || argc > 6) throw UsageError("synth needs WIDTH HEIGHT FRAMES [OUT]");
  const int width = static_cast<int>(Number("WIDTH", argv[2], 320, 8192));
  const int height = static_cast<int>(Number("HEIGHT", argv[3], 240, 8192));
  const int frames = static_cast<int>(Number("FRAMES", argv[4], 1, 100000));
  const std::string out = argc == 6 ? argv[5] : "-";
  std::FILE* f = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + out + ": " + std::strerror(errno));

  const TBitmap desktop = MakeScreenshotRaster(width, height, 1);
  TCanvas base{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    std::memcpy(&base.pixels[static_cast<std::size_t>(y) * width * 4], desktop.ScanLine(y),
                static_cast<std::size_t>(width) * 4);
  }
  // The editor's page the text goes into: a white sheet over the desktop.
  const int pageX = width * 22 / 100, pageY = height * 30 / 100, pageW = width * 50 / 100, pageH = height * 40 / 100;
  base.Fill(pageX, pageY, pageW, pageH, 0xFFFFFF);
  const int perLine = (pageW - 24) / 7;
  const int dialogW = 300, dialogH = 180;
  TCanvas canvas = base;
  for (int n = 0; n < frames; ++n) {
    // Typing: a burst of 26 characters, one a frame, then a pause of 14
    // frames with only the caret blinking.
    const int typed = (n / 40) * 26 + std::min(n % 40, 26);
    canvas = base;
    const int lines = std::max(0, typed) / perLine;
    for (int line = 0; line <= lines && line < (pageH - 20) / 16; ++line) {
      const int chars = line < lines ? perLine : std::max(0, typed) % perLine;
      DrawText(canvas, pageX + 12, pageY + 10 + line * 16, 900 + line, chars, 0x1A1A1A);
    }
    const int caretLine = std::min(lines, (pageH - 20) / 16 - 1);
    if ((n / 8) % 2 == 0) {
      canvas.Fill(pageX + 12 + (std::max(0, typed) % perLine) * 7, pageY + 10 + caretLine * 16, 1, 12, 0x000000);
    }
    // The clock in the top panel ticks every second at 15 frames/s.
    DrawText(canvas, width - 60, 6, 5000 + n / 15, 5, 0xF0F0F0);
    // The dialog: still, dragged right and down over the photo, still,
    // dragged back.
    int dx = 0, dy = 0;
    const int phase = n % 150;
    if (phase >= 30 && phase < 70) {
      dx = (phase - 30) * 8;
      dy = (phase - 30) * 3;
    } else if (phase >= 70 && phase < 100) {
      dx = 320;
      dy = 120;
    } else if (phase >= 100 && phase < 140) {
      dx = 320 - (phase - 100) * 8;
      dy = 120 - (phase - 100) * 3;
    }
    DrawDialog(canvas, width / 10 + dx, height / 8 + dy, std::min(dialogW, width / 2), std::min(dialogH, height / 3));
    // The pointer moves all the time, on a slow loop.
    const int px = width / 2 + static_cast<int>(std::lround(width / 4 * std::sin(n * 0.07)));
    const int py = height / 2 + static_cast<int>(std::lround(height / 4 * std::sin(n * 0.05)));
    DrawPointer(canvas, px, py);
    if (std::fwrite(canvas.pixels.data(), 1, canvas.pixels.size(), f) != canvas.pixels.size()) {
      throw std::runtime_error("cannot write " + out + ": " + std::strerror(errno));
    }
  }
  if (f != stdout && std::fclose(f) != 0) throw std::runtime_error("cannot close " + out);
  if (f == stdout && std::fflush(stdout) != 0) throw std::runtime_error("cannot write the frames");
  return 0;
}

// --------------------------------------------------------------------------
// psnr

int Psnr(int argc, char** argv) {
  if (argc != 8) throw UsageError("psnr needs WIDTH HEIGHT RATE SOURCE DECODED TIMES");
  const int width = static_cast<int>(Number("WIDTH", argv[2], 1, 65535));
  const int height = static_cast<int>(Number("HEIGHT", argv[3], 1, 65535));
  const int rate = static_cast<int>(Number("RATE", argv[4], 1, 1000));
  std::vector<double> starts;
  {
    std::FILE* t = OpenIn(argv[7]);
    double v;
    while (std::fscanf(t, "%lf", &v) == 1) starts.push_back(v);
    std::fclose(t);
  }
  if (starts.empty()) throw std::runtime_error("no frame times in " + std::string(argv[7]));
  std::FILE* source = OpenIn(argv[5]);
  std::FILE* decoded = OpenIn(argv[6]);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::uint8_t> a(frameBytes), b(frameBytes);
  long long decodedIndex = -1;  // the decoded frame in `b`
  double totalSquares = 0;
  double worst = 1e9;
  long long count = 0;
  while (ReadFrame(source, a, argv[5])) {
    const double at = static_cast<double>(count) / rate + 0.005;
    long long want = 0;
    while (want + 1 < static_cast<long long>(starts.size()) && starts[static_cast<std::size_t>(want + 1)] <= at + 1e-9) {
      ++want;
    }
    while (decodedIndex < want) {
      if (!ReadFrame(decoded, b, argv[6])) throw std::runtime_error("fewer decoded frames than times");
      ++decodedIndex;
    }
    double squares = 0;
    for (std::size_t i = 0; i < frameBytes; i += 4) {
      for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(a[i + k]) - b[i + k];
        squares += d * d;
      }
    }
    const double mse = squares / (static_cast<double>(width) * height * 3);
    worst = std::min(worst, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0);
    totalSquares += squares;
    ++count;
  }
  std::fclose(source);
  std::fclose(decoded);
  if (count == 0) throw std::runtime_error("no source frames");
  const double mse = totalSquares / (static_cast<double>(width) * height * 3 * count);
  std::printf("psnr_db=%.3f\npsnr_worst_frame_db=%.3f\nsource_frames=%lld\ndecoded_frames=%zu\n",
              mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0, worst, count, starts.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "encode") return Encode(argc, argv);
    if (mode == "synth") return Synth(argc, argv);
    if (mode == "psnr") return Psnr(argc, argv);
    throw UsageError(mode.empty() ? "no mode" : "unknown mode \"" + mode + "\"");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "velamira-clip: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const ERecordingFailed& e) {
    std::fprintf(stderr, "velamira-clip: No se pudo grabar: %s\n", e.Reason().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velamira-clip: %s\n", e.what());
    return 1;
  }
}
