#include "platform/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace velamira {
namespace {

// curl_global_init is not to be raced with itself; a function-local static
// runs it once, on first use, whichever thread gets there first.
void EnsureCurlStarted() {
  struct TGlobal {
    CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~TGlobal() {
      if (result == CURLE_OK) curl_global_cleanup();
    }
  };
  static const TGlobal global;
  if (global.result != CURLE_OK) {
    throw EHttpError(std::string("libcurl could not start: ") + curl_easy_strerror(global.result));
  }
}

struct TEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct TSlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyCleanup>;
using THeaderList = std::unique_ptr<curl_slist, TSlistCleanup>;

#ifdef CURL_WRITEFUNC_ERROR
constexpr std::size_t kAbortWrite = CURL_WRITEFUNC_ERROR;
#else
constexpr std::size_t kAbortWrite = 0;  // any count other than the one offered aborts
#endif

// What the callbacks learn while libcurl runs. They run inside libcurl's C
// frames, where no exception may pass, so each failure is parked here and
// turned into EHttpError once curl_easy_perform has returned.
struct TTransfer {
  CURL* handle = nullptr;
  IRequestBody* body = nullptr;
  std::uint64_t bodyLeft = 0;
  std::exception_ptr bodyFailure;
  std::string reply;
  std::exception_ptr replyFailure;
  long rejectedStatus = 0;
  bool replyTooLarge = false;
  // The head of the latest response (an interim "100 Continue" is replaced
  // by the final one).
  std::vector<THttpHeader> headers;
  std::size_t headBytes = 0;
  bool headTooLarge = false;
  // The read time-out: how long the byte counts may stand still once
  // something has moved.
  std::chrono::milliseconds readTimeout{0};
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point lastMove;
  bool stalled = false;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  // The whole request's deadline, when it has one.
  bool hasDeadline = false;
  std::chrono::steady_clock::time_point deadline;
  bool overDeadline = false;
};

// libcurl's own low-speed check averages over several seconds and so fires
// late; this one counts from the last byte that moved either way. It starts
// once the first byte has gone out, which leaves the connection attempt to
// its own limit.
int WatchProgress(void* userdata, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  TTransfer& transfer = *static_cast<TTransfer*>(userdata);
  const curl_off_t moved = downloaded + uploaded;
  const auto now = std::chrono::steady_clock::now();
  if (transfer.cancel != nullptr && transfer.cancel->load()) {
    transfer.cancelled = true;
    return 1;
  }
  // Each byte that arrives restarts the read time-out, so a peer that
  // trickles its reply is stopped only by this.
  if (transfer.hasDeadline && now >= transfer.deadline) {
    transfer.overDeadline = true;
    return 1;
  }
  if (moved != transfer.moved) {
    transfer.moved = moved;
    transfer.lastMove = now;
    return 0;
  }
  if (moved > 0 && now - transfer.lastMove > transfer.readTimeout) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* userdata) {
  TTransfer& transfer = *static_cast<TTransfer*>(userdata);
  const std::size_t room = size * count;
  // Never more than the announced size: the peer reads exactly
  // Content-Length bytes, and anything beyond would be taken for the start
  // of another request.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, transfer.bodyLeft));
  if (wanted == 0) return 0;
  try {
    const std::size_t produced = transfer.body->Read(buffer, wanted);
    if (produced > wanted) throw EHttpError("the request body produced more bytes than it was asked for");
    // Ending short would leave the peer waiting for bytes that never come,
    // and a truncated upload must not pass for a complete one.
    if (produced == 0) {
      throw EHttpError("the request body ended " + std::to_string(transfer.bodyLeft) +
                       " bytes before the size it announced");
    }
    transfer.bodyLeft -= produced;
    return produced;
  } catch (...) {
    transfer.bodyFailure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

std::size_t StoreReply(char* data, std::size_t size, std::size_t count, void* userdata) {
  TTransfer& transfer = *static_cast<TTransfer*>(userdata);
  const std::size_t length = size * count;
  // Refused replies are dropped at their first byte rather than read whole.
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    transfer.rejectedStatus = status;
    return kAbortWrite;
  }
  if (length > IHttpClient::kMaxReplyBytes - transfer.reply.size()) {
    transfer.replyTooLarge = true;
    return kAbortWrite;
  }
  try {
    transfer.reply.append(data, length);
  } catch (...) {
    transfer.replyFailure = std::current_exception();
    return kAbortWrite;
  }
  return length;
}

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// libcurl hands over the head a line at a time, status lines included, each
// with its line break.
std::size_t StoreHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  TTransfer& transfer = *static_cast<TTransfer*>(userdata);
  const std::size_t length = size * count;
  try {
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
      transfer.headers.clear();
      transfer.headBytes = 0;
      return length;
    }
    // Bounded whatever the server sends: a head is kept whole in memory.
    transfer.headBytes += length;
    if (transfer.headBytes > IHttpClient::kMaxReplyHeadBytes) {
      transfer.headTooLarge = true;
      return kAbortWrite;
    }
    if (line.empty()) return length;
    if ((line[0] == ' ' || line[0] == '\t') && !transfer.headers.empty()) {
      // An old-style folded line continues the previous value.
      std::string& value = transfer.headers.back().value;
      const std::string more = TrimBlanks(line);
      if (!more.empty()) value += (value.empty() ? "" : " ") + more;
      return length;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return length;  // not a header line; nothing to keep
    transfer.headers.push_back({TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1))});
  } catch (...) {
    transfer.replyFailure = std::current_exception();
    return kAbortWrite;
  }
  return length;
}

bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// A line break or NUL in a header would end it early and let the rest pass
// for headers (or a body) of its own.
void CheckHeader(const THttpHeader& header) {
  const bool nameOk = !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), IsTokenChar);
  if (!nameOk) throw EHttpError("invalid HTTP header name \"" + header.name + "\"");
  if (header.value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw EHttpError("the value of HTTP header \"" + header.name + "\" contains a line break or NUL");
  }
}

// libcurl writes Host, Accept, Content-Type, Content-Length and, depending
// on the request, Expect or Transfer-Encoding by itself unless the list
// names them. An entry with nothing after the colon is never sent, so these
// only keep libcurl's own lines out. "Host:" has to come first: the first
// Host entry is the one libcurl looks at, and an empty one makes it leave
// the caller's Host line at its place in the list instead of moving it to
// the top.
const char* const kSuppressedHeaders[] = {
    "Host:", "Accept:", "Content-Type:", "Content-Length:", "Expect:", "Transfer-Encoding:",
};

THeaderList BuildHeaderList(const std::vector<THttpHeader>& headers) {
  THeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw EHttpError("out of memory building the HTTP headers");
    list.release();
    list.reset(grown);
  };
  for (const char* suppressed : kSuppressedHeaders) append(suppressed);
  for (const THttpHeader& header : headers) {
    CheckHeader(header);
    // "Name:" would be taken for a suppression; "Name;" is libcurl's way of
    // sending a header whose value is empty, and goes out as "Name:".
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  return list;
}

long LowSpeedSeconds(int readTimeoutMs) {
  const long long seconds = (static_cast<long long>(readTimeoutMs) + 999) / 1000;
  return static_cast<long>(std::max<long long>(1, seconds));
}

template <typename TValue>
void SetOption(CURL* handle, CURLoption option, TValue value) {
  const CURLcode result = curl_easy_setopt(handle, option, value);
  if (result != CURLE_OK) {
    throw EHttpError(std::string("libcurl refused an option of the request: ") + curl_easy_strerror(result));
  }
}

std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string TCurlHttpClient::Post(const THttpPost& request) { return Exchange(request).body; }

