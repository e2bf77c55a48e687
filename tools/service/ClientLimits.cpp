/*
 * Token buckets limit how often a client may upload, and a table of connections tracks how far
 * each has come with its request. The server's calls move an entry from head to body to answer and
 * back to head, and Sweep compares the entry's times and byte counts with the limits. Sweep only
 * shuts an open socket down and marks its entry; the entry leaves the table in Closed. Replies
 * still unread at that point either move to a list of duplicated sockets, which the watch owns and
 * closes, or are discarded by a reset.
 */
#include "ClientLimits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velamira::service {

namespace {

// Past this many remembered clients, those whose budget is whole again are
// forgotten; they would start with a full budget anyway.
constexpr std::size_t kForgetAbove = 10000;

// A reset instead of an orderly end: the kernel drops whatever the socket
// still holds instead of keeping it for a client that may never read it.
void ResetOnClose(int socket) {
  // This only arms the socket: the reset happens at the close, whoever makes it.
  const linger abort{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// True once the peer reset the connection or it ended in any other way.
bool Finished(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // On a socket that is not TCP the call fails, which counts as not finished, so the queue or the
  // deadline decides.
  return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

}  // namespace

std::uint64_t UnreadBytes(int socket) {
  int queued = 0;
  if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::uint64_t>(queued);
}

std::string LimitKey(const std::string& address) {
  in6_addr v6{};
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  // Clearing the host half and printing the result again also gives different spellings of one
  // network the same key. An address that does not parse is its own key.
  std::memset(v6.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

TRateLimiter::TRateLimiter(unsigned perMinute) : perMinute_(perMinute) {}

void TRateLimiter::Refill(TBucket& bucket, TClock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
  // A `now` no later than the last update changes nothing, so time is never credited twice. At 6
  // per minute, 4 seconds add 0.4 of a token.
  if (seconds > 0) {
    bucket.tokens = std::min<double>(perMinute_, bucket.tokens + seconds * perMinute_ / 60.0);
    bucket.updated = now;
  }
}

void TRateLimiter::ForgetIdle(TClock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    // Buckets are refilled only when looked at, so the stored count must be brought up to date
    // before it is judged.
    Refill(it->second, now);
    it = it->second.tokens >= perMinute_ ? buckets_.erase(it) : std::next(it);
  }
}

int TRateLimiter::Take(const std::string& address, TClock::time_point now) {
  if (perMinute_ == 0) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  // This has to come before the lookup: it erases full buckets, and a newly added one is full.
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
  // With 6 per minute and 0.4 of a token left, the wait is 0.6 * 60 / 6 = 6 seconds. It is rounded
  // up so that a token is there by then, and is at least 1 because 0 means granted.
  const double wait = (1.0 - bucket.tokens) * 60.0 / perMinute_;
  return std::max(1, static_cast<int>(std::ceil(wait)));
}

TConnectionWatch::TConnectionWatch(TConnectionLimits limits, std::vector<std::string> exemptAddresses)
    : limits_(limits), exempt_(std::move(exemptAddresses)) {}

bool TConnectionWatch::Exempt(const std::string& address) const {
  return std::find(exempt_.begin(), exempt_.end(), address) != exempt_.end();
}

// Only looks at the count; Opened is what raises it. Exempt addresses are matched by their whole
// text, not by network.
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
  // Exempt addresses are counted too, so Closed can lower the count without asking which kind it
  // is.
  ++perKey_[LimitKey(address)];
}

// Only the duplicates belong to the watch. The sockets in `entries_` are the server's and are left
// alone.
TConnectionWatch::~TConnectionWatch() {
  for (const TDraining& drain : draining_) {
    ResetOnClose(drain.socket);
    ::close(drain.socket);
  }
}

void TConnectionWatch::Closed(const void* key, TClock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  const TEntry& entry = it->second;
  if (entry.socket >= 0 && UnreadBytes(entry.socket) > 0) {
    // The phase must be tested along with `lastComplete`, which keeps its value from the previous
    // reply while a new request is under way. It starts false, so a connection that was never
    // answered is reset.
    const bool orderly = !entry.dropped && entry.phase == TPhase::Head && entry.lastComplete;
    // The duplicate keeps the connection alive after the server closes its own descriptor. If the
    // list is full or the duplication fails, -1 leads to the reset.
    const int copy = orderly && draining_.size() < limits_.maxDraining
                         ? ::fcntl(entry.socket, F_DUPFD_CLOEXEC, 0)
                         : -1;
    if (copy >= 0) {
      // The reply is whole in the kernel; only the client's reading is
      // missing. The end of the stream follows it.
      ::shutdown(copy, SHUT_WR);
      draining_.push_back({copy, entry.address, now + limits_.drainDeadline});
    } else {
      ResetOnClose(entry.socket);
    }
  }
  // Counts that reach zero are removed, so the map holds only addresses with open connections.
  // Draining ones no longer count against the address's share.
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
  // Capped at what is left, so a body longer than announced cannot wrap the counter.
  it->second.bodyLeft -= std::min<std::uint64_t>(it->second.bodyLeft, bytes);
}

void TConnectionWatch::Answering(const void* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it != entries_.end()) it->second.phase = TPhase::Answer;
}

void TConnectionWatch::Answered(const void* key, bool complete, TClock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.phase = TPhase::Head;
  it->second.since = now;
  it->second.lastComplete = complete;
}

// The answer phase has no deadline here; while a reply is being sent, only the unread limits can
// end the connection.
std::vector<TConnectionWatch::TDropped> TConnectionWatch::Sweep(TClock::time_point now) {
  std::vector<TDropped> dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.dropped) continue;
    const char* reason = nullptr;
    if (entry.phase == TPhase::Head && now - entry.since >= limits_.headDeadline) {
      reason = "request head not complete in time";
    } else if (entry.phase == TPhase::Body && now - entry.windowStart >= limits_.bodyWindow) {
      // The sum is what was left of the body when the window began. A 500-byte body that has fully
      // arrived owes 500 and passes; 9000 bytes of a large one fall short of 1024 * 10 = 10240.
      // For an unknown length the sum comes back to UINT64_MAX at most, so it does not overflow.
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
    // The server sees the connection end and closes it, which unregisters
    // it (with a reset when a reply is still held for it: see Closed).
    ::shutdown(entry.socket, SHUT_RDWR);
    // The entry stays until Closed. The mark keeps later sweeps from reporting it again and makes
    // Closed choose the reset.
    entry.dropped = true;
    dropped.push_back({entry.address, reason});
  }
  LimitUnread(dropped, now);
  return dropped;
}

// Runs with `mutex_` already held by Sweep and must not lock it again. It first clears finished
// drains, then adds up what the rest hold and cuts where a limit is passed.
void TConnectionWatch::LimitUnread(std::vector<TDropped>& dropped, TClock::time_point now) {
  // Connections closed in good order that the client has read to the end,
  // or that it never will.
  for (auto it = draining_.begin(); it != draining_.end();) {
    const bool done = UnreadBytes(it->socket) == 0 || Finished(it->socket);
    if (!done && now < it->deadline) {
      ++it;
      continue;
    }
    if (!done) {
      ResetOnClose(it->socket);
      dropped.push_back({it->address, "reply not read in time after the connection closed"});
    }
    ::close(it->socket);
    it = draining_.erase(it);
  }

  struct THolder {
    std::uint64_t unread;
    std::string key;  // empty for an exempt address
    TEntry* entry;    // or
    std::size_t drain;
  };
  // The entry pointers and drain indexes stay valid because nothing is added to or erased from
  // either container until the cuts are done.
  std::vector<THolder> holders;
  std::unordered_map<std::string, std::uint64_t> perKey;
  std::uint64_t total = 0;
  const auto add = [&](const std::string& address, int socket, TEntry* entry, std::size_t drain) {
    const std::uint64_t unread = UnreadBytes(socket);
    if (unread == 0) return;
    const std::string key = Exempt(address) ? std::string() : LimitKey(address);
    holders.push_back({unread, key, entry, drain});
    if (!key.empty()) perKey[key] += unread;
    total += unread;
  };
  for (auto& [key, entry] : entries_) {
    if (!entry.dropped) add(entry.address, entry.socket, &entry, 0);
  }
  for (std::size_t i = 0; i < draining_.size(); ++i) add(draining_[i].address, draining_[i].socket, nullptr, i);
  const bool overAnAddress = std::any_of(perKey.begin(), perKey.end(),
                                         [&](const auto& sum) { return sum.second > limits_.unreadPerAddress; });
  if (total <= limits_.unreadTotal && !overAnAddress) return;

  // The largest first: the fewest clients lose their connection.
  std::sort(holders.begin(), holders.end(), [](const THolder& a, const THolder& b) { return a.unread > b.unread; });
  std::vector<std::size_t> cutDrains;
  const auto cut = [&](THolder& holder, const char* reason) {
    if (holder.entry != nullptr) {
      ResetOnClose(holder.entry->socket);
      ::shutdown(holder.entry->socket, SHUT_RDWR);
      holder.entry->dropped = true;
      dropped.push_back({holder.entry->address, reason});
    } else {
      ResetOnClose(draining_[holder.drain].socket);
      cutDrains.push_back(holder.drain);
      dropped.push_back({draining_[holder.drain].address, reason});
    }
    // Sums fall with each cut, so cutting stops once the limit is met. With a share of 4 MB, an
    // address holding 3 and 2 loses the 3 and keeps the 2. Zeroing `unread` tells the second pass
    // that this holder is already gone.
    if (!holder.key.empty()) perKey[holder.key] -= holder.unread;
    total -= holder.unread;
    holder.unread = 0;
  };
  // Address shares come first, since these cuts also lower the total and may make the second pass
  // needless.
  for (THolder& holder : holders) {
    if (!holder.key.empty() && perKey[holder.key] > limits_.unreadPerAddress) {
      cut(holder, "replies not read: over this address's share of unread bytes");
    }
  }
  // Exempt addresses have no share but can be cut here.
  for (THolder& holder : holders) {
    if (total <= limits_.unreadTotal) break;
    if (holder.unread > 0) cut(holder, "replies not read: over the service's limit of unread bytes");
  }
  // Highest index first, so that an erase does not shift the ones still to come: with 1 and 3,
  // removing 3 leaves 1 in place.
  std::sort(cutDrains.rbegin(), cutDrains.rend());
  for (const std::size_t drain : cutDrains) {
    ::close(draining_[drain].socket);
    draining_.erase(draining_.begin() + static_cast<std::ptrdiff_t>(drain));
  }
}

std::size_t TConnectionWatch::OpenCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// Drains leave the list only during a sweep, so one the client has just finished reading is still
// counted until the next.
std::size_t TConnectionWatch::DrainingCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return draining_.size();
}

}  // namespace velamira::service
