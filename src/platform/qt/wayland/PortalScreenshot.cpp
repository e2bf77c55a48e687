/*
 * Makes the portal's asynchronous screenshot look like one blocking call. Take sends the request
 * and runs a nested event loop until an answer, a call error or the deadline ends it; OnResponse
 * only records the answer in members, which Take judges once the loop is over. A failure found on
 * the way is thrown through Fail with a technical detail and a Spanish reason. PortalFileToRemove
 * decides whether the delivered file is used at all: one it rejects is neither read nor removed.
 */
#include "platform/qt/wayland/PortalScreenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "platform/Ports.h"
#include "platform/qt/wayland/ScreenshotFile.h"
#include "platform/qt/wayland/PortalRequest.h"

namespace velamira {

namespace {

constexpr char kInterface[] = "org.freedesktop.portal.Screenshot";

QString Desktop() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); }

// The detail goes into the exception's technical text, the reason to the user. Since it never
// returns, the checks in Take need no else branch and can rely on everything tested before them.
[[noreturn]] void Fail(const QString& detail, const QString& reason) {
  throw EScreenCopyFailed(("Portal screenshot: " + detail).toStdString(), reason.toStdString());
}

// The portal answers "other" alike when it failed and when the user once
// answered "Deny" to the desktop's question, which it remembers; only the
// permission store tells the two apart. Programs outside a sandbox are
// stored under the empty application name.
bool ScreenshotsDenied(QDBusConnection& bus) {
  QDBusMessage query = QDBusMessage::createMethodCall(
      "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
      "org.freedesktop.impl.portal.PermissionStore", "GetPermission");
  query << QStringLiteral("screenshot") << QStringLiteral("screenshot") << QString();
  // Blocks for up to two seconds. An error, a late reply or an empty one counts as "not denied",
  // so the user then gets the general reason instead of a wrong one.
  const QDBusMessage reply = bus.call(query, QDBus::Block, 2000);
  // Only a list of exactly one "no" counts: {"no"} gives true, {"yes"} or an empty list gives
  // false.
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().constFirst().toStringList() == QStringList{"no"};
}

}  // namespace

// Names are compared exactly. Whatever matches no group gets the general text at the end,
// including the empty name that Take passes when the failure was not a D-Bus call error.
QString PortalErrorReason(const QString& errorName, const QString& desktop) {
  const bool wlroots = WlrootsDesktop(desktop);
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return "en esta sesión no funciona el portal de escritorio (xdg-desktop-portal), que hace las capturas "
           "de pantalla en Wayland";
  }
  if (errorName == "org.freedesktop.DBus.Error.UnknownMethod" ||
      errorName == "org.freedesktop.DBus.Error.UnknownInterface" ||
      errorName == "org.freedesktop.DBus.Error.UnknownObject") {
    return wlroots ? "el portal de escritorio no ofrece capturas de pantalla: falta su parte para este escritorio "
                     "(xdg-desktop-portal-wlr, que necesita PipeWire en marcha)"
                   : "el portal de escritorio no ofrece capturas de pantalla: falta su parte para este escritorio "
                     "(por ejemplo xdg-desktop-portal-gnome o xdg-desktop-portal-kde)";
  }
  return wlroots ? "el portal de capturas del escritorio falló (revisa que xdg-desktop-portal-wlr y PipeWire "
                   "estén en marcha)"
                 : "el portal de capturas del escritorio falló";
}

QString PortalFileToRemove(const QString& uri) {
  const QUrl url(uri);
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link is seen as a link and fails the
  // regular-file test below, whatever it points to. A missing file ends here too.
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return {};
  return path;
}

TPortalScreenshot::TPortalScreenshot(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// Runs inside the event loop of Take, which reads these members after the loop has ended.
void TPortalScreenshot::OnResponse(uint response, const QVariantMap& results) {
  answered_ = true;
  response_ = response;
  results_ = results;
}

QImage TPortalScreenshot::Take() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Fail("no session bus", "no hay bus de sesión (D-Bus), por el que se piden las capturas al escritorio");
  }
  // The object is used for many pictures, so the last answer must be forgotten first. The response
  // code may stay: it is read only once answered_ is true again.
  answered_ = false;
  results_.clear();
  TPortalRequest request(bus, NewPortalToken());
  if (!request.Subscribed()) Fail("cannot subscribe to the response", PortalErrorReason("", Desktop()));
  QObject::connect(&request, &TPortalRequest::Answered, this, &TPortalScreenshot::OnResponse);
  const QString token = request.Token();

  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kInterface, "Screenshot");
  call << QString() << QVariantMap{{"interactive", false}, {"modal", false}, {"handle_token", token}};
  QDBusPendingCall pending = bus.asyncCall(call, static_cast<int>(timeout_.count()));

  QEventLoop wait;
  QDBusPendingCallWatcher watcher(pending);
  QString callError;
  // Only an error ends the wait here. A successful return merely says that the portal accepted the
  // request; the picture's address comes later, with Answered.
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &wait, [&] {
    if (pending.isError()) {
      callError = pending.error().name();
      wait.quit();
    }
  });
  // The answer ends the wait as it comes (connected after OnResponse, so
  // it is recorded first).
  QObject::connect(&request, &TPortalRequest::Answered, &wait, &QEventLoop::quit);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
  deadline.start(timeout_);
  // A quit() that comes before exec() has no effect, so an answer already recorded must skip the
  // loop or it would wait for the deadline.
  if (!answered_) wait.exec(QEventLoop::ExcludeUserInputEvents);

  // Tested before the missing answer, because a failed call has no answer either and its error
  // name gives the more precise reason.
  if (!callError.isEmpty()) Fail("call failed: " + callError, PortalErrorReason(callError, Desktop()));
  if (!answered_) {
    Fail("no answer",
         QStringLiteral("el portal de capturas del escritorio no respondió en %1 segundos").arg(timeout_.count() / 1000));
  }
  // Code 1 is the user's refusal and 0 is success. The permission store is asked only for code 2,
  // so other outcomes do not pay for that second call.
  if (response_ == 1) Fail("refused", "el escritorio no dio permiso para capturar la pantalla");
  if (response_ == 2 && ScreenshotsDenied(bus)) {
    Fail("denied before",
         "el escritorio no da permiso para capturar la pantalla (alguna vez se respondió «Denegar» a su "
         "pregunta, y lo recuerda)");
  }
  if (response_ != 0) Fail(QStringLiteral("response %1").arg(response_), PortalErrorReason("", Desktop()));

  const QString uri = results_.value("uri").toString();
  const QString file = PortalFileToRemove(uri);
  if (file.isEmpty()) Fail("unusable picture " + uri, "el portal entregó una imagen que no se puede leer");
  const QImage picture = ReadScreenshotFile(file);
  // Removed before the picture is checked, so a file that could not be decoded does not stay
  // behind either.
  QFile::remove(file);
  if (picture.isNull()) Fail("unreadable picture " + uri, "el portal entregó una imagen que no se puede leer");
  // As decoded: only the parts that are used are converted.
  return picture;
}

}  // namespace velamira
