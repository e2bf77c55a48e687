// velamira-encode: writes a PPM the way a capture is written, to compare and
// time the writers outside the program.
//
//   velamira-encode gif|jpg|bmp|png IN.ppm OUT [--palette N] [--quality Q] [--repeat R]
//
// A plain file at OUT is replaced only by a complete image: the image goes
// to a temporary file beside it first. Anything else at OUT (/dev/null for a
// timing run, a pipe) is written to as it is, never replaced.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Ppm.h"
#include "imaging/CaptureWriter.h"
#include "imaging/JPEGImage.h"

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

int writeAll(TBitmap& master, const Options& options, const std::string& path);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the output path leads: links followed, also to a file not made yet,
// so that the link stays and its target gets the image.
std::string resolveLinks(std::string path) {
  // As many links in a row as the kernel follows before it calls it a loop.
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) throw std::runtime_error(systemError("cannot read the link", errno));
    target.resize(static_cast<std::size_t>(length));
    path = !target.empty() && target[0] == '/' ? target : folderOf(path) + "/" + target;
  }
  throw std::runtime_error(systemError("cannot follow the link", ELOOP));
}

// The file the writers write to. For a plain file, or none yet, a temporary
// file in the same folder (so that the rename stays on one file system),
// which Commit() renames over the output with the old file's permissions and
// owner; dropped without Commit(), it is removed and the output is left as
// it was. For anything else, the output itself.
class TOutputFile {
 public:
  explicit TOutputFile(const std::string& output) {
    const std::string target = resolveLinks(output);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) throw std::runtime_error("it is a folder");
      if (!S_ISREG(info.st_mode)) {
        writePath_ = output;
        return;
      }
      existed_ = true;
      mode_ = info.st_mode & 07777;
      owner_ = info.st_uid;
      group_ = info.st_gid;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode_ = 0666 & ~mask;
    }
    target_ = target;
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folderOf(target) + "/." + name + ".XXXXXX";
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(systemError("cannot create a temporary file in " + folderOf(target), errno));
    writePath_ = temporary;
  }
  ~TOutputFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(writePath_.c_str());
  }
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const std::string& WritePath() const { return writePath_; }

  // The writers have closed the file; the temporary one is still open here.
  void Commit() {
    if (fd_ < 0) return;
    if (::fchmod(fd_, mode_) != 0) throw std::runtime_error(systemError("cannot set the permissions", errno));
    // Only root may give a file away; anyone else keeps the file as theirs.
    if (existed_ && (owner_ != ::geteuid() || group_ != ::getegid())) {
      if (::fchown(fd_, owner_, group_) != 0 && errno != EPERM) {
        throw std::runtime_error(systemError("cannot keep the owner", errno));
      }
    }
    // The image on the disk before the old file goes: a crash between the
    // two must not leave an empty file in its place.
    if (::fsync(fd_) != 0) throw std::runtime_error(systemError("cannot write", errno));
    if (::rename(writePath_.c_str(), target_.c_str()) != 0) {
      throw std::runtime_error(systemError("cannot replace it", errno));
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string target_;
  std::string writePath_;
  int fd_ = -1;
  bool existed_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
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
    if (options.format == TCaptureFormat::JPG && (image.width > kJpegMaxSide || image.height > kJpegMaxSide)) {
      throw PpmError(options.input + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                     " is too large for JPEG, which holds at most " + std::to_string(kJpegMaxSide) +
                     " pixels in width and height");
    }
    master = RasterFromRgb(image);
  }  // the PPM pixels are gone before the first write

  TOutputFile output(options.output);
  const int status = writeAll(master, options, output.WritePath());
  output.Commit();
  return status;
}

int writeAll(TBitmap& master, const Options& options, const std::string& path) {
  if (options.repeat == 0) {
    WriteCapture(master, options.format, path, options.palette, options.quality);
    return 0;
  }
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(options.repeat));
  for (int i = 0; i < options.repeat; ++i) {
    TBitmap raster = master.Clone();  // GIF output converts its raster; each write starts afresh
    const auto start = std::chrono::steady_clock::now();
    WriteCapture(raster, options.format, path, options.palette, options.quality);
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
