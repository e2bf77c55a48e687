// Checks a recording of the test animation (AnimationFrames.h) with
// decoders that share no code with ours: giflib and PIL for a GIF, FFmpeg
// for an MP4. Every frame must be a frame of the animation, in order; their
// number and the clip's length must match the rate and the time recorded.
//
// Usage: velamira-test-check-clip CLIP RATE SECONDS WIDTH HEIGHT DX DY
//   (DX, DY): where the clip's top-left pixel lies in the animation window.
// Prints what it found; exits 0 when every check passed.

#include <gif_lib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AnimationFrames.h"

using velamira::testsupport::TAnimation;

namespace {

// What a decoder hands to main. Each entry of frames is a whole picture of width * height * 3
// bytes, row after row without padding, so it can be compared byte for byte with Expected. A
// non-empty error means decoding failed or broke off.
struct TClip {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // RGB
  double seconds = 0;
  std::string error;
};

// A failed check does not stop the run; main turns this count into the exit status once the
// remaining checks have been printed.
int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// The command passes through the shell, so paths in it need Quoted. stderr is not captured unless
// the command redirects it, and a failed popen gives an empty string.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Inside single quotes the shell treats no character specially but the quote itself, so that one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// giflib's frames, composed as a viewer shows them: each over the last,
// its transparent pixels leaving what was there.
TClip GifWithGiflib(const std::string& path) {
  TClip clip;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    clip.error = "giflib cannot read it";
    if (gif) DGifCloseFile(gif, &error);
    return clip;
  }
  clip.width = gif->SWidth;
  clip.height = gif->SHeight;
  // Kept from one frame to the next, as a GIF frame may cover just part of the picture. It starts
  // black, and so do pixels no frame has drawn yet.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(clip.width) * clip.height * 3, 0);
  long centiseconds = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& frame = gif->SavedImages[i];
    GraphicsControlBlock control{};
    // Set before the call because a frame may carry no control block, which leaves these values in
    // place. With the zero from the initializer, palette entry 0 would count as transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &control);
    centiseconds += control.DelayTime;
    // A frame's own palette takes precedence over the file's shared one.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (map == nullptr) {
      clip.error = "a frame without colours";
      break;
    }
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int index = frame.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
        if (index == control.TransparentColor) continue;
        const int cx = d.Left + x;
        const int cy = d.Top + y;
        if (cx >= clip.width || cy >= clip.height || index >= map->ColorCount) continue;
        std::uint8_t* p = &canvas[(static_cast<std::size_t>(cy) * clip.width + cx) * 3];
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
      }
    }
    // Copied before the disposal below, which changes what the next frame is drawn on and not what
    // this one shows.
    clip.frames.push_back(canvas);
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < d.Top + d.Height && y < clip.height; ++y)
        std::memset(&canvas[(static_cast<std::size_t>(y) * clip.width + d.Left) * 3], 0,
                    static_cast<std::size_t>(std::min(d.Width, clip.width - d.Left)) * 3);
    }
  }
  // GIF delays are in hundredths of a second: 20 frames with a delay of 5 make 1.0 s.
  clip.seconds = centiseconds / 100.0;
  DGifCloseFile(gif, &error);
  return clip;
}

// PIL's frames, composed by PIL itself.
TClip GifWithPil(const std::string& path, const std::string& scratch) {
  TClip clip;
  // Writes the frames as raw RGB, back to back, to the scratch file and prints width, height,
  // frame count and total milliseconds. Seeking past the last frame raises EOFError, which ends
  // the loop.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); out = open(sys.argv[2], 'wb'); total = 0; n = 0\n"
      "try:\n"
      "    while True:\n"
      "        total += im.info.get('duration', 0); out.write(im.convert('RGB').tobytes()); n += 1\n"
      "        im.seek(im.tell() + 1)\n"
      "except EOFError:\n"
      "    pass\n"
      "print(im.size[0], im.size[1], n, total)\n";
  const std::string scriptFile = scratch + ".py";
  std::ofstream(scriptFile) << script;
  // With stderr joined to the output, a Python traceback takes the place of the four numbers;
  // sscanf then falls short and the error text carries the reason.
  const std::string out = Run(std::string(VELAMIRA_PYTHON3) + " " + Quoted(scriptFile) + " " + Quoted(path) + " " +
                              Quoted(scratch) + " 2>&1");
  int count = 0;
  long milliseconds = 0;
  if (std::sscanf(out.c_str(), "%d %d %d %ld", &clip.width, &clip.height, &count, &milliseconds) != 4) {
    clip.error = "PIL cannot read it: " + out;
    return clip;
  }
  std::ifstream in(scratch, std::ios::binary);
  const std::size_t size = static_cast<std::size_t>(clip.width) * clip.height * 3;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> frame(size);
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size))) break;
    clip.frames.push_back(std::move(frame));
  }
  clip.seconds = milliseconds / 1000.0;
  return clip;
}

