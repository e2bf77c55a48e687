// The reference for capture times in a Wayland session: one bare,
// non-interactive screenshot request to the desktop portal, the way any
// program would make it, and nothing else (the picture is neither read nor
// cropped). Exits 0 once the portal has answered with a file, which it then
// removes so that the next request starts alike; 1 on any other answer.
//
//   bench-portal-request

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <cstdio>

namespace {

class TRequest : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void OnResponse(uint response, const QVariantMap& results) {
    const QUrl uri(results.value("uri").toString());
    if (response == 0 && uri.isLocalFile() && QFile::remove(uri.toLocalFile())) {
      QCoreApplication::exit(0);
      return;
    }
    std::fprintf(stderr, "bench-portal-request: response %u, uri '%s'\n", response,
                 qPrintable(uri.toString()));
    QCoreApplication::exit(1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "bench-portal-request: no session bus\n");
    return 1;
  }
  const QString token = QStringLiteral("bench%1").arg(::getpid());
  const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                           .arg(bus.baseService().mid(1).replace('.', '_'), token);
  TRequest request;
  bus.connect("org.freedesktop.portal.Desktop", path, "org.freedesktop.portal.Request", "Response", &request,
              SLOT(OnResponse(uint, QVariantMap)));
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Screenshot", "Screenshot");
  call << QString() << QVariantMap{{"interactive", false}, {"handle_token", token}};
  const QDBusMessage reply = bus.call(call);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    std::fprintf(stderr, "bench-portal-request: %s\n", qPrintable(reply.errorMessage()));
    return 1;
  }
  QTimer::singleShot(30000, [] {
    std::fprintf(stderr, "bench-portal-request: no answer in 30 s\n");
    QCoreApplication::exit(1);
  });
  return app.exec();
}

#include "portal_request.moc"
