/*
 * Works out the object path of a portal request or session from the bus connection and a token,
 * and relays the portal's Response signal from a request path as a Qt signal. The caller passes
 * the same token in its portal call, so the path listened on and the one the portal uses agree.
 * The tokens therefore have to be valid path elements.
 */
#include "platform/qt/wayland/PortalRequest.h"

#include <unistd.h>

#include <atomic>

namespace velamira {

namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

// A unique name such as ":1.42" becomes "1_42".
QString SenderElement(const QDBusConnection& bus) { return bus.baseService().mid(1).replace('.', '_'); }

}  // namespace

bool WlrootsDesktop(const QString& desktop) {
  return desktop.contains("sway", Qt::CaseInsensitive) || desktop.contains("wlroots", Qt::CaseInsensitive) ||
         desktop.contains("Hyprland", Qt::CaseInsensitive);
}

QString NewPortalToken() {
  static std::atomic<unsigned> serial{0};
  // The process id separates running programs and the atomic counter separates threads: process
  // 4321 gets "velamira4321_1" first.
  return QStringLiteral("velamira%1_%2").arg(::getpid()).arg(++serial);
}

QString UserPortalToken(const QString& program) {
  QString token;
  for (const QChar c : program) {
    // ASCII ranges only, since an object path element admits no accented letters; "Mi App" for
    // user 1000 gives "Mi_App_1000".
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    token += plain ? c : QChar(u'_');
  }
  if (token.isEmpty()) token = QStringLiteral("programa");
  return token + QStringLiteral("_%1").arg(::getuid());
}

QString PortalRequestPath(const QDBusConnection& bus, const QString& token) {
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(SenderElement(bus), token);
}

QString PortalSessionPath(const QDBusConnection& bus, const QString& token) {
  return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(SenderElement(bus), token);
}

// The path is built from the members, as the parameters are already moved from; bus_ and token_
// must stay declared before path_.
TPortalRequest::TPortalRequest(QDBusConnection bus, QString token, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), token_(std::move(token)), path_(PortalRequestPath(bus_, token_)) {
  // The sender is the portal's name: the bus hands us its signals only, so
  // no other program can answer in its place.
  subscribed_ = bus_.connect(kPortalService, path_, kRequestInterface, "Response", this,
                             SLOT(OnResponse(uint, QVariantMap)));
}

TPortalRequest::~TPortalRequest() {
  if (subscribed_) {
    bus_.disconnect(kPortalService, path_, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
  }
}

// Receivers run inside this object's own signal, so they must release it with deleteLater, not
// delete it.
void TPortalRequest::OnResponse(uint response, const QVariantMap& results) { Q_EMIT Answered(response, results); }

}  // namespace velamira
