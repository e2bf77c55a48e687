#pragma once
// The reference service as a child process on a loopback port, and the
// requests the tests send it: through the program's own client, or made by
// hand for everything the program never sends.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/CurlHttpClient.h"
#include "web/WebService.h"

namespace velamira::servicetest {

using testsupport::TempDir;

// Guards against a service that never answers; they measure nothing.
inline constexpr auto kStartLimit = std::chrono::seconds(30);
inline constexpr auto kExitLimit = std::chrono::seconds(30);
inline constexpr char kListening[] = "Velamira service listening on ";

// ---------------------------------------------------------------------------
// Test images, small but complete.

inline void AppendSegment(std::string& jpeg, unsigned marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  jpeg += '\xFF';
  jpeg += static_cast<char>(marker);
  jpeg += static_cast<char>(length >> 8);
  jpeg += static_cast<char>(length & 0xFF);
  jpeg += payload;
}

// A baseline JPEG of 16x8 grey pixels (two 8x8 blocks, one component). Both
// blocks have a DC difference of 0 and end at once, so each Huffman table
// needs a single 1-bit code "0" for symbol 0, and the scan is the bits
// 0000 padded with ones.
inline std::string TinyJpeg() {
  std::string jpeg = "\xFF\xD8";                                              // SOI
  AppendSegment(jpeg, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));  // DQT 0, all ones
  // SOF0: precision 8, height 8, width 16, 1 component: id 1, sampling 1x1, table 0.
  AppendSegment(jpeg, 0xC0, std::string("\x08\x00\x08\x00\x10\x01\x01\x11\x00", 9));
  const std::string oneCodeOfLengthOne = std::string("\x01", 1) + std::string(15, '\0') + std::string(1, '\0');
  AppendSegment(jpeg, 0xC4, std::string(1, '\x00') + oneCodeOfLengthOne);  // DHT DC 0
  AppendSegment(jpeg, 0xC4, std::string(1, '\x10') + oneCodeOfLengthOne);  // DHT AC 0
  // SOS: 1 component, id 1 with tables 0/0; spectral 0..63, no approximation.
  AppendSegment(jpeg, 0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  jpeg += '\x0F';
  jpeg += "\xFF\xD9";  // EOI
  return jpeg;
}

// A 1x1 GIF: two-colour global table, one pixel of LZW data.
inline std::string TinyGif() {
  return std::string(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00"
      "\x00\x00\x00\xFF\xFF\xFF"
      "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00"
      "\x3B",
      35);
}

// A 3x2 grey PNG.
inline std::string TinyPng() {
  return std::string(
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02"
      "\x08\x00\x00\x00\x00\xB8\x1F\x39\xC6\x00\x00\x00\x0E\x49\x44\x41\x54\x78\x9C\x63\x68\x68\x68\x60"
      "\x00\x62\x00\x0C\x08\x03\x01\xC5\xA1\xB9\x86\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
      71);
}

inline const char kPngSignature[] = "\x89PNG\r\n\x1A\n";

// MP4 boxes: a 32-bit big-endian size that counts the whole box, four
// characters of type, the content.
inline std::string BigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

inline std::string Mp4Box(const std::string& type, const std::string& content) {
  return BigEndian32(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

// A 64x48 MP4 laid out as an encoder writes one: "ftyp" (major brand
// `major`), then "moov" with the movie header and one enabled video track
// (its header "tkhd", version 0, with the size in 16.16 fixed point, and
// "mdia" naming the handler "vide"), then "mdat" holding `mediaBytes`
// bytes. The frames are not decodable: the service reads only the boxes.
inline std::string TinyMp4(std::size_t mediaBytes = 64, const std::string& major = "isom") {
  const std::string ftyp = Mp4Box("ftyp", major + BigEndian32(0x200) + major + "iso2avc1mp41");
  std::string trackHeader = BigEndian32(3) + std::string(20 + 16, '\0');
  for (const std::uint32_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
    trackHeader += BigEndian32(value);
  }
  trackHeader += BigEndian32(64u << 16) + BigEndian32(48u << 16);
  const std::string handler =
      Mp4Box("hdlr", BigEndian32(0) + BigEndian32(0) + "vide" + std::string(12, '\0') + "VideoHandler" + '\0');
  const std::string track =
      Mp4Box("trak", Mp4Box("tkhd", trackHeader) + Mp4Box("mdia", Mp4Box("mdhd", std::string(24, '\0')) + handler));
  const std::string movie = Mp4Box("moov", Mp4Box("mvhd", std::string(100, '\0')) + track);
  std::string media(mediaBytes, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7 + 1);
  return ftyp + movie + Mp4Box("mdat", media);
}

// The same boxes as QuickTime writes them: a .mov, not an MP4.
inline std::string TinyQuickTimeMovie() { return TinyMp4(64, "qt  "); }

// ---------------------------------------------------------------------------
// The service process.

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Process environment with some variables replaced or added.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    const bool replaced =
        std::any_of(overrides.begin(), overrides.end(), [&](const auto& entry) { return entry.first == name; });
    if (!replaced) env.push_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

class TServiceProcess {
 public:
  // Starts the service with `args` and reads its stdout until the listening
  // line, the end of its output, or the start limit. `launcher` (a command
  // and its arguments) runs the service when given.
  explicit TServiceProcess(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env = {},
                           const std::vector<std::string>& launcher = {}) {
    logPath_ = logDir_.File("stderr.log");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argStrings = launcher;
    argStrings.push_back(VELAMIRA_SERVICE_PROGRAM);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = EnvironmentWith(env);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    stdout_ = out[0];
    ReadUntilListening();
  }

  ~TServiceProcess() {
    if (pid_ > 0) Stop(SIGTERM);
    if (stdout_ >= 0) ::close(stdout_);
  }

  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  bool Listening() const { return !publicUrl_.empty(); }
  pid_t Pid() const { return pid_; }
  const std::string& PublicUrl() const { return publicUrl_; }
  // Where it listens, whatever its public URL: from the log line
  // "... listening on ADDRESS port N".
  std::string DirectUrl() const {
    return "http://127.0.0.1:" + std::to_string(BoundPort()) + "/";
  }
  int BoundPort() const {
    const std::string log = Log();
    const std::string marker = "velamira-service: listening on ";
    const std::size_t at = log.find(marker);
    if (at == std::string::npos) return 0;
    const std::size_t port = log.find(" port ", at);
    return port == std::string::npos ? 0 : std::atoi(log.c_str() + port + 6);
  }
  const std::string& Output() const { return output_; }
  std::string Log() const { return ReadText(logPath_); }

  // Everything it prints to stdout until it exits (for --help and errors).
  const std::string& ReadAllOutput() {
    Drain(std::chrono::steady_clock::now() + kStartLimit, false);
    return output_;
  }

  // Sends `signal` (0 sends none) and returns the wait status; a process
  // still running at the exit limit is killed.
  int Stop(int signal) {
    if (pid_ <= 0) return status_;
    if (signal != 0) ::kill(pid_, signal);
    const pid_t pid = pid_;
    auto exited = std::async(std::launch::async, [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    });
    if (exited.wait_for(kExitLimit) != std::future_status::ready) ::kill(pid_, SIGKILL);
    status_ = exited.get();
    pid_ = -1;
    return status_;
  }

 private:
  void ReadUntilListening() {
    Drain(std::chrono::steady_clock::now() + kStartLimit, true);
    const std::size_t end = output_.find('\n');
    if (end != std::string::npos && output_.rfind(kListening, 0) == 0) {
      publicUrl_ = output_.substr(sizeof kListening - 1, end - (sizeof kListening - 1));
    }
  }

  void Drain(std::chrono::steady_clock::time_point deadline, bool firstLineOnly) {
    while (stdout_ >= 0 && !(firstLineOnly && output_.find('\n') != std::string::npos)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fd{stdout_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      char buffer[4096];
      const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(stdout_);
        stdout_ = -1;
        return;
      }
      output_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  TempDir logDir_;
  std::string logPath_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int status_ = -1;
  std::string output_;
  std::string publicUrl_;
};

inline bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A port nobody listens on right now, for runs that must know it up front.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// ---------------------------------------------------------------------------
// Requests.

// Through the program's own client, exactly as an upload or update check.
inline std::string PostWithProgram(const std::string& baseUrl, const std::string& endpoint, web::TMultipartBody& body) {
  TCurlHttpClient http;
  web::TServiceSettings settings;
  settings.baseUrl = baseUrl;
  settings.hostName = "127.0.0.1";
  return web::PostToService(http, settings, endpoint, body, web::kUpdateTimeoutMs);
}

struct TReply {
  long status = 0;
  std::string contentType;
  std::string allow;
  std::string retryAfter;
  std::string body;
  std::string error;  // libcurl's, when no reply came
  // Every header, by its name in lowercase.
  std::map<std::string, std::string> headers;

  std::string Header(const std::string& lowercaseName) const {
    const auto it = headers.find(lowercaseName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct TRawRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
};

// Hand-made requests through libcurl, with the path sent as written, from
// the local address `from` (empty: any).
inline TReply Send(const TRawRequest& request, const std::string& from = "") {
  TReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  const auto collect = +[](char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
  };
  const auto header = +[](char* data, std::size_t size, std::size_t count, void* sink) {
    const std::string line(data, size * count);
    TReply& reply = *static_cast<TReply*>(sink);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n ") + 1);
    reply.headers[name] = value;
    if (name == "allow") reply.allow = value;
    if (name == "retry-after") reply.retryAfter = value;
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (!from.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + from).c_str());
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    reply.error = curl_easy_strerror(result);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) reply.contentType = type;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

inline TReply Get(const std::string& url) { return Send({"GET", url, {}, std::nullopt}); }

struct TPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;
  std::string contentType;
};

inline const char kBoundary[] = "--------121524101112123";

inline std::string MultipartBody(const std::vector<TPart>& parts, bool closed = true) {
  std::string body;
  for (const TPart& part : parts) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) body += "; filename=\"" + *part.filename + "\"";
    body += "\r\n";
    if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  if (closed) body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

inline TReply PostMultipart(const std::string& url, const std::vector<TPart>& parts) {
  return Send(
      {"POST", url, {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary}, MultipartBody(parts)});
}

// The program's upload in the form a hand-made request can vary.
inline std::vector<TPart> ShotParts(const std::string& content, const std::string& filename = "/home/ana/captura.jpg") {
  return {{"lang", "es", std::nullopt, ""}, {"a", content, filename, "multipart/form-data"}};
}


// ---------------------------------------------------------------------------
// Bytes on a plain socket, for what no well-behaved client sends.

class TRawConnection {
 public:
  // Connects to 127.0.0.1:`port` from `from` (a loopback address), with a
  // receive buffer of `receiveBuffer` bytes when given.
  explicit TRawConnection(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TRawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }

  // False once the peer stopped taking bytes.
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return fd_ >= 0;
  }

  void CloseWriting() { ::shutdown(fd_, SHUT_WR); }

  // Drops the connection with a reset instead of an orderly close.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }

  // Waits for the first bytes the peer sends, up to `limit`.
  std::string ReadSome(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return std::string();
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Reads what has arrived, at most `limit` bytes, without waiting.
  std::string ReadAtMost(std::size_t limit) {
    std::string got(limit, '\0');
    const ssize_t n = fd_ < 0 || closed_ ? -1 : ::recv(fd_, got.data(), limit, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_ = fd_ >= 0;
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
  }

  // Reads until the peer closes or `limit` passes; `Closed()` tells which.
  std::string ReadUntilClosed(std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ >= 0 && !closed_) {
      // Polls at least once, so a zero limit still sees what has arrived.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool Closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// The service's log once it holds `text`, or as it is after `limit`: the line
// for a request is written when its reply has gone out, which may be just
// after the client read it.
inline std::string LogContaining(const TServiceProcess& service, const std::string& text,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string log = service.Log();
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 20);
    log = service.Log();
  }
  return log;
}

// The status codes of the replies in `bytes`, in order.
inline std::vector<int> StatusCodes(const std::string& bytes) {
  std::vector<int> codes;
  for (std::size_t at = bytes.find("HTTP/1."); at != std::string::npos; at = bytes.find("HTTP/1.", at + 1)) {
    if (at + 12 <= bytes.size() && (at == 0 || bytes[at - 1] == '\n')) codes.push_back(std::atoi(bytes.c_str() + at + 9));
  }
  return codes;
}

// "<id>.del": the digest of an image's delete token, kept beside it.
inline bool IsTokenFile(const std::string& name) {
  return name.size() == 36 && name.compare(32, 4, ".del") == 0 &&
         name.find_first_not_of("0123456789abcdef") == 32;
}

// The port of a base URL "http://host:port/".
inline int PortOf(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// The process's resident memory in KiB, from /proc.
inline long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace velamira::servicetest
