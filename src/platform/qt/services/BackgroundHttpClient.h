#pragma once
// Runs each request of another client on a thread of its own while the
// calling thread keeps serving its events, so windows repaint and a cancel
// can arrive while a slow or hostile server takes its time.

#include <atomic>
#include <string>

#include "platform/Http.h"

namespace velamira {

class TBackgroundHttpClient final : public IHttpClient {
 public:
  explicit TBackgroundHttpClient(IHttpClient& inner) : inner_(inner) {}
  TBackgroundHttpClient(const TBackgroundHttpClient&) = delete;
  TBackgroundHttpClient& operator=(const TBackgroundHttpClient&) = delete;

  // Returns when the request has ended, having served the thread's events
  // meanwhile. If the program is told to quit while it waits, the request
  // is abandoned.
  std::string Post(const THttpPost& request) override;
  THttpReply Exchange(const THttpPost& request) override;
  // Abandons the request being waited for, if any (the innermost one, when
  // an event handler started another meanwhile).
  void Cancel() override;

 private:
  // Runs `send` on a worker thread and serves events until it returns.
  template <typename TSend>
  auto Run(const THttpPost& request, const TSend& send) -> decltype(send(request));

  IHttpClient& inner_;
  std::atomic<bool>* waitingFor_ = nullptr;
};

}  // namespace velamira
