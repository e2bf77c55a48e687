#include "platform/qt/services/BackgroundHttpClient.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

namespace velamira {

std::string TBackgroundHttpClient::Post(const THttpPost& request) {
  return Run(request, [this](const THttpPost& own) { return inner_.Post(own); });
}

THttpReply TBackgroundHttpClient::Exchange(const THttpPost& request) {
  return Run(request, [this](const THttpPost& own) { return inner_.Exchange(own); });
}

template <typename TSend>
auto TBackgroundHttpClient::Run(const THttpPost& request, const TSend& send) -> decltype(send(request)) {
  std::atomic<bool> cancel{false};
  THttpPost own = request;
  own.cancel = &cancel;

  std::atomic<bool>* const outer = waitingFor_;
  waitingFor_ = &cancel;
  struct TRestore {
    std::atomic<bool>*& slot;
    std::atomic<bool>* value;
    ~TRestore() { slot = value; }
  } restore{waitingFor_, outer};

  QEventLoop loop;
  decltype(send(request)) reply{};
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      reply = send(own);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    // Queued to the loop's thread; if the loop has not started yet, the
    // call waits there and ends it at once.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop ends early only when the program is quitting: nobody waits for
  // the answer any more.
  if (!done) cancel = true;
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return reply;
}

void TBackgroundHttpClient::Cancel() {
  if (waitingFor_ != nullptr) *waitingFor_ = true;
}

}  // namespace velamira
