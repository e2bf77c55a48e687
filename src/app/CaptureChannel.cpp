#include "app/CaptureChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <thread>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/Ports.h"

namespace velamira {

namespace {

void sendAll(int fd, const std::string& data) {
  // The reply is far smaller than a socket's buffer; a peer that left or
  // stopped reading loses it, and the interface thread never waits.
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string errorReply(const std::string& reason) { return std::string(channel::kError) + "\n" + reason; }

}  // namespace

std::string ChannelReply(const TCaptureOutcome& outcome) {
  using K = TCaptureOutcome::TKind;
  switch (outcome.kind) {
    case K::Saved: {
      std::error_code ignored;
      const std::filesystem::path absolute = std::filesystem::absolute(outcome.path, ignored);
      return std::string(channel::kSaved) + "\n" + (absolute.empty() ? outcome.path : absolute.string());
    }
    case K::Clipboard: return std::string(channel::kClipboard) + "\n";
    case K::Busy:
      return errorReply("otra captura sigue en curso; cierra su ventana y vuelve a intentarlo");
    case K::ActiveWindowIsOurs:
      return errorReply("captura rechazada: en el modo de ventana activa, la ventana activa es la de Velamira");
    case K::NothingCaptured:
      return errorReply("no se obtuvo ninguna imagen: no había ninguna ventana activa o la zona a capturar no tiene "
                        "tamaño");
    case K::CopyFailed:
      return errorReply("no se obtuvo ninguna imagen: " +
                        (outcome.detail.empty() ? std::string(EScreenCopyFailed::kRefused)
                                                : outcome.detail));
    case K::SaveFailed: {
      std::string line = "la imagen no se pudo guardar en la carpeta de capturas " + outcome.detail;
      if (!outcome.cause.empty()) line += ": " + outcome.cause;
      // One line on the wire.
      std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
      return errorReply(line);
    }
    case K::Failed: break;
  }
  return errorReply(outcome.detail.empty() ? "la captura falló" : "la captura falló: " + outcome.detail);
}

// ---------------------------------------------------------------------------
// The instance's side

struct TCaptureChannel::TPeer {
  int fd = -1;
  std::string received;
  bool complete = false;  // the request line is in
  std::string verb;       // a record request's; empty for a capture
  QSocketNotifier* readable = nullptr;
  QTimer* deadline = nullptr;
};

TCaptureChannel::TCaptureChannel(TCaptureRequest capture, std::function<void()> show, QObject* parent)
    : QObject(parent),
      capture_(std::move(capture)),
      show_(std::move(show)),
      self_(std::make_shared<TCaptureChannel*>(this)) {}

TCaptureChannel::~TCaptureChannel() {
  *self_ = nullptr;
  Close();
}

bool TCaptureChannel::Open(const TChannelPlace& place) {
  Close();
  heldElsewhere_ = false;
  error_ = CheckChannelFolder(place, true);
  if (!error_.empty()) return false;

  lock_ = ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) {
    error_ = "no se pudo abrir " + place.lock + ": " + std::strerror(errno);
    return false;
  }
  // The lock goes with the process, however it ends: whoever holds it is a
  // live instance, and any socket file found by the holder is stale.
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    heldElsewhere_ = errno == EWOULDBLOCK;
    error_ = heldElsewhere_ ? "otra instancia de Velamira ya atiende «velamira --capture»"
                            : "no se pudo bloquear " + place.lock + ": " + std::strerror(errno);
    Close();
    return false;
  }

  sockaddr_un address;
  channel::SocketAddress(place.socket, address);  // the length was checked with the folder
  ::unlink(place.socket.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(place.socket.c_str(), 0600) != 0 || ::listen(listener_, kMaxPeers) != 0) {
    error_ = "no se pudo abrir el socket " + place.socket + ": " + std::strerror(errno);
    if (listener_ >= 0) ::unlink(place.socket.c_str());
    Close();
    return false;
  }
  place_ = place;
  accepting_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(accepting_, &QSocketNotifier::activated, this, &TCaptureChannel::AcceptPeers);
  return true;
}

void TCaptureChannel::Close() {
  while (!peers_.empty()) Drop(peers_.begin()->first);
  waiting_.clear();
  delete accepting_;
  accepting_ = nullptr;
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
    ::unlink(place_.socket.c_str());  // ours: we hold the lock
  }
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
}

