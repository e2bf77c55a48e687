/*
 * Reads and writes the settings through QSettings in INI format, and reads sections of other INI
 * files. The two readers share ToInteger but differ on bad input: the settings key throws, while
 * the INI section returns the caller's fallback. Written values go into QSettings first, and
 * Close() is the step that stores them and reports a failure.
 */
#include "platform/qt/QtSettingsStore.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "platform/Errors.h"

namespace velamira {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Whole numbers only: no fraction, no trailing text, within 32 bits.
bool ToInteger(const QVariant& value, int& out) {
  // A number set in this process can still be held as an int; one parsed from the file arrives as
  // text and takes the path below.
  if (value.typeId() == QMetaType::Int) {
    out = value.toInt();
    return true;
  }
  if (value.typeId() != QMetaType::QString) return false;
  bool ok = false;
  // " 12 " gives 12, while "12.5", "12px" and "3000000000" fail, the last because it exceeds 32
  // bits.
  out = value.toString().trimmed().toInt(&ok, 10);
  return ok;
}

class TQtSettingsKey final : public ISettingsKey {
 public:
  explicit TQtSettingsKey(const QString& path) : settings_(path, QSettings::IniFormat) {}

  int ReadInteger(const std::string& name) override {
    const QVariant value = settings_.value(q(name));
    int result = 0;
    // Tested before the conversion, which would also refuse a missing value but with the wrong
    // message.
    if (!value.isValid()) throw ERegistryException("The settings value \"" + name + "\" is missing");
    if (!ToInteger(value, result)) throw ERegistryException("The settings value \"" + name + "\" is not a whole number");
    return result;
  }

  bool ReadBool(const std::string& name) override { return ReadInteger(name) != 0; }

  std::string ReadString(const std::string& name) override {
    const QVariant value = settings_.value(q(name));
    // Missing text reads as empty, unlike a missing number, which throws.
    if (!value.isValid()) return "";
    if (value.typeId() != QMetaType::QString) throw ERegistryException("The settings value \"" + name + "\" is not text");
    return value.toString().toStdString();
  }

  void WriteInteger(const std::string& name, int value) override { settings_.setValue(q(name), value); }
  // Stored as 0 or 1 because ReadBool goes through ReadInteger, which would refuse the word
  // "true".
  void WriteBool(const std::string& name, bool value) override { settings_.setValue(q(name), value ? 1 : 0); }
  void WriteString(const std::string& name, const std::string& value) override {
    settings_.setValue(q(name), q(value));
  }

  void Close() override {
    // Forces the write now, so that the status checked next tells how it went.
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
    // A missing value has no text type either, so it also ends in the fallback. For the list
    // above, "a,b" comes back as "a, b".
    if (value.typeId() != QMetaType::QString) return fallback;
    return value.toString().toStdString();
  }

 private:
  QSettings settings_;
};

}  // namespace

// The temporary QSettings serves only to learn where the user's file lives; later calls open that
// path themselves.
TQtSettingsStore::TQtSettingsStore()
    : path_(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tessaluna", "Velamira").fileName()) {}

TQtSettingsStore::TQtSettingsStore(QString path) : path_(std::move(path)) {}

bool TQtSettingsStore::KeyExists() { return QFileInfo::exists(path_); }

std::unique_ptr<ISettingsKey> TQtSettingsStore::OpenKey() {
  auto key = std::make_unique<TQtSettingsKey>(path_);
  // An access error already present on opening becomes null, which callers must test for before
  // using the key.
  if (key->Unreadable()) return nullptr;
  return key;
}

std::unique_ptr<IIniSection> TQtSettingsStore::OpenIni(const std::string& path) {
  return std::make_unique<TQtIniSection>(q(path));
}

}  // namespace velamira
