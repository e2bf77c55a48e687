// velamira-encode: writes a PPM the way a capture is written, to compare and
// time the writers outside the program.
//
//   velamira-encode gif|jpg|bmp|png IN.ppm OUT [--palette N] [--quality Q] [--repeat R]

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Ppm.h"
#include "imaging/CaptureWriter.h"

using namespace velamira;

namespace {

constexpr const char* kUsage =
    "usage: velamira-encode gif|jpg|bmp|png IN.ppm OUT [--palette N] [--quality Q] [--repeat R]";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

long parseInteger(const char* option, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    throw UsageError(std::string(option) + " needs a whole number, not \"" + text + "\"");
  }
  if (value < low || value > high) {
    throw UsageError(std::string(option) + " must lie in " + std::to_string(low) + ".." + std::to_string(high) +
                     ", not " + text);
  }
  return value;
}

struct Options {
  TCaptureFormat format = TCaptureFormat::JPG;
  std::string input;
  std::string output;
  int palette = 0;
  int quality = 90;
  int repeat = 0;  // 0: write once, print nothing
};

Options parse(int argc, char** argv) {
  if (argc < 4) throw UsageError("missing arguments");
  Options options;
  const std::string format = argv[1];
  if (format == "gif") {
    options.format = TCaptureFormat::GIF;
  } else if (format == "jpg") {
    options.format = TCaptureFormat::JPG;
  } else if (format == "bmp") {
    options.format = TCaptureFormat::BMP;
  } else if (format == "png") {
    options.format = TCaptureFormat::PNG;
  } else {
    throw UsageError("unknown format \"" + format + "\" (expected gif, jpg, bmp or png)");
  }
  options.input = argv[2];
  options.output = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) throw UsageError(option + " needs a value");
    const char* value = argv[++i];
    if (option == "--palette") {
      options.palette = static_cast<int>(parseInteger("--palette", value, -1000000, 1000000));
    } else if (option == "--quality") {
      options.quality = static_cast<int>(parseInteger("--quality", value, 1, 100));
    } else if (option == "--repeat") {
      options.repeat = static_cast<int>(parseInteger("--repeat", value, 1, 100000));
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  return options;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run(const Options& options) {
  TBitmap master;
  {
    const PpmImage image = ReadPpm(options.input);
    master = RasterFromRgb(image);
  }  // the PPM pixels are gone before the first write

  if (options.repeat == 0) {
    WriteCapture(master, options.format, options.output, options.palette, options.quality);
    return 0;
  }
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(options.repeat));
  for (int i = 0; i < options.repeat; ++i) {
    TBitmap raster = master.Clone();  // GIF output converts its raster; each write starts afresh
    const auto start = std::chrono::steady_clock::now();
    WriteCapture(raster, options.format, options.output, options.palette, options.quality);
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  if (std::printf("encode_ms_median=%.3f\n", median(times)) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "velamira-encode: cannot print the timing: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "velamira-encode: %s\n%s\n", e.what(), kUsage);
    return 2;
  } catch (const PpmError& e) {
    std::fprintf(stderr, "velamira-encode: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velamira-encode: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velamira-encode: cannot write %s: %s\n", argc > 3 ? argv[3] : "output", e.what());
    return 1;
  }
}
