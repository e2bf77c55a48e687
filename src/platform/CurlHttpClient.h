#pragma once
// IHttpClient on libcurl. Every Post uses a handle of its own and keeps no
// state between calls, so one client may serve several threads.

#include <string>

#include "platform/Http.h"

namespace velamira {

class TCurlHttpClient final : public IHttpClient {
 public:
  // Sends the caller's headers in their order and nothing of libcurl's own;
  // no proxy, no cookies, no redirects, http and https only. Raises
  // EHttpError for every failure listed at EHttpError.
  std::string Post(const THttpPost& request) override;
  // As Post, with the reply's status and head.
  THttpReply Exchange(const THttpPost& request) override;
};

}  // namespace velamira
