#include "app/CaptureClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace velamira {

namespace {

// A reply is a path or a line of text; anything longer is not one of ours.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

constexpr char kUsage[] =
    "Uso: velamira [OPCIÓN]\n"
    "Sin opciones abre Velamira, el marco de captura.\n"
    "\n"
    "  --capture   hace que el Velamira abierto capture como su botón de cámara, en\n"
    "              el modo y el formato elegidos en él; escribe la ruta completa del\n"
    "              archivo guardado, o \"clipboard\" si la captura fue al portapapeles.\n"
    "              Para capturar con una tecla, asigna \"velamira --capture\" a un\n"
    "              atajo de teclado en la configuración de tu escritorio.\n"
    "  --record start|stop|toggle\n"
    "              empieza o termina una grabación de lo que muestra el marco, como\n"
    "              su botón de grabar; al terminar escribe la ruta completa del\n"
    "              archivo grabado. toggle empieza si no graba y termina si graba.\n"
    "  -h, --help  muestra esta ayuda.\n"
    "\n"
    "Estado de salida de --capture y --record: 0 si se hizo; 1 si falló o fue\n"
    "rechazado; 3 si Velamira no está abierto o no se pudo hablar con él.\n"
    "Una opción desconocida termina con el estado 2.\n";

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoInstance = 3;
// The capture runs in the instance: a copy, an encoder, and on Wayland the
// desktop's screenshot portal, which may first ask the user.
constexpr std::chrono::seconds kCaptureTimeout{60};
// A start may wait for the desktop to ask the user which screen to share; a
// stop for the encoder to finish the file.
constexpr std::chrono::seconds kRecordTimeout{120};

// What the command prints and its exit status for the instance's reply.
int Answer(const TCaptureReply& reply) {
  switch (reply.kind) {
    case TCaptureReply::TKind::Saved:
    case TCaptureReply::TKind::Clipboard: std::printf("%s\n", reply.text.c_str()); return 0;
    case TCaptureReply::TKind::Recording: return 0;
    case TCaptureReply::TKind::Refused: std::fprintf(stderr, "velamira: %s\n", reply.text.c_str()); return kExitRefused;
    case TCaptureReply::TKind::NoInstance:
    case TCaptureReply::TKind::ChannelError: break;
  }
  std::fprintf(stderr, "velamira: %s\n", reply.text.c_str());
  return kExitNoInstance;
}

}  // namespace

namespace channel {

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsUs(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace channel

TChannelPlace ChannelPlaceIn(const std::string& folder, const std::string& display) {
  // One instance per display: its name, as a file name may hold it.
  std::string tag;
  for (const char c : display.substr(0, 32)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == ':';
    tag += plain ? c : '_';
  }
  const std::string suffix = tag.empty() ? "" : "-" + tag;
  return TChannelPlace{folder, folder + "/socket" + suffix, folder + "/lock" + suffix};
}

TChannelPlace ChannelPlace() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("DISPLAY");
  const std::string shown = display != nullptr ? display : "";
  // Only an absolute path is a usable runtime folder; without one, the
  // temporary folder holds a folder named after the user, as other
  // programs do.
  if (runtime != nullptr && runtime[0] == '/') return ChannelPlaceIn(std::string(runtime) + "/velamira", shown);
  return ChannelPlaceIn("/tmp/velamira-" + std::to_string(::geteuid()), shown);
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
  if (!channel::SocketAddress(place.socket, address)) return "la ruta " + place.socket + " es demasiado larga para un socket";
  return {};
}

// ---------------------------------------------------------------------------
// The client's side

namespace {

// Sends `line` to the running instance and reads its whole reply; a reply
// of kind Saved with the reply's text when it came, the failure otherwise.
TCaptureReply Converse(const TChannelPlace& place, const char* line, std::chrono::milliseconds timeout) {
  using K = TCaptureReply::TKind;
  const std::string unsafe = CheckChannelFolder(place, false);
  struct stat info {};
  if (!unsafe.empty()) {
    // No folder at all means no instance ever ran here.
    if (::lstat(place.folder.c_str(), &info) != 0 && errno == ENOENT) return {K::NoInstance, "Velamira no está abierto"};
    return {K::ChannelError, unsafe};
  }
  sockaddr_un address;
  channel::SocketAddress(place.socket, address);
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
  if (!channel::PeerIsUs(fd)) return {K::ChannelError, "el socket " + place.socket + " no es de una instancia del usuario"};

  const std::string request = std::string(line) + "\n";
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
  return {K::Saved, reply};
}

}  // namespace

TCaptureReply RequestCapture(const TChannelPlace& place, std::chrono::milliseconds timeout) {
  using K = TCaptureReply::TKind;
  const TCaptureReply conversation = Converse(place, channel::kRequest, timeout);
  if (conversation.kind != K::Saved) return conversation;
  const std::string& reply = conversation.text;
  const std::size_t end = reply.find('\n');
  if (end == std::string::npos) return {K::ChannelError, "Velamira se cerró sin responder"};
  const std::string status = reply.substr(0, end);
  std::string text = reply.substr(end + 1);
  if (status == channel::kSaved && !text.empty()) return {K::Saved, text};
  if (status == channel::kClipboard) return {K::Clipboard, "clipboard"};
  if (status == channel::kError && !text.empty() && text.find('\n') == std::string::npos) return {K::Refused, text};
  return {K::ChannelError, "Velamira dio una respuesta no válida"};
}

TCaptureReply RequestRecord(const TChannelPlace& place, const std::string& verb, std::chrono::milliseconds timeout) {
  using K = TCaptureReply::TKind;
  const std::string line = std::string(channel::kRecordRequest) + " " + verb;
  const TCaptureReply conversation = Converse(place, line.c_str(), timeout);
  if (conversation.kind != K::Saved) return conversation;
  const std::string& reply = conversation.text;
  if (reply == std::string(channel::kRecording) + "\n") return {K::Recording, channel::kRecording};
  const std::size_t end = reply.find('\n');
  if (end == std::string::npos) return {K::ChannelError, "Velamira se cerró sin responder"};
  const std::string status = reply.substr(0, end);
  std::string text = reply.substr(end + 1);
  if (status == channel::kSaved && !text.empty()) return {K::Saved, text};
  if (status == channel::kError && !text.empty() && text.find('\n') == std::string::npos) return {K::Refused, text};
  return {K::ChannelError, "Velamira dio una respuesta no válida"};
}

bool RequestShow(const TChannelPlace& place, std::chrono::milliseconds timeout) {
  const TCaptureReply conversation = Converse(place, channel::kShowRequest, timeout);
  return conversation.kind == TCaptureReply::TKind::Saved && conversation.text == std::string(channel::kShown) + "\n";
}

int RunCommandLine(int argc, char** argv) {
  if (argc <= 1) return -1;
  const std::string option = argv[1];
  if (option == "--record") {
    const std::string verb = argc == 3 ? argv[2] : "";
    if (verb == "start" || verb == "stop" || verb == "toggle") {
      return Answer(RequestRecord(ChannelPlace(), verb, kRecordTimeout));
    }
    std::fprintf(stderr, "velamira: --record espera start, stop o toggle\n\n%s", kUsage);
    return kExitUsage;
  }
  const bool known = option == "--capture" || option == "--help" || option == "-h";
  if (known && argc == 2) {
    if (option == "--capture") return Answer(RequestCapture(ChannelPlace(), kCaptureTimeout));
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "velamira: opción no válida: %s\n\n%s", known ? argv[2] : argv[1], kUsage);
  return kExitUsage;
}

}  // namespace velamira
