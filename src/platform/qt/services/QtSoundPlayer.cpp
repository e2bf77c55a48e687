/*
 * Plays one sound that loads in the background: the constructor starts the load, and a play asked
 * for too early is remembered in `pending_` and carried out once the status turns Ready.
 */
#include "platform/qt/services/QtSoundPlayer.h"

#include <QFile>
#include <QSoundEffect>
#include <QString>
#include <QUrl>

namespace velamira {

namespace {

QUrl UrlOf(const QString& source) {
  if (source.startsWith(QLatin1String(":/"))) return QUrl(QLatin1String("qrc") + source);
  return QUrl::fromLocalFile(source);
}

}  // namespace

TQtSoundPlayer::TQtSoundPlayer(const std::string& source) {
  const QString path = QString::fromStdString(source);
  // QFile knows resource paths too. A missing sound is settled here: Qt 6.4
  // does not always report an error for one.
  if (!QFile::exists(path)) return;
  effect_ = std::make_unique<QSoundEffect>();
  // Connected ahead of setSource, so that no change of status is missed. The effect is also the
  // context object, so the connection ends with it.
  QObject::connect(effect_.get(), &QSoundEffect::statusChanged, effect_.get(), [this] {
    if (effect_->status() == QSoundEffect::Ready && pending_) {
      pending_ = false;
      effect_->play();
    } else if (effect_->status() == QSoundEffect::Error) {
      pending_ = false;
    }
  });
  effect_->setSource(UrlOf(path));
}

TQtSoundPlayer::~TQtSoundPlayer() = default;

void TQtSoundPlayer::PlayCamera() {
  if (!effect_) return;
  switch (effect_->status()) {
    case QSoundEffect::Ready:
      effect_->play();
      break;
    case QSoundEffect::Null:
    case QSoundEffect::Loading:
      // A flag, not a count: three requests during the load give one play.
      pending_ = true;
      break;
    case QSoundEffect::Error:
      break;
  }
}

bool TQtSoundPlayer::Loaded() const { return effect_ && effect_->status() == QSoundEffect::Ready; }

bool TQtSoundPlayer::Failed() const { return !effect_ || effect_->status() == QSoundEffect::Error; }

}  // namespace velamira
