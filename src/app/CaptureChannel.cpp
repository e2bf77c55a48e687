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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/Ports.h"

namespace velamira {

namespace {

constexpr char kRequest[] = "capture";
constexpr char kSaved[] = "saved";
constexpr char kClipboard[] = "clipboard";
constexpr char kError[] = "error";
// A reply is a path or a line of text; anything longer is not one of ours.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Fills `address` with `path`; false when the path does not fit.
bool socketAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The user at the other end of a connected local socket.
bool peerIsUs(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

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

std::string errorReply(const std::string& reason) { return std::string(kError) + "\n" + reason; }

}  // namespace

TChannelPlace ChannelPlaceIn(const std::string& folder) {
  return TChannelPlace{folder, folder + "/socket", folder + "/lock"};
}

TChannelPlace ChannelPlace() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is a usable runtime folder; without one, the
  // temporary folder holds a folder named after the user, as other
  // programs do.
  if (runtime != nullptr && runtime[0] == '/') return ChannelPlaceIn(std::string(runtime) + "/velamira");
  return ChannelPlaceIn("/tmp/velamira-" + std::to_string(::geteuid()));
}

std::string CheckChannelFolder(const TChannelPlace& place, bool create) {
  const std::string& folder = place.folder;
  const uid_t us = ::geteuid();
  // Whoever may replace entries of the parent could swap our folder for
  // their own after the check: the parent must be ours or root's, and not
  // writable by others unless it is sticky, as /tmp is.
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "la carpeta " + parent + " no existe";
  }
  if ((info.st_uid != us && info.st_uid != 0) ||
      ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)) {
    return "la carpeta " + parent + " no es segura: otros usuarios pueden cambiarla";
  }
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "no se pudo crear la carpeta " + folder + ": " + std::strerror(errno);
  }
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return "la carpeta " + folder + " no existe";
    return "no se pudo leer la carpeta " + folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return folder + " no es una carpeta";
  if (info.st_uid != us) return "la carpeta " + folder + " es de otro usuario";
  if ((info.st_mode & 077) != 0) {
    return "la carpeta " + folder + " está abierta a otros usuarios (permisos " + octal(info.st_mode) + ")";
  }
  sockaddr_un address;
  if (!socketAddress(place.socket, address)) return "la ruta " + place.socket + " es demasiado larga para un socket";
  return {};
}

std::string ChannelReply(const TCaptureOutcome& outcome) {
  using K = TCaptureOutcome::TKind;
  switch (outcome.kind) {
    case K::Saved: {
      std::error_code ignored;
      const std::filesystem::path absolute = std::filesystem::absolute(outcome.path, ignored);
      return std::string(kSaved) + "\n" + (absolute.empty() ? outcome.path : absolute.string());
    }
    case K::Clipboard: return std::string(kClipboard) + "\n";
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
    case K::SaveFailed:
      return errorReply("la imagen no se pudo guardar en la carpeta de capturas " + outcome.detail);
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
  QSocketNotifier* readable = nullptr;
  QTimer* deadline = nullptr;
};

TCaptureChannel::TCaptureChannel(TCaptureRequest capture, QObject* parent)
    : QObject(parent), capture_(std::move(capture)), self_(std::make_shared<TCaptureChannel*>(this)) {}

TCaptureChannel::~TCaptureChannel() {
  *self_ = nullptr;
  Close();
}

bool TCaptureChannel::Open(const TChannelPlace& place) {
  Close();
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
    error_ = errno == EWOULDBLOCK ? "otra instancia de Velamira ya atiende «velamira --capture»"
                                  : "no se pudo bloquear " + place.lock + ": " + std::strerror(errno);
    Close();
    return false;
  }

  sockaddr_un address;
  socketAddress(place.socket, address);  // the length was checked with the folder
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
    if (!peerIsUs(fd) || static_cast<int>(peers_.size()) >= kMaxPeers) {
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
    if (peer.received.compare(0, end, kRequest) != 0 || end != std::strlen(kRequest)) {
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

void TCaptureChannel::Finish(int id, const TCaptureOutcome& outcome) {
  serving_ = 0;
  Answer(id, ChannelReply(outcome));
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

// ---------------------------------------------------------------------------
// The client's side

TCaptureReply RequestCapture(const TChannelPlace& place, std::chrono::milliseconds timeout) {
  using K = TCaptureReply::TKind;
  const std::string unsafe = CheckChannelFolder(place, false);
  struct stat info {};
  if (!unsafe.empty()) {
    // No folder at all means no instance ever ran here.
    if (::lstat(place.folder.c_str(), &info) != 0 && errno == ENOENT) return {K::NoInstance, "Velamira no está abierto"};
    return {K::ChannelError, unsafe};
  }
  sockaddr_un address;
  socketAddress(place.socket, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {K::ChannelError, std::string("no se pudo crear un socket: ") + std::strerror(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // No socket, or one that nobody listens on any more (left by an
    // instance that crashed).
    if (errno == ENOENT || errno == ECONNREFUSED) return {K::NoInstance, "Velamira no está abierto"};
    return {K::ChannelError, "no se pudo conectar con Velamira: " + std::string(std::strerror(errno))};
  }
  if (!peerIsUs(fd)) return {K::ChannelError, "el socket " + place.socket + " no es de una instancia del usuario"};

  const std::string request = std::string(kRequest) + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return {K::ChannelError, "no se pudo enviar la petición a Velamira: " + std::string(std::strerror(errno))};
  }
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {K::ChannelError, "Velamira no respondió a tiempo"};
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {K::ChannelError, "se perdió la conexión con Velamira: " + std::string(std::strerror(errno))};
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    if (reply.size() > kMaxReplyBytes) return {K::ChannelError, "Velamira dio una respuesta no válida"};
  }
  const std::size_t end = reply.find('\n');
  if (end == std::string::npos) return {K::ChannelError, "Velamira se cerró sin responder"};
  const std::string status = reply.substr(0, end);
  std::string text = reply.substr(end + 1);
  if (status == kSaved && !text.empty()) return {K::Saved, text};
  if (status == kClipboard) return {K::Clipboard, "clipboard"};
  if (status == kError && !text.empty() && text.find('\n') == std::string::npos) return {K::Refused, text};
  return {K::ChannelError, "Velamira dio una respuesta no válida"};
}

}  // namespace velamira
