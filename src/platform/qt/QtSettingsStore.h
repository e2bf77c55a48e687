#pragma once
// The settings key as a QSettings file: ~/.config/Tessaluna/Velamira.conf
// (XDG_CONFIG_HOME honoured). Every value is text in that file, so "of the
// integer type" means "text that is a whole number"; lists and binary values
// are of neither kind.

#include <QString>

#include "platform/Ports.h"

namespace velamira {

class TQtSettingsStore final : public ISettingsStore {
 public:
  // The user's own settings file for organisation "Tessaluna", application
  // "Velamira".
  TQtSettingsStore();
  // A given settings file (tests).
  explicit TQtSettingsStore(QString path);

  const QString& Path() const { return path_; }

  bool KeyExists() override;
  std::unique_ptr<ISettingsKey> OpenKey() override;
  std::unique_ptr<IIniSection> OpenIni(const std::string& path) override;

 private:
  QString path_;
};

}  // namespace velamira
