#pragma once
// What the command-line benchmark programs share: option parsing, timing,
// the median they print and a plain POSIX file write.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace velamira::bench {

// Milliseconds since construction, on the monotonic clock.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double ElapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The middle value; the mean of the two middle ones for an even count.
double Median(std::vector<double> values);

// Prints the one line the comparison script reads: encode_ms_median=<ms>.
void PrintMedian(const std::vector<double>& timesMs);

// Options after the positional arguments: "--name value" pairs. Each name in
// `names` may appear once; anything else is a usage error.
struct Options {
  // Parses argv[first..argc); returns false (and says why on stderr) on a
  // malformed or unknown option.
  bool Parse(int argc, char** argv, int first, const std::vector<std::string>& names);
  // The value of --name as an integer in [lo, hi], or `fallback` when absent.
  // Exits with status 2 when present but not such a number.
  int Int(const std::string& name, int fallback, int lo, int hi) const;

  std::vector<std::pair<std::string, std::string>> values;
};

// Creates or truncates `path`, writes all bytes (retrying short writes) and
// closes it. Throws std::runtime_error naming the path and the system error.
void WriteFilePlain(const std::string& path, const void* data, std::size_t size);

}  // namespace velamira::bench
