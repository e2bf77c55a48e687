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

// Everything that keeps a request from delivering a reply body: no
// connection, a time-out, a reset, a malformed or oversized reply, a status
// outside 200..299 (redirects are not followed), a body that failed to read.
class EHttpError : public Exception {
 public:
  using Exception::Exception;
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
  // larger than kMaxReplyBytes fail.
  virtual std::string Post(const THttpPost& request) = 0;
  // Abandons the request that Post is waiting for, which then raises
  // EHttpCancelled. Only a client whose Post keeps serving its thread's
  // events while it waits can be reached meanwhile; it is called from that
  // thread. Others have nothing to cancel.
  virtual void Cancel() {}

  static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
};

}  // namespace velamira
