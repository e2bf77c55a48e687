/*
 * Decides under one mutex which log lines go out and counts those that do not. Admit fills the
 * counters, and Roll or Flush turns them into summary lines through Summaries, which also clears
 * them for the next interval. No timer runs here: an interval ends only when one of those two is
 * called.
 */
#include "LogLimiter.h"

namespace velamira::service {

TLogLimiter::TLogLimiter(TLogLimits limits) : limits_(limits) {}

bool TLogLimiter::Admit(const std::string& client, const std::string& kind) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(client.empty() ? std::string() : LimitKey(client), kind);
  auto it = counts_.find(key);
  // Tested before the total, so a key past its share is counted under its own name even when the
  // log is full. With perKind at 5, the sixth line is held.
  if (it != counts_.end() && it->second.written >= limits_.perKind) {
    ++it->second.held;
    return false;
  }
  // Each client and kind that has a line written may get one summary too,
  // so the total counts both.
  if (written_ >= limits_.total) {
    ++heldWithoutRoom_;
    return false;
  }
  // Only a written line makes an entry, so counts_ holds at most limits_.total keys however many
  // clients come.
  if (it == counts_.end()) it = counts_.emplace(key, TCount{}).first;
  ++it->second.written;
  ++written_;
  return true;
}

std::vector<std::string> TLogLimiter::Roll(TClock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  if (!started_) {
    started_ = true;
    intervalStart_ = now;
    return lines;
  }
  if (now - intervalStart_ < limits_.interval) return lines;
  return Summaries(now);
}

std::vector<std::string> TLogLimiter::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return Summaries(TClock::now());
}

// The caller must hold mutex_, which cannot be locked twice.
std::vector<std::string> TLogLimiter::Summaries(TClock::time_point now) {
  std::vector<std::string> lines;
  const std::string span = " in the last " + std::to_string(limits_.interval.count()) + " s";
  for (const auto& [key, count] : counts_) {
    if (count.held == 0) continue;
    const std::string who = key.first.empty() ? std::string() : key.first + " ";
    lines.push_back(who + key.second + ": " + std::to_string(count.held) + " more like this" + span);
  }
  if (heldWithoutRoom_ > 0) {
    lines.push_back(std::to_string(heldWithoutRoom_) + " more lines not written" + span +
                    ": the log takes at most " + std::to_string(limits_.total) + " lines in that time");
  }
  counts_.clear();
  written_ = 0;
  heldWithoutRoom_ = 0;
  intervalStart_ = now;
  return lines;
}

}  // namespace velamira::service
