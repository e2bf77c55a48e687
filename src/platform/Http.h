#pragma once
// The HTTP client the web services speak through, without Qt or libcurl
// types. The caller decides every header and its order; the client adds
// nothing of its own, so the bytes on the wire are the caller's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace velamira {

// A request body that is produced while it is sent (a file is read from disk
// as the request goes out, not loaded whole first).
class IRequestBody {
 public:
  virtual ~IRequestBody() = default;
  // The exact number of bytes Read will produce in total.
  virtual std::uint64_t Size() const = 0;
  // Copies up to `capacity` next bytes into `buffer` and returns how many;
  // 0 only at the end. Raises EStreamError when the bytes cannot be produced
  // (a file that shrank or cannot be read), which aborts the request.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
};

struct THttpHeader {
  std::string name;
  std::string value;
};

struct THttpPost {
  std::string url;                   // absolute http or https URL
  std::vector<THttpHeader> headers;  // sent in this order, exactly as given
  IRequestBody* body = nullptr;      // required
  // The longest wait for the peer to take or send any data, once connected.
  int readTimeoutMs = 30000;
  // The longest the whole request may take, connection included, however
  // steadily the peer trickles; 0 for no limit.
  int deadlineMs = 0;
  // When set to true, from any thread, the request is abandoned within about
  // a second and Post raises EHttpCancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// The head and body of a reply, as the server sent them.
struct THttpReply {
  int status = 0;
  // The final response's header lines in their order, names as sent,
  // values without the surrounding blanks.
  std::vector<THttpHeader> headers;
  std::string body;  // one byte per character, unconverted

  // The value of the first header called `name`, in any letter case; null
  // when there is none.
  const std::string* Header(const std::string& name) const;
};

// The value of the first header in `headers` called `name`, in any letter
// case (header names are ASCII); null when there is none.
inline const std::string* FindHeader(const std::vector<THttpHeader>& headers, const std::string& name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const THttpHeader& header : headers) {
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) same = lower(header.name[i]) == lower(name[i]);
    if (same) return &header.value;
  }
  return nullptr;
}

inline const std::string* THttpReply::Header(const std::string& name) const { return FindHeader(headers, name); }

// Everything that keeps a request from delivering a reply body: no
// connection, a time-out, a reset, a malformed or oversized reply, a status
// outside 200..299 (redirects are not followed), a body that failed to read.
class EHttpError : public Exception {
 public:
  using Exception::Exception;
};

// The server answered, with a status outside 200..299. Its head is kept, so
// that callers can tell "not found" from "try later" (Retry-After); its body
// is not read.
class EHttpStatus : public EHttpError {
 public:
  EHttpStatus(const std::string& message, int status, std::vector<THttpHeader> headers)
      : EHttpError(message), status_(status), headers_(std::move(headers)) {}
  int Status() const { return status_; }
  const std::vector<THttpHeader>& Headers() const { return headers_; }
  const std::string* Header(const std::string& name) const { return FindHeader(headers_, name); }

 private:
  int status_;
  std::vector<THttpHeader> headers_;
};

// The request was abandoned because its caller asked for it.
class EHttpCancelled : public EHttpError {
 public:
  using EHttpError::EHttpError;
};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  // Sends `request` as "POST <path> HTTP/1.0" and returns the reply body
  // (one byte per character, unconverted) when the status is 2xx. Bodies
  // larger than kMaxReplyBytes fail; other statuses raise EHttpStatus.
  virtual std::string Post(const THttpPost& request) = 0;
  // The same request, for callers that need the reply's head as well. A
  // client that never sees the head (a double, a stand-in) keeps this
  // default: its replies carry no headers, as an older server's would.
  virtual THttpReply Exchange(const THttpPost& request) {
    THttpReply reply;
    reply.status = 200;
    reply.body = Post(request);
    return reply;
  }
  // Abandons the request that Post is waiting for, which then raises
  // EHttpCancelled. Only a client whose Post keeps serving its thread's
  // events while it waits can be reached meanwhile; it is called from that
  // thread. Others have nothing to cancel.
  virtual void Cancel() {}

  static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
  // The most a reply's head may hold, header lines together.
  static constexpr std::size_t kMaxReplyHeadBytes = 64 * 1024;
};

}  // namespace velamira
