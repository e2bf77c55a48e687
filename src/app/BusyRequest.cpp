/*
 * Wraps another HTTP client: a scoped guard spans each forwarded request, filtering the whole
 * application's events so that Escape or a closing window cancels the inner client.
 */
#include "app/BusyRequest.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace velamira {

class TBusyHttpClient::TBusy {
 public:
  explicit TBusy(QObject& filter) : filter_(filter) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    qApp->installEventFilter(&filter_);
  }
  // Also runs when the inner call throws, so neither filter nor cursor outlasts the request.
  ~TBusy() {
    qApp->removeEventFilter(&filter_);
    QApplication::restoreOverrideCursor();
  }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  QObject& filter_;
};

std::string TBusyHttpClient::Post(const THttpPost& request) {
  const TBusy busy(*this);
  return inner_.Post(request);
}

THttpReply TBusyHttpClient::Exchange(const THttpPost& request) {
  const TBusy busy(*this);
  return inner_.Exchange(request);
}

bool TBusyHttpClient::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    inner_.Cancel();
    // Consumed, so the focused window never sees this Escape.
    return true;
  }
  // Not consumed: the window still gets its close event. Closing a child widget cancels nothing.
  if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
    inner_.Cancel();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velamira
