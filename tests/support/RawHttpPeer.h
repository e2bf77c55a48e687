#pragma once
// A scripted HTTP peer on a loopback socket, for the HTTP client's tests. It
// records the exact bytes of every request it receives and then answers the
// way the test chose, including the ways real servers and networks fail:
// no reply, a reset, a stall, any raw reply at all.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velamira::testsupport {

// What the peer does with one connection once it has read the request.
struct PeerAction {
  enum class Kind {
    kReply,              // send `reply` byte for byte, then close
    kCloseWithoutReply,  // close at once
    kResetMidRequest,    // read only the header block, then reset (RST)
    kStall,              // send nothing and keep the socket open
    kTrickle,            // send the header block of `reply`, then the rest one byte per `intervalMs`
  };
  Kind kind = Kind::kCloseWithoutReply;
  std::string reply;
  int intervalMs = 0;

  static PeerAction Reply(std::string bytes) { return {Kind::kReply, std::move(bytes)}; }
  static PeerAction CloseWithoutReply() { return {Kind::kCloseWithoutReply, {}}; }
  static PeerAction ResetMidRequest() { return {Kind::kResetMidRequest, {}}; }
  static PeerAction Stall() { return {Kind::kStall, {}}; }
  // A server that answers too slowly to be waited for, but never slowly
  // enough for a read time-out.
  static PeerAction Trickle(std::string bytes, int intervalMs) {
    return {Kind::kTrickle, std::move(bytes), intervalMs};
  }
};

struct RecordedRequest {
  std::string bytes;      // everything read, exactly as received
  bool complete = false;  // the header block and all Content-Length bytes arrived
};

namespace rawpeer {

// Binds 127.0.0.1 on `*port`, or on a port the kernel picks when it is 0,
// and stores the port in `*port`.
inline int BoundLoopbackSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // A fixed port may still hold connections of an earlier run in TIME_WAIT.
  if (*port != 0) {
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(*port));
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind: " + why);
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The Content-Length of a header block, 0 when it has none.
inline std::size_t ContentLength(const std::string& head) {
  static const char kName[] = "content-length:";
  std::size_t line = 0;
  while (line < head.size()) {
    std::size_t end = head.find("\r\n", line);
    if (end == std::string::npos) end = head.size();
    const std::string text = head.substr(line, end - line);
    if (text.size() >= sizeof kName - 1) {
      bool matches = true;
      for (std::size_t i = 0; i + 1 < sizeof kName; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kName[i]) matches = false;
      }
      if (matches) return static_cast<std::size_t>(std::strtoull(text.c_str() + sizeof kName - 1, nullptr, 10));
    }
    line = end + 2;
  }
  return 0;
}

}  // namespace rawpeer

// Serves one connection per scripted action, in order; connections beyond
// the script are read and closed without a reply, and counted like the rest.
class RawHttpPeer {
 public:
  // `port` 0 lets the kernel choose; a fixed one (80, to see a Host line
  // without a port) raises when it cannot be bound.
  explicit RawHttpPeer(std::vector<PeerAction> script, int port = 0) : script_(std::move(script)) {
    port_ = port;
    listenFd_ = rawpeer::BoundLoopbackSocket(&port_);
    if (::listen(listenFd_, 8) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
      const std::string why = std::strerror(errno);
      ::close(listenFd_);
      throw std::runtime_error("peer setup: " + why);
    }
    thread_ = std::thread([this] { Run(); });
  }
  explicit RawHttpPeer(PeerAction action, int port = 0)
      : RawHttpPeer(std::vector<PeerAction>{std::move(action)}, port) {}

  ~RawHttpPeer() {
    // The pipe stays readable from here on, so every wait of the peer ends.
    const char stop = 's';
    while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Connections accepted so far, whatever happened to them.
  int Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

  // The request read on connection `index` (0 for the first), once its
  // reading has ended; throws when none arrives within 10 s.
  RecordedRequest Request(std::size_t index = 0) const {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!recorded_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() > index; })) {
      throw std::runtime_error("the peer received no request #" + std::to_string(index) + " within 10 s");
    }
    return requests_[index];
  }

 private:
  // Waits until `fd` is ready for `events` (or has failed); false once the
  // peer is being stopped.
  bool WaitFor(int fd, short events) const {
    for (;;) {
      pollfd fds[2] = {{fd, events, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  void Run() {
    std::size_t next = 0;
    while (WaitFor(listenFd_, POLLIN)) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
      }
      const PeerAction action = next < script_.size() ? script_[next] : PeerAction::CloseWithoutReply();
      ++next;
      Serve(fd, action);
    }
  }

  void Serve(int fd, const PeerAction& action) {
    Record(ReadRequest(fd, action.kind == PeerAction::Kind::kResetMidRequest));
    switch (action.kind) {
      case PeerAction::Kind::kReply:
        if (SendAll(fd, action.reply)) {
          // Half-close and wait for the client to finish: a close with its
          // bytes still unread would reset the connection and could discard
          // the reply before the client reads it.
          ::shutdown(fd, SHUT_WR);
          DrainUntilClosed(fd);
        }
        break;
      case PeerAction::Kind::kCloseWithoutReply:
        break;
      case PeerAction::Kind::kResetMidRequest: {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        break;
      }
      case PeerAction::Kind::kStall:
        DrainUntilClosed(fd);
        break;
      case PeerAction::Kind::kTrickle: {
        const std::size_t headEnd = action.reply.find("\r\n\r\n");
        const std::size_t head = headEnd == std::string::npos ? 0 : headEnd + 4;
        if (!SendAll(fd, action.reply.substr(0, head))) break;
        for (std::size_t i = head; i < action.reply.size(); ++i) {
          if (ClosedWithin(fd, action.intervalMs) || !SendAll(fd, action.reply.substr(i, 1))) break;
        }
        break;
      }
    }
    ::close(fd);
  }

  RecordedRequest ReadRequest(int fd, bool headerBlockOnly) const {
    RecordedRequest request;
    std::size_t expected = std::string::npos;
    char buffer[65536];
    while (expected == std::string::npos || request.bytes.size() < expected) {
      if (!WaitFor(fd, POLLIN)) break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      request.bytes.append(buffer, static_cast<std::size_t>(got));
      if (expected == std::string::npos) {
        const std::size_t headEnd = request.bytes.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        expected = headEnd + 4 + rawpeer::ContentLength(request.bytes.substr(0, headEnd + 2));
        if (headerBlockOnly) break;
      }
    }
    request.complete = expected != std::string::npos && request.bytes.size() >= expected;
    return request;
  }

  bool SendAll(int fd, const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (!WaitFor(fd, POLLOUT)) return false;
      const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (put <= 0) return false;  // the client went away; that is its business
      sent += static_cast<std::size_t>(put);
    }
    return true;
  }

  // Waits `ms` while reading what the client sends; true when the client
  // closed (or the peer is being stopped) meanwhile.
  bool ClosedWithin(int fd, int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0) return true;
      if (fds[0].revents != 0) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
      }
    }
  }

  void DrainUntilClosed(int fd) const {
    char buffer[4096];
    while (WaitFor(fd, POLLIN)) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return;
    }
  }

  void Record(RecordedRequest request) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(request));
    }
    recorded_.notify_all();
  }

  std::vector<PeerAction> script_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::thread thread_;
};

// A loopback port that is bound but never listened on, so every connection
// to it is refused, for as long as this object lives (nobody else can take
// the port meanwhile).
class RefusingPort {
 public:
  RefusingPort() { fd_ = rawpeer::BoundLoopbackSocket(&port_); }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velamira::testsupport
