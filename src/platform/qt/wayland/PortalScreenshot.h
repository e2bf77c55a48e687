#pragma once
// One screenshot of the whole desktop through the desktop portal
// (org.freedesktop.portal.Screenshot, not interactive) on the session bus:
// how a program sees the screen in a Wayland session, where the X server it
// talks to only knows its own windows.
//
// The reply comes as a Response signal on a request object whose path the
// handle token makes known in advance; it is subscribed to before the call,
// so a quick reply cannot be missed. The portal writes the picture to a file
// and names it in the reply; that file, and no other, is removed once read.

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>

namespace velamira {

class TPortalScreenshot : public QObject {
  Q_OBJECT

 public:
  // `timeout` covers the user's answer to a permission question that the
  // desktop may ask the first time.
  explicit TPortalScreenshot(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The screen as the desktop shows it now, in the format its file decodes
  // to. Raises EScreenCopyFailed, with a reason for the user, when the
  // portal is missing, refuses, fails or does not answer in time, or its
  // picture cannot be read. Serves events (other than user input) while it waits.
  QImage Take();

 private Q_SLOTS:
  void OnResponse(uint response, const QVariantMap& results);

 private:
  std::chrono::milliseconds timeout_;
  bool answered_ = false;
  uint response_ = 0;
  QVariantMap results_;
};

// The file of a portal reply's "uri", when it is a local file that we may
// remove: a plain file (not a link) owned by this user. Empty otherwise.
QString PortalFileToRemove(const QString& uri);

// The Spanish reason for a portal error, by the D-Bus error name and the
// desktop (XDG_CURRENT_DESKTOP).
QString PortalErrorReason(const QString& errorName, const QString& desktop);

}  // namespace velamira
