#pragma once
// What every call to the desktop portal (org.freedesktop.portal.Desktop) that
// answers later has in common: the answer comes as a Response signal on a
// request object whose path the caller's handle token makes known in
// advance. A TPortalRequest subscribes to that signal when it is made, so it
// must be made before the call: a quick answer cannot be missed then.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace velamira {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// Whether XDG_CURRENT_DESKTOP's value `desktop` names a wlroots compositor,
// whose portal backend (xdg-desktop-portal-wlr) a message then names.
bool WlrootsDesktop(const QString& desktop);

// A token for a handle or session, unique in this process and a valid
// object path element.
QString NewPortalToken();

// A token of the user and program alone, the same at every run: a desktop
// that keys what it keeps by the session token (Plasma 5.27's shortcuts)
// then keeps one entry, with the user's own choices, instead of one per run.
// Letters, digits and underscores only.
QString UserPortalToken(const QString& program);

// The path the portal gives the request or session of `token` made over `bus`:
// the connection's unique name without its colon and with dots as
// underscores, then the token.
QString PortalRequestPath(const QDBusConnection& bus, const QString& token);
QString PortalSessionPath(const QDBusConnection& bus, const QString& token);

class TPortalRequest : public QObject {
  Q_OBJECT

 public:
  // Subscribes to the answer of the request `token`; the subscription ends
  // with the object.
  TPortalRequest(QDBusConnection bus, QString token, QObject* parent = nullptr);
  ~TPortalRequest() override;
  TPortalRequest(const TPortalRequest&) = delete;
  TPortalRequest& operator=(const TPortalRequest&) = delete;

  // False when the bus would not take the subscription.
  bool Subscribed() const { return subscribed_; }
  const QString& Token() const { return token_; }
  const QString& Path() const { return path_; }

 Q_SIGNALS:
  // 0: done, 1: the user refused, 2: another end.
  void Answered(uint response, const QVariantMap& results);

 private Q_SLOTS:
  void OnResponse(uint response, const QVariantMap& results);

 private:
  QDBusConnection bus_;
  QString token_;
  QString path_;
  bool subscribed_ = false;
};

}  // namespace velamira
