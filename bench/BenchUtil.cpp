/*
 * Holds what benchmark programs share: reading options, reducing timings to one figure and writing
 * a result to disk. Parse only collects name and value pairs as text; Int looks one up later and
 * converts it, so Parse has to run first and a malformed number is noticed only when that option
 * is asked for.
 */
#include "BenchUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velamira::bench {

// Takes a copy because sorting reorders it. {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2
// = 2.5; an empty list gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void PrintMedian(const std::vector<double>& timesMs) {
  std::printf("encode_ms_median=%.3f\n", Median(timesMs));
  std::fflush(stdout);
}

bool Options::Parse(int argc, char** argv, int first, const std::vector<std::string>& names) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || std::find(names.begin(), names.end(), arg.substr(2)) == names.end()) {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", arg.c_str());
      return false;
    }
    for (const auto& kv : values) {
      if (kv.first == arg.substr(2)) {
        std::fprintf(stderr, "%s given twice\n", arg.c_str());
        return false;
      }
    }
    // The increment steps over the value, so a value that itself begins with "--" is not taken for
    // an option.
    values.emplace_back(arg.substr(2), argv[++i]);
  }
  return true;
}

int Options::Int(const std::string& name, int fallback, int lo, int hi) const {
  for (const auto& kv : values) {
    if (kv.first != name) continue;
    // strtol reports overflow through errno and leaves it alone on success, so an older error must
    // be cleared first.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(kv.second.c_str(), &end, 10);
    // "12x" stops at the x and is refused, not read as 12; a value without digits is refused, not
    // read as 0.
    if (errno != 0 || end == kv.second.c_str() || *end != '\0' || v < lo || v > hi) {
      std::fprintf(stderr, "--%s wants a whole number from %d to %d, not '%s'\n", name.c_str(), lo, hi,
                   kv.second.c_str());
      std::exit(2);
    }
    return static_cast<int>(v);
  }
  return fallback;
}

void WriteFilePlain(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so keep the write's error for the message.
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot close " + path + ": " + std::strerror(errno));
}

}  // namespace velamira::bench