// ffprobe supplies codec, size and length, then ffmpeg unpacks the pixels. The raw file has no
// header, so the probed size is what splits it into frames.
TClip Mp4WithFfmpeg(const std::string& path, const std::string& scratch) {
  TClip clip;
  const std::string probe = Run(std::string(VELAMIRA_FFPROBE) +
                                " -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,width,height "
                                "-show_entries format=duration -of default=noprint_wrappers=1 " +
                                Quoted(path));
  std::printf("ffprobe: %s", probe.c_str());
  // Takes the value from a key=value line: "width=640" gives "640". A missing key gives an empty
  // string, which atoi and atof turn into 0.
  auto field = [&](const std::string& key) {
    const std::size_t at = probe.find(key + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t end = probe.find('\n', at);
    return probe.substr(at + key.size() + 1, end - at - key.size() - 1);
  };
  Check(field("codec_name") == "h264", "H.264");
  Check(field("pix_fmt") == "yuv420p", "yuv420p");
  clip.width = std::atoi(field("width").c_str());
  clip.height = std::atoi(field("height").c_str());
  clip.seconds = std::atof(field("duration").c_str());
  // passthrough hands over the frames as they are stored; duplicating or dropping some to even out
  // the rate would falsify the frame count and the order check.
  Run(std::string(VELAMIRA_FFMPEG) + " -v error -y -i " + Quoted(path) +
      " -f rawvideo -pix_fmt rgb24 -fps_mode passthrough " + Quoted(scratch));
  std::ifstream in(scratch, std::ios::binary);
  const std::size_t size = static_cast<std::size_t>(clip.width) * clip.height * 3;
  // Reading zero bytes from an open file always succeeds, so the loop below would never end.
  if (size == 0) {
    clip.error = "ffprobe finds no picture";
    return clip;
  }
  for (;;) {
    std::vector<std::uint8_t> frame(size);
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size))) break;
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

// The animation's frame n, cut as the clip shows it.
std::vector<std::uint8_t> Expected(std::uint32_t n, int width, int height, int dx, int dy) {
  // Clip pixel (x, y) is window pixel (x + dx, y + dy). Whatever falls outside the window stays
  // black: with dx = -5 the first five columns do.
  const std::vector<std::uint8_t> all = TAnimation::Render(n);
  std::vector<std::uint8_t> cut(static_cast<std::size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int wx = x + dx;
      const int wy = y + dy;
      if (wx < 0 || wy < 0 || wx >= TAnimation::kWidth || wy >= TAnimation::kHeight) continue;
      std::memcpy(&cut[(static_cast<std::size_t>(y) * width + x) * 3],
                  &all[(static_cast<std::size_t>(wy) * TAnimation::kWidth + wx) * 3], 3);
    }
  }
  return cut;
}

// Both pictures must have the same length. Equal ones return 99, since their error of zero cannot
// be divided by. If every byte is off by 8, the mean square is 64 and the result about 30.07 dB,
// just above main's limit.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s CLIP RATE SECONDS WIDTH HEIGHT DX DY\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const double rate = std::atof(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int width = std::atoi(argv[4]);
  const int height = std::atoi(argv[5]);
  const int dx = std::atoi(argv[6]);
  const int dy = std::atoi(argv[7]);
  // The ending is compared case-sensitively; anything but .gif goes to FFmpeg.
  const bool gif = path.size() > 4 && path.compare(path.size() - 4, 4, ".gif") == 0;
  const std::string scratch = path + ".frames";

  TClip clip;
  if (gif) {
    clip = GifWithGiflib(path);
    const TClip pil = GifWithPil(path, scratch);
    Check(pil.error.empty(), "PIL reads it " + pil.error);
    Check(pil.frames == clip.frames, "PIL and giflib show the same " + std::to_string(pil.frames.size()) + " frames");
    // Leaves room for a difference of one centisecond, the unit of GIF delays, plus rounding.
    Check(std::fabs(pil.seconds - clip.seconds) < 0.011, "PIL and giflib agree on the length");
  } else {
    clip = Mp4WithFfmpeg(path, scratch);
  }
  std::remove(scratch.c_str());
  std::remove((scratch + ".py").c_str());
  Check(clip.error.empty(), "decoded " + clip.error);
  Check(clip.width == width && clip.height == height,
        "size " + std::to_string(clip.width) + "x" + std::to_string(clip.height) + ", the hole's " +
            std::to_string(width) + "x" + std::to_string(height));
  // At rate 10 for 3 seconds 30 frames are due; 5% is 1.5, so 29 to 31 pass.
  const double expectedFrames = rate * seconds;
  Check(std::fabs(clip.frames.size() - expectedFrames) <= 0.05 * expectedFrames,
        std::to_string(clip.frames.size()) + " frames for " + std::to_string(expectedFrames) + " due");
  Check(std::fabs(clip.seconds - seconds) <= 0.05 * seconds,
        "length " + std::to_string(clip.seconds) + " s for " + std::to_string(seconds) + " s recorded");
  // The loop below indexes frames by the requested size, so a clip of another size would be read
  // out of bounds. The size check has already counted the failure.
  if (clip.width != width || clip.height != height) return 1;

  std::optional<std::uint32_t> last;
  int unread = 0;
  int backwards = 0;
  int unequal = 0;
  double worst = 99;
  for (const auto& frame : clip.frames) {
    const std::optional<std::uint32_t> n = TAnimation::ReadCounter(frame, width, height, dx, dy);
    if (!n) {
      ++unread;
      continue;
    }
    // The counter must rise strictly, but gaps are fine: 5, 8, 9 passes, while 5, 5 counts one. An
    // unreadable frame leaves last as it was.
    if (last && *n <= *last) ++backwards;
    last = n;
    const std::vector<std::uint8_t> expected = Expected(*n, width, height, dx, dy);
    // GIF frames must match to the byte. H.264 with yuv420p loses detail, so an MP4 frame needs
    // just 30 dB, and the worst value is printed even when all pass.
    if (gif) {
      if (frame != expected) ++unequal;
    } else {
      const double psnr = Psnr(frame, expected);
      worst = std::min(worst, psnr);
      if (psnr < 30) ++unequal;
    }
  }
  Check(unread == 0, std::to_string(unread) + " frames without a readable counter");
  Check(backwards == 0, std::to_string(backwards) + " frames out of order or repeated");
  Check(unequal == 0, std::to_string(unequal) + (gif ? " frames unlike the window's" : " frames under 30 dB") +
                          (gif ? "" : " (worst " + std::to_string(worst) + " dB)"));
  return failures == 0 ? 0 : 1;
}
