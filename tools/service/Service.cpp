#include "Service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ByteRange.h"
#include "ClientLimits.h"
#include "LogLimiter.h"
#include "Pages.h"
#include "ServiceOptions.h"
#include "ShotStore.h"
#include "SpaceReserve.h"

namespace velamira::service {

namespace {

// Room for the multipart framing around the file: boundaries, the part
// headers and the client's full local path as the file name.
constexpr std::uint64_t kFramingAllowance = 64 * 1024;
// An update check is a few hundred bytes.
constexpr std::uint64_t kMaxVersionBody = 64 * 1024;
constexpr std::size_t kPostBuffer = 16 * 1024;
// Per connection; the head has to fit in half of it.
constexpr std::size_t kConnectionMemory = 32 * 1024;
constexpr unsigned kMaxConnections = 8192;
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// The kernel's send buffer of each connection (it doubles the figure for
// its own bookkeeping, so a connection holds at most 64 KiB). Replies go
// out as the client reads them, so a client that does not read holds this
// much, not a whole reply, and a thousand of them 64 MiB before the sweep
// cuts them down to their share. It is still 32 KiB per round trip for
// those who do read: nothing to a proxy on the same host, a third of a
// second for a typical capture 100 ms away.
constexpr int kSendBuffer = 32 * 1024;
// Room on the disk kept with each upload beyond its bytes: the last block
// of the image and the delete token's file.
constexpr std::uint64_t kUploadSlack = 16 * 1024;
// A chunked upload sets space aside at least this much at a time.
constexpr std::uint64_t kChunkedReserveStep = 1024 * 1024;
// Paths in the log are cut here: the client chose them.
constexpr std::size_t kLoggedPathBytes = 256;

const char kText[] = "text/plain";
const char kHtml[] = "text/html; charset=utf-8";

// Control characters in a logged path would forge or garble log lines.
std::string Printable(const std::string& text, std::size_t limit = std::string::npos) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void Log(const std::string& line) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string text = std::string(stamp) + " " + line + "\n";
  std::fputs(text.c_str(), stderr);
}


// Paths are matched as the client wrote them: an id never needs escapes, so
// an escaped path is simply not one of ours, and "%00" can never cut a path
// short.
size_t KeepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

std::string AddressText(const sockaddr* address) {
  if (address == nullptr) return std::string();
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return CanonicalAddress(text);
}

bool EqualsNoCase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool ParseLength(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// What the head says about itself, gathered in one pass over its lines.
struct THead {
  unsigned lines = 0;
  std::size_t bytes = 0;
  std::vector<std::string> contentLengths;
  std::vector<std::string> transferEncodings;
  std::string contentEncoding;
  std::string contentType;
  std::string realIp;
  std::vector<std::string> ranges;
  bool ifRange = false;
  bool expectsContinue = false;
};

MHD_Result CollectHead(void* cls, MHD_ValueKind, const char* key, const char* value) {
  THead& head = *static_cast<THead*>(cls);
  ++head.lines;
  head.bytes += std::strlen(key) + std::strlen(value) + 4;
  if (EqualsNoCase(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    head.contentLengths.push_back(Trimmed(value));
  } else if (EqualsNoCase(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    head.transferEncodings.push_back(Trimmed(value));
  } else if (EqualsNoCase(key, MHD_HTTP_HEADER_CONTENT_ENCODING)) {
    head.contentEncoding = Trimmed(value);
  } else if (EqualsNoCase(key, MHD_HTTP_HEADER_CONTENT_TYPE)) {
    head.contentType = value;
  } else if (EqualsNoCase(key, "X-Real-IP")) {
    head.realIp = Trimmed(value);
  } else if (EqualsNoCase(key, MHD_HTTP_HEADER_EXPECT)) {
    head.expectsContinue = true;
  } else if (EqualsNoCase(key, MHD_HTTP_HEADER_RANGE)) {
    head.ranges.push_back(value);
  } else if (EqualsNoCase(key, MHD_HTTP_HEADER_IF_RANGE)) {
    head.ifRange = true;
  }
  return MHD_YES;
}

enum class TRoute { Front, Upload, Shot, Delete, Version, Unknown };

struct TRefusal {
  unsigned status = 0;
  std::string text;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request, from its head to the end of its reply.
struct TRequest {
  std::string client;
  std::string method;
  std::string path;
  TRoute route = TRoute::Unknown;
  std::string id;         // for TRoute::Shot and TRoute::Delete
  std::string extension;  // for TRoute::Shot; empty: the share page
  std::string token;      // for TRoute::Delete
  // The one Range header of a request for a video, when it may be served:
  // not with several, nor with If-Range (the service sends no validators,
  // so no condition can hold).
  std::optional<std::string> range;
  bool hasBody = false;
  // The head's framing is sound, so the body can be read to its end and
  // the connection stay in step even when the request is refused.
  bool framed = false;
  bool expectsContinue = false;
  std::uint64_t declaredLength = UINT64_MAX;  // UINT64_MAX: chunked or none
  std::uint64_t bodyLimit = 0;
  std::uint64_t bodyBytes = 0;
  // A refusal decided early and answered once the body is read, so that the
  // connection stays in step with the client.
  std::optional<TRefusal> refusal;

  MHD_PostProcessor* form = nullptr;
  std::unique_ptr<TSpaceClaim> space;
  std::unique_ptr<TShotUpload> upload;
  int fileParts = 0;
  bool inFile = false;
  std::string storeError;
  bool noRoom = false;
  std::string version;
  int versionParts = 0;
  bool inVersion = false;

  unsigned status = 0;
  std::string outcome;
  // Always written to the log, whatever the limits: they record who put
  // what on the site, or took it down.
  bool notable = false;
  std::optional<TStoredShot> stored;  // removed again when the reply does not go out

  ~TRequest() {
    if (form != nullptr) MHD_destroy_post_processor(form);
  }
};

bool IsBodyMethod(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

const char* AllowedMethods(TRoute route) {
  switch (route) {
    case TRoute::Front:
    case TRoute::Shot:
      return "GET, HEAD, OPTIONS";
    case TRoute::Delete:
      return "GET, HEAD, POST, OPTIONS";
    case TRoute::Upload:
    case TRoute::Version:
      return "POST, OPTIONS";
    case TRoute::Unknown:
      break;
  }
  return "";
}

bool MethodAllowed(TRoute route, const std::string& method) {
  if (route == TRoute::Front || route == TRoute::Shot) return method == "GET" || method == "HEAD";
  if (route == TRoute::Delete) return method == "GET" || method == "HEAD" || method == "POST";
  return method == "POST";
}

}  // namespace

class TService::TImpl {
 public:
  TImpl(TServiceConfig config, const TShotStore& store)
      : config_(std::move(config)),
        store_(store),
        rates_(config_.rateLimit),
        deleteRates_(config_.rateLimit),
        watch_(WatchLimits(config_), config_.trustedProxies),
        space_(config_.minFreeSpace, [folder = store.Folder()] { return FreeSpaceOf(folder); }),
        logLimiter_(TLogLimits{}),
        policy_(PagePolicy(config_.publicUrl)) {}

  ~TImpl() { Stop(); }

  void Start(int listeningSocket) {
    // Each connection holds a descriptor; the default soft limit of 1024
    // would cap the service far below what it can serve.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Beside the connections: the listening socket, image files being
    // served or written, and the connections draining their last reply.
    const rlim_t spare = 128 + WatchLimits(config_).maxDraining;
    const rlim_t room = files.rlim_cur > 2 * spare ? files.rlim_cur - spare : files.rlim_cur / 2;
    const unsigned connections = static_cast<unsigned>(std::min<rlim_t>(kMaxConnections, room));
    const unsigned threads = std::max(4u, std::min(16u, 2 * std::thread::hardware_concurrency()));

    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TURBO | MHD_USE_ERROR_LOG, 0, &TImpl::AcceptPolicy, this,
        &TImpl::Handle, this, MHD_OPTION_EXTERNAL_LOGGER, &TImpl::LogLibrary, this, MHD_OPTION_LISTEN_SOCKET,
        listeningSocket, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, connections,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &TImpl::Completed, this, MHD_OPTION_NOTIFY_CONNECTION, &TImpl::Connection,
        this, MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
      ::close(listeningSocket);
      throw std::runtime_error("the HTTP server could not start");
    }
    sweeper_ = std::thread([this] { SweepUntilStopped(); });
  }

  static TConnectionLimits WatchLimits(const TServiceConfig& config) {
    TConnectionLimits limits;
    limits.headDeadline = kHeadDeadline;
    limits.minBodyBytesPerSecond = kMinBodyBytesPerSecond;
    limits.bodyWindow = std::chrono::seconds(10);
    limits.perAddress = config.connectionsPerAddress;
    limits.unreadPerAddress = kUnreadPerAddress;
    limits.unreadTotal = kUnreadTotal;
    return limits;
  }

  // What the pages need and nothing else: their images, videos and style,
  // and the delete page's form posting back to this site. The public URL's
  // origin is named too, for a proxy that reaches this instance under
  // another.
  static std::string PagePolicy(const std::string& publicUrl) {
    std::string origin;
    const std::size_t scheme = publicUrl.find("://");
    if (scheme != std::string::npos) {
      const std::size_t end = publicUrl.find('/', scheme + 3);
      origin = publicUrl.substr(0, end);
      const char kOriginCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]/";
      const bool plain = origin.find_first_not_of(kOriginCharacters) == std::string::npos;
      if (!plain) origin.clear();
    }
    const std::string self = origin.empty() ? std::string("'self'") : "'self' " + origin;
    return "default-src 'none'; img-src " + self + "; media-src " + self +
           "; style-src 'unsafe-inline'; form-action " + self + "; frame-ancestors 'none'; base-uri 'none'";
  }

  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(sweepMutex_);
      stopping_ = true;
    }
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    if (daemon_ != nullptr) {
      MHD_stop_daemon(daemon_);
      daemon_ = nullptr;
      // What was held back is still told.
      for (const std::string& summary : logLimiter_.Flush()) Log(summary);
    }
  }

 private:
  // ---- connection life --------------------------------------------------

  // A line about `client` (empty: about no one client), written unless
  // lines of its kind from that client are too many just now.
  void LogLimited(const std::string& client, const std::string& kind, const std::string& line) {
    if (logLimiter_.Admit(client, kind)) Log(line);
  }

  static void LogLibrary(void* cls, const char* format, va_list args) {
    auto* self = static_cast<TImpl*>(cls);
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Its messages name no client; the first words tell one kind from another.
    self->LogLimited("", "server: " + Printable(text.substr(0, 24)), "server: " + Printable(text, 400));
  }

  static MHD_Result AcceptPolicy(void* cls, const sockaddr* address, socklen_t) {
    auto* self = static_cast<TImpl*>(cls);
    const std::string client = AddressText(address);
    if (self->watch_.Admits(client)) return MHD_YES;
    self->LogLimited(client, "refused: too many connections",
                     client + " refused: too many connections from this address");
    return MHD_NO;
  }

  static void Connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<TImpl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      self->watch_.Closed(connection, TClock::now());
      return;
    }
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (fd == nullptr) return;
    ::setsockopt(fd->connect_fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    self->watch_.Opened(connection, fd->connect_fd, AddressText(peer != nullptr ? peer->client_addr : nullptr),
                        TClock::now());
  }