THttpReply TCurlHttpClient::Exchange(const THttpPost& request) {
  auto fail = [&request](const std::string& why) { return EHttpError("POST " + request.url + " failed: " + why); };
  if (request.body == nullptr) throw fail("the request has no body");
  const std::uint64_t bodySize = request.body->Size();
  if (bodySize > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    throw fail("the request body is too large");
  }
  EnsureCurlStarted();

  // The list, the transfer state and the error buffer are all read by the
  // handle, so they are declared first and outlive it.
  const THeaderList headers = BuildHeaderList(request.headers);
  TTransfer transfer;
  char errorText[CURL_ERROR_SIZE] = {};
  const TEasyHandle easy(curl_easy_init());
  if (!easy) throw fail("libcurl could not create a request");
  CURL* handle = easy.get();
  transfer.handle = handle;
  transfer.body = request.body;
  transfer.bodyLeft = bodySize;
  transfer.readTimeout = std::chrono::milliseconds(std::max(1, request.readTimeoutMs));
  transfer.cancel = request.cancel;
  if (request.deadlineMs > 0) {
    transfer.hasDeadline = true;
    transfer.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.deadlineMs);
  }

  SetOption(handle, CURLOPT_ERRORBUFFER, errorText);
  SetOption(handle, CURLOPT_NOSIGNAL, 1L);
  SetOption(handle, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  SetOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  SetOption(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  SetOption(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // An empty proxy also overrides http_proxy and friends from the
  // environment, which would otherwise reshape the request line and add
  // Proxy-* headers.
  SetOption(handle, CURLOPT_PROXY, "");
  SetOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
  SetOption(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  SetOption(handle, CURLOPT_HTTP09_ALLOWED, 0L);
  SetOption(handle, CURLOPT_POST, 1L);
  SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
  SetOption(handle, CURLOPT_READFUNCTION, &ReadBody);
  SetOption(handle, CURLOPT_READDATA, static_cast<void*>(&transfer));
  SetOption(handle, CURLOPT_WRITEFUNCTION, &StoreReply);
  SetOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  SetOption(handle, CURLOPT_HEADERFUNCTION, &StoreHeader);
  SetOption(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  SetOption(handle, CURLOPT_HTTPHEADER, headers.get());
  SetOption(handle, CURLOPT_NOPROGRESS, 0L);
  SetOption(handle, CURLOPT_XFERINFOFUNCTION, &WatchProgress);
  SetOption(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  // Kept as a second guard: less than one byte a second over the period
  // counts as no data moving.
  SetOption(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  SetOption(handle, CURLOPT_LOW_SPEED_TIME, LowSpeedSeconds(request.readTimeoutMs));
  // libcurl's own limit stands behind the deadline for the stretches (name
  // look-up) where the progress callback may not run.
  if (request.deadlineMs > 0) SetOption(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadlineMs));

  const CURLcode result = curl_easy_perform(handle);

  if (transfer.cancelled) throw EHttpCancelled("POST " + request.url + " was cancelled");
  if (transfer.overDeadline || (transfer.hasDeadline && result == CURLE_OPERATION_TIMEDOUT &&
                                std::chrono::steady_clock::now() >= transfer.deadline)) {
    throw fail("the request took longer than " + std::to_string(request.deadlineMs) + " ms");
  }
  if (transfer.bodyFailure) throw fail("the request body could not be sent: " + Describe(transfer.bodyFailure));
  const auto refused = [&](long status) {
    return EHttpStatus("POST " + request.url + " failed: the server answered with HTTP status " +
                           std::to_string(status),
                       static_cast<int>(status), std::move(transfer.headers));
  };
  if (transfer.rejectedStatus != 0) throw refused(transfer.rejectedStatus);
  if (transfer.replyTooLarge) {
    throw fail("the reply is larger than " + std::to_string(kMaxReplyBytes) + " bytes");
  }
  if (transfer.headTooLarge) {
    throw fail("the reply's head is larger than " + std::to_string(kMaxReplyHeadBytes) + " bytes");
  }
  if (transfer.replyFailure) throw fail("the reply could not be stored: " + Describe(transfer.replyFailure));
  if (transfer.stalled) {
    throw fail("no data moved for " + std::to_string(transfer.readTimeout.count()) + " ms");
  }
  if (result != CURLE_OK) throw fail(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) throw refused(status);
  THttpReply reply;
  reply.status = static_cast<int>(status);
  reply.headers = std::move(transfer.headers);
  reply.body = std::move(transfer.reply);
  return reply;
}

}  // namespace velamira
