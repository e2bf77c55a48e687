#pragma once
// Keeps the log's growth bounded whatever clients do. Lines of one kind
// about one client (its limit key: the address, or the /64 network) are
// written up to a few per interval; the rest are counted, and one line per
// client and kind says how many were held back. Across all clients at most
// a fixed number of lines are written per interval; those with no room are
// counted in one more line. So an interval writes at most
// 2 * total + 1 lines, whatever the number of clients.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ClientLimits.h"

namespace velamira::service {

struct TLogLimits {
  std::chrono::seconds interval{10};
  unsigned perKind = 5;  // lines per client and kind per interval
  unsigned total = 200;  // lines per interval over all clients
};

class TLogLimiter {
 public:
  explicit TLogLimiter(TLogLimits limits);

  // Whether a line of `kind` about `client` may be written now; when not,
  // it is counted for the summary.
  bool Admit(const std::string& client, const std::string& kind);

  // Once the interval that began at the first call (or at the previous
  // interval's end) is over, the summary lines of the lines held back in
  // it, and a new interval begins. Nothing before that.
  std::vector<std::string> Roll(TClock::time_point now);
  // The summary lines of the interval under way, at once; for the end.
  std::vector<std::string> Flush();

 private:
  std::vector<std::string> Summaries(TClock::time_point now);

  struct TCount {
    unsigned written = 0;
    std::uint64_t held = 0;
  };

  const TLogLimits limits_;
  std::mutex mutex_;
  bool started_ = false;
  TClock::time_point intervalStart_;
  unsigned written_ = 0;
  std::uint64_t heldWithoutRoom_ = 0;
  std::map<std::pair<std::string, std::string>, TCount> counts_;
};

}  // namespace velamira::service
