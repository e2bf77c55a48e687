#include "platform/qt/services/QtSettingsStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <algorithm>

#include "platform/Errors.h"
#include "platform/SettingsNames.h"

namespace velamira {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Whole numbers only: no fraction, no trailing text, within 32 bits.
bool ToInteger(const QVariant& value, int& out) {
  if (value.typeId() == QMetaType::Int) {
    out = value.toInt();
    return true;
  }
  if (value.typeId() != QMetaType::QString) return false;
  bool ok = false;
  out = value.toString().trimmed().toInt(&ok, 10);
  return ok;
}

class TQtSettingsKey final : public ISettingsKey {
 public:
  explicit TQtSettingsKey(const QString& path) : settings_(path, QSettings::IniFormat) {}

  int ReadInteger(const std::string& name) override {
    const QVariant value = settings_.value(q(name));
    int result = 0;
    if (!value.isValid()) throw ERegistryException("The settings value \"" + name + "\" is missing");
    if (!ToInteger(value, result)) throw ERegistryException("The settings value \"" + name + "\" is not a whole number");
    return result;
  }

  bool ReadBool(const std::string& name) override { return ReadInteger(name) != 0; }

  std::string ReadString(const std::string& name) override {
    const QVariant value = settings_.value(q(name));
    if (!value.isValid()) return "";
    if (value.typeId() != QMetaType::QString) throw ERegistryException("The settings value \"" + name + "\" is not text");
    return value.toString().toStdString();
  }

  void WriteInteger(const std::string& name, int value) override { settings_.setValue(q(name), value); }
  void WriteBool(const std::string& name, bool value) override { settings_.setValue(q(name), value ? 1 : 0); }
  void WriteString(const std::string& name, const std::string& value) override {
    settings_.setValue(q(name), q(value));
  }

  void Close() override {
    for (const QString& name : settings_.allKeys()) {
      const std::string text = name.toStdString();
      if (std::find(kSettingNames.begin(), kSettingNames.end(), text) == kSettingNames.end()) settings_.remove(name);
    }
    settings_.sync();
    // A format error only says the old file was damaged; the new values
    // replaced it. Only an access error means they were not stored.
    if (settings_.status() == QSettings::AccessError) {
      throw ERegistryException("The settings could not be written to " + settings_.fileName().toStdString());
    }
  }

  bool Unreadable() const { return settings_.status() == QSettings::AccessError; }

 private:
  QSettings settings_;
};

class TQtIniSection final : public IIniSection {
 public:
  explicit TQtIniSection(const QString& path) : settings_(path, QSettings::IniFormat) {}

  int ReadInteger(const std::string& name, int fallback) override {
    int result = 0;
    return ToInteger(settings_.value(q(name)), result) ? result : fallback;
  }

  std::string ReadString(const std::string& name, const std::string& fallback) override {
    const QVariant value = settings_.value(q(name));
    // A plain comma splits an INI value into a list; the text meant the commas.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(", ").toStdString();
    if (value.typeId() != QMetaType::QString) return fallback;
    return value.toString().toStdString();
  }

 private:
  QSettings settings_;
};

}  // namespace

TSettingsFile InspectSettingsFile(const QString& path, qint64 maxBytes) {
  QString at = path;
  // A few links deep at most; the kernel gives up on a loop the same way.
  for (int links = 0; links < 16; ++links) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(at);
    // Nothing there, or a folder on the way that cannot be read or is a
    // file: QSettings tries, and a failed save is told as any other.
    if (::lstat(native.constData(), &info) != 0) return {TSettingsFile::TKind::Missing, at};
    if (S_ISLNK(info.st_mode)) {
      // Followed one step at a time, so that a link to nothing still says
      // where the file is to be made.
      std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096), '\0');
      const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
      if (length <= 0) return {TSettingsFile::TKind::Unusable, path};
      target.resize(static_cast<std::size_t>(length));
      at = QDir::cleanPath(QFileInfo(at).absoluteDir().filePath(QFile::decodeName(target.c_str())));
      continue;
    }
    if (!S_ISREG(info.st_mode)) return {TSettingsFile::TKind::Unusable, path};
    if (info.st_size > maxBytes) return {TSettingsFile::TKind::TooLarge, at};
    return {TSettingsFile::TKind::Plain, at};
  }
  return {TSettingsFile::TKind::Unusable, path};
}

// Where QSettings keeps the user's file for the organisation and program,
// worked out without a QSettings object, which would read it at once.
TQtSettingsStore::TQtSettingsStore()
    : TQtSettingsStore(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       "/Tessaluna/Velamira.conf") {}

TQtSettingsStore::TQtSettingsStore(QString path) : path_(std::move(path)) {
  const TSettingsFile file = InspectSettingsFile(path_, kMaxBytes);
  const std::string shown = path_.toStdString();
  if (file.kind == TSettingsFile::TKind::Unusable) {
    trouble_ = "Velamira no puede leer ni guardar sus preferencias en \"" + shown +
               "\", porque ahí no hay un archivo corriente. Empieza con los valores de siempre y no recordará los "
               "cambios; para que los recuerde, quita o renombra lo que hay en ese lugar.";
  } else if (file.kind == TSettingsFile::TKind::TooLarge) {
    // Never parsed: a file that size is not ours any more, and reading it
    // whole would freeze the start. Kept aside, in case it matters to
    // someone.
    const QString aside = file.path + QString::fromUtf8(".dañado");
    QFile::remove(aside);
    if (QFile::rename(file.path, aside)) {
      trouble_ = "Tus preferencias de Velamira estaban dañadas (\"" + file.path.toStdString() +
                 "\" era demasiado grande) y se dejaron aparte en \"" + aside.toStdString() +
                 "\". Velamira empieza con los valores de siempre.";
    } else {
      trouble_ = "Tus preferencias de Velamira están dañadas (\"" + file.path.toStdString() +
                 "\" es demasiado grande) y no se pudieron dejar aparte. Velamira empieza con los valores de "
                 "siempre y no recordará los cambios.";
    }
  }
}

QString TQtSettingsStore::Usable() const {
  const TSettingsFile file = InspectSettingsFile(path_, kMaxBytes);
  switch (file.kind) {
    case TSettingsFile::TKind::Missing:
    case TSettingsFile::TKind::Plain:
      return file.path;
    case TSettingsFile::TKind::TooLarge:
    case TSettingsFile::TKind::Unusable:
      break;
  }
  return QString();
}

bool TQtSettingsStore::KeyExists() {
  return InspectSettingsFile(path_, kMaxBytes).kind == TSettingsFile::TKind::Plain;
}

std::unique_ptr<ISettingsKey> TQtSettingsStore::OpenKey() {
  const QString usable = Usable();
  if (usable.isEmpty()) return nullptr;
  auto key = std::make_unique<TQtSettingsKey>(usable);
  if (key->Unreadable()) return nullptr;
  return key;
}

std::unique_ptr<IIniSection> TQtSettingsStore::OpenIni(const std::string& path) {
  return std::make_unique<TQtIniSection>(q(path));
}

}  // namespace velamira
