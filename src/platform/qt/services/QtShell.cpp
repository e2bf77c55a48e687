/*
 * Tells local paths from web and mail addresses by the first character and the scheme, and
 * silently drops whatever fits neither.
 */
#include "platform/qt/services/QtShell.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace velamira {

void TQtShell::Open(const std::string& target) {
  const QString text = QString::fromStdString(target);
  if (text.startsWith(QLatin1Char('/'))) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(text));
    return;
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    // Asked of web addresses only, since a mailto address has no host.
    if (url.host().isEmpty()) return;
  } else if (scheme != QLatin1String("mailto")) {
    return;
  }
  QDesktopServices::openUrl(url);
}

}  // namespace velamira
