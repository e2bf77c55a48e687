#pragma once
// Requests the user waits for with the program's events served (the update
// check): while one runs, the busy pointer shows it, and Escape pressed in
// any of the program's windows, or a window closed, abandons it. Only the
// request itself: the answer's message box gets the usual pointer.

#include <QObject>

#include "platform/Http.h"

namespace velamira {

class TBusyHttpClient final : public QObject, public IHttpClient {
 public:
  // `inner` must keep serving events while it waits, or nothing reaches us.
  explicit TBusyHttpClient(IHttpClient& inner) : inner_(inner) {}
  TBusyHttpClient(const TBusyHttpClient&) = delete;
  TBusyHttpClient& operator=(const TBusyHttpClient&) = delete;

  std::string Post(const THttpPost& request) override;
  THttpReply Exchange(const THttpPost& request) override;
  void Cancel() override { inner_.Cancel(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TBusy;
  IHttpClient& inner_;
};

}  // namespace velamira