  void SweepUntilStopped() {
    std::unique_lock<std::mutex> lock(sweepMutex_);
    while (!sweepWake_.wait_for(lock, kSweepInterval, [this] { return stopping_; })) {
      const TClock::time_point now = TClock::now();
      for (const TConnectionWatch::TDropped& dropped : watch_.Sweep(now)) {
        LogLimited(dropped.address, std::string("dropped: ") + dropped.reason,
                   dropped.address + " dropped: " + dropped.reason);
      }
      for (const std::string& summary : logLimiter_.Roll(now)) Log(summary);
    }
  }

  // ---- requests -----------------------------------------------------------

  static MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char* data, size_t* size, void** context) {
    auto* self = static_cast<TImpl*>(cls);
    if (*context == nullptr) {
      auto* request = new TRequest;
      *context = request;
      request->method = method;
      request->path = url;
      return self->Begin(connection, *request);
    }
    TRequest& request = *static_cast<TRequest*>(*context);
    // Answered from the head already, and the connection closes after the
    // reply; whatever follows is not read.
    if (request.status != 0) {
      *size = 0;
      return MHD_YES;
    }
    if (*size > 0) {
      const std::size_t got = *size;
      *size = 0;
      return self->Body(connection, request, data, got);
    }
    self->watch_.Answering(connection);
    return self->Finish(connection, request);
  }

  static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code) {
    auto* self = static_cast<TImpl*>(cls);
    auto* request = static_cast<TRequest*>(*context);
    *context = nullptr;
    const bool complete = code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
    self->watch_.Answered(connection, complete, TClock::now());
    if (request == nullptr) return;
    const std::string method = Printable(request->method, 16);
    const std::string status = request->status != 0 ? std::to_string(request->status) : std::string("-");
    std::string line = request->client + " " + method + " " + Printable(request->path, kLoggedPathBytes) + " " + status;
    if (!request->outcome.empty()) line += " " + request->outcome;
    if (!complete) {
      line += code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN ? " (cut short: stopping)" : " (connection lost)";
      // The client never learnt the link, so nobody can ever find the image.
      if (request->stored) {
        self->store_.Discard(*request->stored);
        line += ", image removed again";
      }
    }
    if (request->notable) {
      Log(line);
    } else {
      self->LogLimited(request->client, method + " " + status + (complete ? "" : " lost"), line);
    }
    delete request;
  }

  MHD_Result Begin(MHD_Connection* connection, TRequest& request) {
    THead head;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHead, &head);
    const MHD_ConnectionInfo* headSize = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (headSize != nullptr) head.bytes = headSize->header_size;

    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.client = AddressText(peer != nullptr ? peer->client_addr : nullptr);
    const bool fromProxy = std::find(config_.trustedProxies.begin(), config_.trustedProxies.end(), request.client) !=
                           config_.trustedProxies.end();
    if (fromProxy && !head.realIp.empty()) {
      const std::string real = CanonicalAddress(head.realIp);
      if (!real.empty()) request.client = real;
    }

    request.hasBody = !head.transferEncodings.empty() ||
                      (!head.contentLengths.empty() && head.contentLengths[0] != "0");
    request.expectsContinue = head.expectsContinue;
    if (head.ranges.size() == 1 && !head.ifRange) request.range = head.ranges[0];
    if (head.bytes > kMaxHeadBytes || head.lines > kMaxHeadLines) {
      return RefuseNow(connection, request, {431, "Request header fields too large", {}});
    }
    // Framing that two servers could read two ways is how requests get
    // smuggled past a proxy.
    if (!head.transferEncodings.empty()) {
      if (!head.contentLengths.empty()) {
        return RefuseNow(connection, request, {400, "Both Content-Length and Transfer-Encoding given", {}});
      }
      if (head.transferEncodings.size() > 1 || !EqualsNoCase(head.transferEncodings[0].c_str(), "chunked")) {
        return RefuseNow(connection, request, {400, "Only the chunked transfer coding is accepted", {}});
      }
    }
    std::uint64_t length = UINT64_MAX;
    const bool hasLength = !head.contentLengths.empty();
    if (hasLength) {
      if (!ParseLength(head.contentLengths[0], length) ||
          std::any_of(head.contentLengths.begin(), head.contentLengths.end(),
                      [&](const std::string& other) { return other != head.contentLengths[0]; })) {
        return RefuseNow(connection, request, {400, "Malformed or conflicting Content-Length", {}});
      }
    }
    request.declaredLength = length;
    request.framed = true;
    if (!head.contentEncoding.empty() && !EqualsNoCase(head.contentEncoding.c_str(), "identity")) {
      // Inflating would put a size check after the damage.
      return RefuseNow(connection, request, {415, "Compressed request bodies are not accepted", {}});
    }
    Route(request);
    // A delete needs no body, and a request without a length has none.
    if (IsBodyMethod(request.method) && !hasLength && head.transferEncodings.empty() &&
        request.route != TRoute::Delete) {
      return RefuseNow(connection, request, {411, "Content-Length required", {}});
    }
    if (request.route == TRoute::Unknown) return RefuseNow(connection, request, {404, "Not found", {}});
    const std::string allow = AllowedMethods(request.route);
    if (request.method == "OPTIONS") {
      request.status = 204;
      MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow.c_str());
      return Queue(connection, request, 204, response);
    }
    if (!MethodAllowed(request.route, request.method)) {
      return RefuseNow(connection, request,
                       {405, "Method not allowed; this path takes " + allow, {{MHD_HTTP_HEADER_ALLOW, allow}}});
    }

    // The other routes take no body; a small one is read and ignored.
    request.bodyLimit = request.route == TRoute::Upload ? UploadBodyLimit() : kMaxVersionBody;
    if (hasLength && length > request.bodyLimit) {
      return RefuseNow(connection, request,
                       {413, request.route == TRoute::Upload
                                 ? "The upload is larger than " + std::to_string(LargestUpload()) + " bytes"
                                 : std::string("Request too large"),
                        {}});
    }
    if (request.route == TRoute::Upload || (request.route == TRoute::Delete && request.method == "POST")) {
      TRateLimiter& rates = request.route == TRoute::Upload ? rates_ : deleteRates_;
      if (const int wait = rates.Take(request.client, TClock::now()); wait > 0) {
        return RefuseNow(connection, request,
                         {429,
                          std::string(request.route == TRoute::Upload ? "Too many uploads" : "Too many deletions") +
                              "; try again in " + std::to_string(wait) + " s",
                          {{MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(wait)}}});
      }
    }
    if (request.route == TRoute::Upload) {
      // A chunked body sets its space aside as it arrives.
      request.space = std::make_unique<TSpaceClaim>(space_);
      if (!request.space->Hold((hasLength ? length : 0) + kUploadSlack)) {
        request.space.reset();
        return RefuseNow(connection, request, NoRoom());
      }
    }
    watch_.HeadReceived(connection, hasLength ? length : UINT64_MAX, TClock::now());

    if (request.route == TRoute::Upload || request.route == TRoute::Version) {
      const bool multipart = head.contentType.size() >= 19 &&
                             ::strncasecmp(head.contentType.c_str(), "multipart/form-data", 19) == 0;
      if (multipart) request.form = MHD_create_post_processor(connection, kPostBuffer, &TImpl::FormField, &request);
      if (request.form == nullptr) {
        request.refusal = TRefusal{400,
                                   request.route == TRoute::Upload
                                       ? "Send the image as multipart/form-data in the field \"a\""
                                       : "Send the version as multipart/form-data in the field \"version\"",
                                   {}};
      }
      if (request.route == TRoute::Upload) {
        request.upload = std::make_unique<TShotUpload>(store_, config_.maxUpload, config_.maxVideoUpload);
      }
    }
    return MHD_YES;
  }

  MHD_Result Body(MHD_Connection* connection, TRequest& request, const char* data, std::size_t size) {
    watch_.BodyReceived(connection, size);
    request.bodyBytes += size;
    // Only a chunked body gets here past its limit. Up to the upload limit
    // it is read to its end, so that the answer comes in step; beyond, the
    // connection is cut.
    if (request.bodyBytes > request.bodyLimit) {
      if (request.bodyBytes > UploadBodyLimit()) {
        request.status = 413;
        request.outcome = "dropped: chunked body over the limit";
        return MHD_NO;
      }
      if (!request.refusal) request.refusal = TRefusal{413, "Request too large", {}};
    }
    if (request.refusal || request.form == nullptr) return MHD_YES;
    if (MHD_post_process(request.form, data, size) != MHD_YES) {
      if (request.noRoom) {
        request.refusal = NoRoom();
      } else if (!request.storeError.empty()) {
        request.refusal = TRefusal{500, "The image could not be stored", {}};
        LogLimited("", "error: storing", "error: " + request.storeError);
      } else {
        request.refusal = TRefusal{400, "Malformed multipart/form-data body", {}};
      }
      // Nothing more of it is kept.
      request.upload.reset();
      request.space.reset();
    }
    return MHD_YES;
  }

  static MHD_Result FormField(void* cls, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                              const char* data, uint64_t offset, size_t size) {
    TRequest& request = *static_cast<TRequest*>(cls);
    // Refused already: what the form still holds is thrown away.
    if (request.refusal) return MHD_YES;
    const std::string name = key != nullptr ? key : "";
    if (request.route == TRoute::Upload) {
      // The client's file name and declared type say nothing reliable
      // about the bytes, so only the field name counts.
      if (offset == 0) request.inFile = name == "a" && ++request.fileParts == 1;
      if (!request.inFile || size == 0) return MHD_YES;
      try {
        TShotUpload& upload = *request.upload;
        if (upload.Keeping() && !request.space->Hold(size + kUploadSlack, kChunkedReserveStep)) {
          request.noRoom = true;
          return MHD_NO;
        }
        upload.Append(data, size);
        request.space->Written(size);
        // Set aside for the largest upload until the first bytes tell its
        // kind; from then on no more than its kind's limit leaves room for.
        request.space->HoldAtMost(upload.Room() + kUploadSlack);
      } catch (const std::system_error& error) {
        request.storeError = error.what();
        return MHD_NO;
      }
      return MHD_YES;
    }
    if (offset == 0) {
      request.inVersion = name == "version";
      if (request.inVersion) ++request.versionParts;
    }
    // Anything longer is refused; no need to keep it all.
    if (request.inVersion && request.version.size() <= 9) {
      request.version.append(data, std::min<std::size_t>(size, 10));
    }
    return MHD_YES;
  }

  MHD_Result Finish(MHD_Connection* connection, TRequest& request) {
    if (request.form != nullptr) {
      const bool complete = MHD_destroy_post_processor(request.form) == MHD_YES;
      request.form = nullptr;
      if (!complete && !request.refusal) request.refusal = TRefusal{400, "Malformed multipart/form-data body", {}};
    }
    if (request.refusal) return Refuse(connection, request, *request.refusal);
    switch (request.route) {
      case TRoute::Front:
        return QueueText(connection, request, 200, FrontPage(config_.publicUrl), kHtml);
      case TRoute::Upload:
        return FinishUpload(connection, request);
      case TRoute::Version:
        return FinishVersion(connection, request);
      case TRoute::Shot:
        return ServeShot(connection, request);
      case TRoute::Delete:
        return request.method == "POST" ? FinishDelete(connection, request) : ServeDeletePage(connection, request);
      case TRoute::Unknown:
        break;
    }
    return Refuse(connection, request, {404, "Not found", {}});
  }

  MHD_Result FinishUpload(MHD_Connection* connection, TRequest& request) {
    if (request.fileParts == 0) {
      return Refuse(connection, request, {400, "The image is missing: send it in the field \"a\"", {}});
    }
    if (request.fileParts > 1) return Refuse(connection, request, {400, "Send one image per request", {}});
    TShotUpload& upload = *request.upload;
    const TImageKind kind = upload.Kind();
    if (kind == TImageKind::None) {
      return Refuse(connection, request, {415, "Only JPEG, GIF and PNG images and MP4 videos are accepted", {}});
    }
    if (upload.TooLarge()) {
      return Refuse(connection, request,
                    {413,
                     std::string(IsVideo(kind) ? "The video" : "The image") + " is larger than " +
                         std::to_string(upload.Limit()) + " bytes",
                     {}});
    }
    try {
      const std::string token = NewShotId();
      const TStoredShot shot = upload.Commit(token);
      request.stored = shot;
      request.notable = true;
      request.outcome = "stored " + shot.id + "." + Extension(shot.kind) + " (" + std::to_string(shot.size) + " bytes)";
      // The body stays what every client of the service reads; the delete
      // link is for those who know to look for it.
      return QueueText(connection, request, 200, "OK " + ShareUrl(shot.id), kText,
                       {{"X-Delete-Url", ShareUrl(shot.id) + "/delete/" + token},
                        {MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
    } catch (const std::system_error& error) {
      LogLimited("", "error: storing", std::string("error: ") + error.what());
      return Refuse(connection, request, {500, "The image could not be stored", {}});
    }
  }

  MHD_Result FinishDelete(MHD_Connection* connection, TRequest& request) {
    try {
      if (store_.Delete(request.id, request.token) == TDeleteResult::NotFound) {
        return Refuse(connection, request, NoSuchImage());
      }
    } catch (const std::system_error& error) {
      LogLimited("", "error: deleting", std::string("error: ") + error.what());
      return Refuse(connection, request, {500, "The image could not be deleted", {}});
    }
    request.notable = true;
    request.outcome = "deleted " + request.id;
    return QueueText(connection, request, 200, "OK", kText, {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
  }

  // Only asks; the same answer as for an unknown image unless the token is
  // right, so the page tells nobody more than a POST would.
  MHD_Result ServeDeletePage(MHD_Connection* connection, TRequest& request) {
    const std::optional<TStoredShot> shot = store_.TokenMatches(request.id, request.token)
                                                ? store_.Find(request.id)
                                                : std::nullopt;
    if (!shot) return Refuse(connection, request, NoSuchImage());
    const std::string media = ShareUrl(shot->id) + "." + Extension(shot->kind);
    const std::string deleteUrl = ShareUrl(shot->id) + "/delete/" + request.token;
    return QueueText(connection, request, 200, DeletePage(deleteUrl, media, shot->kind, store_.SizeOf(*shot)), kHtml,
                     {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}, {"X-Robots-Tag", "noindex, nofollow"}});
  }

  MHD_Result FinishVersion(MHD_Connection* connection, TRequest& request) {
    if (request.versionParts != 1) {
      return Refuse(connection, request,
                    {400, "Send the program's version once, in the field \"version\"", {}});
    }
    if (!IsVersionText(request.version)) {
      return Refuse(connection, request, {400, "The version must be 1 to 9 digits", {}});
    }
    const bool older = std::stoul(request.version) < std::stoul(config_.latestVersion);
    return QueueText(connection, request, 200, older ? "OK " + config_.downloadPage : std::string("OK "), kText);
  }

  MHD_Result ServeShot(MHD_Connection* connection, TRequest& request) {
    const std::optional<TStoredShot> shot = store_.Find(request.id);
    if (!shot) return Refuse(connection, request, NoSuchImage());
    if (request.extension.empty()) {
      const std::string share = ShareUrl(shot->id);
      return QueueText(connection, request, 200,
                       SharePage(share, share + "." + Extension(shot->kind), shot->kind, store_.SizeOf(*shot)), kHtml);
    }
    // The image extensions name any image (the program's Pinterest button
    // names its current output format's); ".mp4" names a video, and a video
    // has no other.
    const bool video = IsVideo(shot->kind);
    if (video != (request.extension == Extension(TImageKind::Mp4))) return Refuse(connection, request, NoSuchImage());
    const int fd = ::open(shot->path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      if (fd >= 0) ::close(fd);
      return Refuse(connection, request, NoSuchImage());
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Browsers fetch a video in pieces; images are small and always go whole.
    TByteRange range{0, size == 0 ? 0 : size - 1};
    unsigned status = 200;
    if (video && request.range) {
      switch (ParseByteRange(*request.range, size, range)) {
        case TRangeAnswer::Part:
          status = 206;
          break;
        case TRangeAnswer::Unsatisfiable:
          ::close(fd);
          return Refuse(connection, request,
                        {416,
                         "Range not satisfiable",
                         {{MHD_HTTP_HEADER_CONTENT_RANGE, "bytes */" + std::to_string(size)},
                          {MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes"}}});
        case TRangeAnswer::Whole:
          break;
      }
    }
    const std::uint64_t length = status == 206 ? range.last - range.first + 1 : size;
    // Takes the descriptor over.
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(length, fd, status == 206 ? range.first : 0);
    if (response == nullptr) {
      ::close(fd);
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, MimeType(shot->kind));
    if (video) MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
    if (status == 206) {
      const std::string part = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                               std::to_string(size);
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, part.c_str());
    }
    // The bytes under an id never change, but the uploader may take them
    // down: caches keep them for minutes, not for a year.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "public, max-age=300");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    return Queue(connection, request, status, response);
  }

  // ---- routing and answers ------------------------------------------------

  static void Route(TRequest& request) {
    const std::string& path = request.path;
    if (path == "/") {
      request.route = TRoute::Front;
    } else if (path == "/shots/") {
      request.route = TRoute::Upload;
    } else if (path == "/version.php") {
      request.route = TRoute::Version;
    } else if (path.rfind("/shots/", 0) == 0 && path.size() > 7 + 32 + 8 &&
               path.compare(7 + 32, 8, "/delete/") == 0) {
      // Malformed ids and tokens are routed too: they get the same answer
      // as a wrong token.
      request.route = TRoute::Delete;
      request.id = path.substr(7, 32);
      request.token = path.substr(7 + 32 + 8);
    } else if (path.rfind("/shots/", 0) == 0) {
      const std::string rest = path.substr(7);
      const std::string id = rest.substr(0, 32);
      const std::string extension = rest.size() > 33 && rest[32] == '.' ? rest.substr(33) : std::string();
      const bool plain = rest.size() == 32;
      const bool media = extension == "jpg" || extension == "gif" || extension == "png" || extension == "mp4";
      if (IsShotId(id) && (plain || media)) {
        request.route = TRoute::Shot;
        request.id = id;
        request.extension = extension;
      }
    }
  }

  // The larger of the image and the video limit: which applies is known
  // only from the file's first bytes, well after the head.
  std::uint64_t LargestUpload() const { return std::max(config_.maxUpload, config_.maxVideoUpload); }

  // The largest body read: the largest upload. Any body up to it is read
  // to its end even when the request is refused, so that a proxy in front,
  // which sends the body whole before it reads an answer, gets that answer
  // instead of a broken connection.
  std::uint64_t UploadBodyLimit() const { return LargestUpload() + kFramingAllowance; }

  static TRefusal NoRoom() { return {507, "The service has no room for more images right now", {}}; }
  static TRefusal NoSuchImage() { return {404, "No such image", {}}; }

  std::string ShareUrl(const std::string& id) const { return config_.publicUrl + "shots/" + id; }

  MHD_Result Queue(MHD_Connection* connection, TRequest& request, unsigned status, MHD_Response* response) {
    // A refused upload's temporary file goes before the client hears about
    // it, not after; a stored one is on the disk and needs no space set
    // aside any more.
    request.upload.reset();
    request.space.reset();
    if (response == nullptr) return MHD_NO;
    request.status = status;
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
  }

  MHD_Result QueueText(MHD_Connection* connection, TRequest& request, unsigned status, const std::string& text,
                       const char* type, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (type == kHtml) {
      MHD_add_response_header(response, "Content-Security-Policy", policy_.c_str());
      MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
      MHD_add_response_header(response, "X-Frame-Options", "DENY");
      MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    }
    for (const auto& [name, value] : headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    return Queue(connection, request, status, response);
  }

  MHD_Result Refuse(MHD_Connection* connection, TRequest& request, const TRefusal& refusal) {
    if (request.outcome.empty()) request.outcome = "refused: " + refusal.text;
    return QueueText(connection, request, refusal.status, refusal.text + "\n", kText, refusal.headers);
  }

  // Decided from the head alone. A request without a body is answered in
  // turn like any other, and so is one whose body is read and thrown away
  // first: its framing is sound, its length within the largest upload, and
  // its client is not waiting for a go-ahead before it sends the body. Its
  // connection stays open for the next request. Any other is answered at
  // once, and its connection closes after the reply whatever the client
  // still sends.
  MHD_Result RefuseNow(MHD_Connection* connection, TRequest& request, TRefusal refusal) {
    if (!request.hasBody && refusal.status != 431) {
      request.refusal = std::move(refusal);
      return MHD_YES;
    }
    const bool readable = request.framed && !request.expectsContinue &&
                          (request.declaredLength == UINT64_MAX || request.declaredLength <= UploadBodyLimit());
    if (readable) {
      request.refusal = std::move(refusal);
      request.upload.reset();
      request.space.reset();
      watch_.HeadReceived(connection, request.declaredLength, TClock::now());
      return MHD_YES;
    }
    refusal.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    watch_.Answering(connection);
    return Refuse(connection, request, refusal);
  }

  const TServiceConfig config_;
  const TShotStore& store_;
  TRateLimiter rates_;
  TRateLimiter deleteRates_;
  TConnectionWatch watch_;
  TSpaceReserve space_;
  TLogLimiter logLimiter_;
  const std::string policy_;
  MHD_Daemon* daemon_ = nullptr;
  std::thread sweeper_;
  std::mutex sweepMutex_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
};

TService::TService(TServiceConfig config, const TShotStore& store)
    : impl_(std::make_unique<TImpl>(std::move(config), store)) {}

TService::~TService() = default;

void TService::Start(int listeningSocket) { impl_->Start(listeningSocket); }

void TService::Stop() { impl_->Stop(); }

int OpenListeningSocket(const std::string& address, int port) {
  std::string host = address;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    throw std::system_error(EINVAL, std::generic_category(), std::string("unknown address: ") + ::gai_strerror(failed));
  }
  int error = EADDRNOTAVAIL;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // Only SO_REUSEADDR: with SO_REUSEPORT a second instance would bind the
    // same port without error and silently take half the connections.
    const int yes = 1;
    const int no = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (at->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0) {
      ::freeaddrinfo(found);
      return fd;
    }
    error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  throw std::system_error(error, std::generic_category(), "cannot listen");
}

int BoundPort(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

}  // namespace velamira::service
