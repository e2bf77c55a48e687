// bench-giflib IN.ppm OUT.gif [--repeat R]
// The reference for the GIF writer: giflib's own colour quantizer (256
// colours) and LZW encoder on the same pixels, writing the GIF into memory.
// Splitting the pixels into planes is not timed; quantizing and encoding are.

#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "Ppm.h"

namespace {

using velamira::bench::Stopwatch;

int AppendToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

[[noreturn]] void Fail(const char* what, int error) {
  throw std::runtime_error(std::string(what) + ": " + GifErrorString(error));
}

// One complete GIF of `planes` into `out`.
void EncodeOnce(int width, int height, std::vector<GifByteType>& red, std::vector<GifByteType>& green,
                std::vector<GifByteType>& blue, std::vector<GifByteType>& indices, std::vector<std::uint8_t>& out) {
  GifColorType colors[256] = {};  // entries past the quantizer's count stay black
  int colorCount = 256;
  if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &colorCount, red.data(),
                        green.data(), blue.data(), indices.data(), colors) == GIF_ERROR) {
    throw std::runtime_error("GifQuantizeBuffer failed");
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  if (!map) throw std::runtime_error("GifMakeMapObject failed");

  out.clear();
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendToVector, &error);
  if (!gif) {
    GifFreeMapObject(map);
    Fail("EGifOpen", error);
  }
  // Like a capture: no global table, the 256 colours as the frame's own table.
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, width, height, false, map) != GIF_ERROR;
  for (int y = 0; ok && y < height; ++y)
    ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * width, width) != GIF_ERROR;
  const int putError = gif->Error;
  GifFreeMapObject(map);
  int closeError = 0;
  if (EGifCloseFile(gif, &closeError) == GIF_ERROR) Fail("EGifCloseFile", closeError);
  if (!ok) Fail("encoding", putError);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN.ppm OUT.gif [--repeat R]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 3, {"repeat"})) return 2;
  const int repeat = options.Int("repeat", 1, 1, 100000);

  try {
    const velamira::PpmImage image = velamira::ReadPpm(argv[1]);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (pixels == 0) throw std::runtime_error("empty image");
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
      red[i] = image.rgb[3 * i];
      green[i] = image.rgb[3 * i + 1];
      blue[i] = image.rgb[3 * i + 2];
    }

    std::vector<std::uint8_t> gif;
    std::vector<double> times;
    for (int run = 0; run < repeat; ++run) {
      const Stopwatch watch;
      EncodeOnce(image.width, image.height, red, green, blue, indices, gif);
      times.push_back(watch.ElapsedMs());
    }
    velamira::bench::PrintMedian(times);
    velamira::bench::WriteFilePlain(argv[2], gif.data(), gif.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-giflib: %s\n", e.what());
    return 1;
  }
  return 0;
}
