#include "ClientLimits.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velamira::service {

namespace {

// Past this many remembered clients, those whose budget is whole again are
// forgotten; they would start with a full budget anyway.
constexpr std::size_t kForgetAbove = 10000;

}  // namespace

std::string LimitKey(const std::string& address) {
  in6_addr v6{};
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  std::memset(v6.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

TRateLimiter::TRateLimiter(unsigned perMinute) : perMinute_(perMinute) {}

void TRateLimiter::Refill(TBucket& bucket, TClock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
  if (seconds > 0) {
    bucket.tokens = std::min<double>(perMinute_, bucket.tokens + seconds * perMinute_ / 60.0);
    bucket.updated = now;
  }
}

void TRateLimiter::ForgetIdle(TClock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    Refill(it->second, now);
    it = it->second.tokens >= perMinute_ ? buckets_.erase(it) : std::next(it);
  }
}

int TRateLimiter::Take(const std::string& address, TClock::time_point now) {
  if (perMinute_ == 0) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (buckets_.size() > kForgetAbove) ForgetIdle(now);
  auto [it, added] = buckets_.try_emplace(LimitKey(address));
  TBucket& bucket = it->second;
  if (added) {
    bucket.tokens = perMinute_;
    bucket.updated = now;
  }
  Refill(bucket, now);
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return 0;
  }
  const double wait = (1.0 - bucket.tokens) * 60.0 / perMinute_;
  return std::max(1, static_cast<int>(std::ceil(wait)));
}

TConnectionWatch::TConnectionWatch(TConnectionLimits limits, std::vector<std::string> exemptAddresses)
    : limits_(limits), exempt_(std::move(exemptAddresses)) {}

bool TConnectionWatch::Exempt(const std::string& address) const {
  return std::find(exempt_.begin(), exempt_.end(), address) != exempt_.end();
}

bool TConnectionWatch::Admits(const std::string& address) const {
  if (Exempt(address)) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = perKey_.find(LimitKey(address));
  return it == perKey_.end() || it->second < limits_.perAddress;
}

void TConnectionWatch::Opened(const void* key, int socket, const std::string& address, TClock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  TEntry& entry = entries_[key];
  entry.socket = socket;
  entry.address = address;
  entry.phase = TPhase::Head;
  entry.since = now;
  ++perKey_[LimitKey(address)];
}

void TConnectionWatch::Closed(const void* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  const auto count = perKey_.find(LimitKey(it->second.address));
  if (count != perKey_.end() && --count->second == 0) perKey_.erase(count);
  entries_.erase(it);
}

void TConnectionWatch::HeadReceived(const void* key, std::uint64_t bodyLength, TClock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.phase = TPhase::Body;
  it->second.bodyLeft = bodyLength;
  it->second.windowBytes = 0;
  it->second.windowStart = now;
}

void TConnectionWatch::BodyReceived(const void* key, std::size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.windowBytes += bytes;
  it->second.bodyLeft -= std::min<std::uint64_t>(it->second.bodyLeft, bytes);
}

void TConnectionWatch::Answering(const void* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it != entries_.end()) it->second.phase = TPhase::Answer;
}

void TConnectionWatch::Answered(const void* key, TClock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.phase = TPhase::Head;
  it->second.since = now;
}

std::vector<TConnectionWatch::TDropped> TConnectionWatch::Sweep(TClock::time_point now) {
  std::vector<TDropped> dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.dropped) continue;
    const char* reason = nullptr;
    if (entry.phase == TPhase::Head && now - entry.since >= limits_.headDeadline) {
      reason = "request head not complete in time";
    } else if (entry.phase == TPhase::Body && now - entry.windowStart >= limits_.bodyWindow) {
      const std::uint64_t owed =
          std::min<std::uint64_t>(entry.bodyLeft + entry.windowBytes,
                                  limits_.minBodyBytesPerSecond * static_cast<std::uint64_t>(limits_.bodyWindow.count()));
      if (entry.windowBytes < owed) {
        reason = "request body too slow";
      } else {
        entry.windowBytes = 0;
        entry.windowStart = now;
      }
    }
    if (reason == nullptr) continue;
    // The server sees the connection end and closes it, which unregisters it.
    ::shutdown(entry.socket, SHUT_RDWR);
    entry.dropped = true;
    dropped.push_back({entry.address, reason});
  }
  return dropped;
}

std::size_t TConnectionWatch::OpenCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace velamira::service
