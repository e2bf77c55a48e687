// velamira-encode: writes a PPM the way a capture is written, to compare and
// time the writers outside the program.
//
//   velamira-encode gif|jpg|bmp|png IN.ppm OUT [--palette N] [--quality Q] [--repeat R]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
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

int writeAll(TBitmap& master, const Options& options);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the output path held before the tool ran, so that a failed write
// removes only what the tool itself left there: a half-written image, but
// not a file the writer never reached, nor a device such as /dev/full.
class TOutputGuard {
 public:
  explicit TOutputGuard(std::string path) : path_(std::move(path)) {
    existed_ = ::stat(path_.c_str(), &before_) == 0;
  }
  void RemoveWhatWasWritten() const {
    struct stat now;
    if (::stat(path_.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    const bool untouched = existed_ && now.st_ino == before_.st_ino && now.st_dev == before_.st_dev &&
                           now.st_size == before_.st_size && now.st_mtim.tv_sec == before_.st_mtim.tv_sec &&
                           now.st_mtim.tv_nsec == before_.st_mtim.tv_nsec;
    if (!untouched) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  bool existed_ = false;
  struct stat before_ {};
};

int run(const Options& options) {
  TBitmap master;
  {
    const PpmImage image = ReadPpm(options.input);
    // An image without pixels would give an empty or malformed file that
    // looks like a result.
    if (image.width == 0 || image.height == 0) {
      throw PpmError(options.input + ": the image has no pixels (" + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + ")");
    }
    master = RasterFromRgb(image);
  }  // the PPM pixels are gone before the first write

  const TOutputGuard output(options.output);
  try {
    return writeAll(master, options);
  } catch (...) {
    output.RemoveWhatWasWritten();
    throw;
  }
}

int writeAll(TBitmap& master, const Options& options) {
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      const bool printed = std::printf("%s\n", kUsage) >= 0 && std::fflush(stdout) == 0;
      return printed ? 0 : 1;
    }
  }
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
