#pragma once
// What keeps one client from taking the service from everyone else: a budget
// of uploads per client address, and a watch over every open connection that
// drops those that are too slow to send their request, too many from one
// address, or holding too much of the host's memory in replies they do not
// read.
//
// Addresses are numeric texts (CanonicalAddress). IPv6 clients are counted
// per /64 network, the block a single subscriber usually gets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velamira::service {

using TClock = std::chrono::steady_clock;

// The key limits count under: the address itself for IPv4, its /64 network
// for IPv6 ("2001:db8:1:2::/64").
std::string LimitKey(const std::string& address);

// A token bucket per client: `perMinute` uploads at once, refilled evenly
// over a minute. Zero turns the limit off.
class TRateLimiter {
 public:
  explicit TRateLimiter(unsigned perMinute);

  // Counts one upload from `address` and returns 0, or, when its budget is
  // spent, counts nothing and returns the seconds until it may try again.
  int Take(const std::string& address, TClock::time_point now);

 private:
  struct TBucket {
    double tokens = 0;
    TClock::time_point updated;
  };
  void Refill(TBucket& bucket, TClock::time_point now) const;
  void ForgetIdle(TClock::time_point now);

  const unsigned perMinute_;
  std::mutex mutex_;
  std::unordered_map<std::string, TBucket> buckets_;
};

struct TConnectionLimits {
  std::chrono::seconds headDeadline{10};
  // A body must bring this many bytes per window, or all that is left of it.
  std::uint64_t minBodyBytesPerSecond = 1024;
  std::chrono::seconds bodyWindow{10};
  unsigned perAddress = 128;
  // Reply bytes waiting in the kernel for clients that have not read them
  // (sent but not acknowledged, or not sent yet), summed over one address's
  // connections and over all of them. Past either, the connections holding
  // the most are cut with a reset, which frees what they held at once.
  std::uint64_t unreadPerAddress = 4u << 20;
  std::uint64_t unreadTotal = 64u << 20;
  // How long a connection the server closed in good order may take to hand
  // the client the rest of its last reply before it is reset.
  std::chrono::seconds drainDeadline{30};
  // Such connections kept at once; beyond, they are reset like the rest.
  std::size_t maxDraining = 256;
};

// Bytes a socket holds for its peer: sent and not acknowledged, or not sent
// yet; 0 when it cannot tell.
std::uint64_t UnreadBytes(int socket);

// The open connections, each identified by an opaque key. The server calls
// the phase changes from its threads; Sweep, called regularly from one
// thread, shuts down the sockets of those past their limits, which makes the
// server close them. A connection's socket is only touched while it is
// registered, so it can never hit a socket number that was reused.
//
// A dropped connection, or one the server closes with a reply unfinished,
// ends with a reset when the kernel still holds reply bytes for it, so that
// the kernel keeps nothing for it. One closed in
// good order right after its reply, with part of that reply still unread,
// is kept (a duplicate of its socket) until the client has read the rest or
// the drain deadline passes: the kernel would otherwise keep it as an
// orphan that no limit here could see.
class TConnectionWatch {
 public:
  TConnectionWatch(TConnectionLimits limits, std::vector<std::string> exemptAddresses);

  // Whether one more connection from `address` is within its share.
  bool Admits(const std::string& address) const;

  void Opened(const void* key, int socket, const std::string& address, TClock::time_point now);
  // Called before the server closes the connection's socket.
  void Closed(const void* key, TClock::time_point now);
  // The head is in; `bodyLength` bytes follow (unknown: UINT64_MAX).
  void HeadReceived(const void* key, std::uint64_t bodyLength, TClock::time_point now);
  void BodyReceived(const void* key, std::size_t bytes);
  void Answering(const void* key);
  // The request ended, its reply handed to the kernel whole when
  // `complete`; the connection waits for the next request's head.
  void Answered(const void* key, bool complete, TClock::time_point now);

  struct TDropped {
    std::string address;
    const char* reason;
  };
  std::vector<TDropped> Sweep(TClock::time_point now);

  std::size_t OpenCount() const;
  // Closed connections still handing clients the end of a reply.
  std::size_t DrainingCount() const;

  ~TConnectionWatch();
  TConnectionWatch(const TConnectionWatch&) = delete;
  TConnectionWatch& operator=(const TConnectionWatch&) = delete;

 private:
  enum class TPhase { Head, Body, Answer };
  struct TEntry {
    int socket = -1;
    std::string address;
    TPhase phase = TPhase::Head;
    TClock::time_point since;
    std::uint64_t bodyLeft = 0;
    std::uint64_t windowBytes = 0;
    TClock::time_point windowStart;
    bool lastComplete = false;
    bool dropped = false;
  };
  struct TDraining {
    int socket = -1;
    std::string address;
    TClock::time_point deadline;
  };

  bool Exempt(const std::string& address) const;
  void LimitUnread(std::vector<TDropped>& dropped, TClock::time_point now);

  const TConnectionLimits limits_;
  const std::vector<std::string> exempt_;
  mutable std::mutex mutex_;
  std::unordered_map<const void*, TEntry> entries_;
  std::unordered_map<std::string, unsigned> perKey_;
  std::vector<TDraining> draining_;
};

}  // namespace velamira::service