void TCaptureChannel::AcceptPeers() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: no more; anything else: try again at the next event
    }
    // The folder keeps other users out; this is the second line.
    if (!channel::PeerIsUs(fd) || static_cast<int>(peers_.size()) >= kMaxPeers) {
      ::close(fd);
      continue;
    }
    const int id = nextId_++;
    auto peer = std::make_unique<TPeer>();
    peer->fd = fd;
    peer->readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(peer->readable, &QSocketNotifier::activated, this, [this, id] { ReadFrom(id); });
    peer->deadline = new QTimer(this);
    peer->deadline->setSingleShot(true);
    connect(peer->deadline, &QTimer::timeout, this, [this, id] { Drop(id); });
    peer->deadline->start(kRequestTimeout);
    peers_.emplace(id, std::move(peer));
  }
}

void TCaptureChannel::ReadFrom(int id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  TPeer& peer = *found->second;
  char buffer[kMaxRequestBytes + 1];
  for (;;) {
    const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The peer left (or broke): it waits for nothing any more, and a
      // request of it still in the queue is dropped with it.
      Drop(id);
      return;
    }
    // Whatever follows a complete request is not read into memory.
    if (peer.complete) continue;
    peer.received.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = peer.received.find('\n');
    if (end == std::string::npos) {
      if (peer.received.size() > kMaxRequestBytes) {
        Answer(id, errorReply("petición no válida"));
        return;
      }
      continue;
    }
    const std::string request = peer.received.substr(0, end);
    if (request == channel::kShowRequest && show_) {
      // Not from inside this handler: showing may run the event loop.
      QTimer::singleShot(0, this, show_);
      Answer(id, std::string(channel::kShown) + "\n");
      return;
    }
    const std::string recordPrefix = std::string(channel::kRecordRequest) + " ";
    if (record_ && request.rfind(recordPrefix, 0) == 0) {
      peer.verb = request.substr(recordPrefix.size());
      if (peer.verb != "start" && peer.verb != "stop" && peer.verb != "toggle") {
        Answer(id, errorReply("petición no válida"));
        return;
      }
    } else if (request != channel::kRequest) {
      Answer(id, errorReply("petición no válida"));
      return;
    }
    peer.complete = true;
    peer.deadline->stop();
    waiting_.push_back(id);
    // Not from inside this handler: the capture runs nested event loops.
    QTimer::singleShot(0, this, &TCaptureChannel::ServeNext);
  }
}

void TCaptureChannel::ServeNext() {
  if (serving_ != 0) return;
  while (!waiting_.empty() && peers_.count(waiting_.front()) == 0) waiting_.pop_front();
  if (waiting_.empty()) return;
  const int id = waiting_.front();
  waiting_.pop_front();
  serving_ = id;
  std::weak_ptr<TCaptureChannel*> self = self_;
  const std::string verb = peers_.at(id)->verb;
  if (!verb.empty()) {
    auto answered = std::make_shared<bool>(false);
    record_(verb, [self, id, answered](const std::string& reply) {
      if (*answered) return;
      *answered = true;
      const auto alive = self.lock();
      if (alive && *alive != nullptr) (*alive)->FinishWith(id, reply);
    });
    return;
  }
  auto answered = std::make_shared<bool>(false);
  const auto onOutcome = [self, id, answered](const TCaptureOutcome& outcome) {
    if (*answered) return;
    *answered = true;
    const auto alive = self.lock();
    if (alive && *alive != nullptr) (*alive)->Finish(id, outcome);
  };
  try {
    capture_(onOutcome);
  } catch (...) {
    // An error the capture did not turn into an outcome.
    onOutcome(TCaptureOutcome{TCaptureOutcome::TKind::Failed, {}, {}});
    throw;
  }
  // The outcome may come later than the return: a capture may wait for the
  // desktop.
}

void TCaptureChannel::Finish(int id, const TCaptureOutcome& outcome) { FinishWith(id, ChannelReply(outcome)); }

void TCaptureChannel::FinishWith(int id, const std::string& reply) {
  serving_ = 0;
  Answer(id, reply);
  // The next request starts once this one has its answer, even while the
  // capture's dialog is still open (it then finds the command busy).
  QTimer::singleShot(0, this, &TCaptureChannel::ServeNext);
}

void TCaptureChannel::Answer(int id, const std::string& reply) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  sendAll(found->second->fd, reply);
  Drop(id);
}

void TCaptureChannel::Drop(int id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  std::unique_ptr<TPeer> peer = std::move(found->second);
  peers_.erase(found);
  // This may run inside one of the two objects' own signals.
  peer->readable->setEnabled(false);
  peer->readable->deleteLater();
  peer->deadline->stop();
  peer->deadline->deleteLater();
  ::close(peer->fd);
}

bool TakeChannelOrShowOther(TCaptureChannel& channel, const TChannelPlace& place) {
  // An instance that is closing still holds the lock for a moment, but no
  // longer answers: a few tries, a little apart.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (channel.Open(place) || !channel.HeldElsewhere()) return true;
    if (RequestShow(place, std::chrono::seconds(2))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace velamira
