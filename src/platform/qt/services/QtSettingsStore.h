#pragma once
// The settings key as a QSettings file: ~/.config/Tessaluna/Velamira.conf
// (XDG_CONFIG_HOME honoured). Every value is text in that file, so "of the
// integer type" means "text that is a whole number"; lists and binary values
// are of neither kind.
//
// Only a plain file is read or written there, or the plain file a symbolic
// link leads to (the link stays). Anything else (a folder, a FIFO, a socket,
// a device, a link to one of them or a loop of links) is never opened, since
// opening it could block or replace it: the program then runs on its
// defaults and keeps nothing. A file larger than any the program writes is
// damaged: it is set aside whole and the program starts afresh.

#include <QString>
#include <string>

#include "platform/Ports.h"

namespace velamira {

// What lies at a settings path, links followed.
struct TSettingsFile {
  enum class TKind {
    Missing,   // nothing yet: the file is made at `path`
    Plain,     // a plain file at `path`, of a sane size
    TooLarge,  // a plain file at `path`, larger than any settings
    Unusable,  // something else, or a link that leads nowhere we can tell
  };
  TKind kind;
  // Where the file is or is to be made: the last link's target.
  QString path;
};
TSettingsFile InspectSettingsFile(const QString& path, qint64 maxBytes);

class TQtSettingsStore final : public ISettingsStore {
 public:
  // The user's own settings file for organisation "Tessaluna", application
  // "Velamira".
  TQtSettingsStore();
  // A given settings file (tests).
  explicit TQtSettingsStore(QString path);

  const QString& Path() const { return path_; }

  // Why the settings cannot be read or kept, or what became of a damaged
  // file, in Spanish, for the user at start; empty when all is well.
  std::string Trouble() const override { return trouble_; }

  // The largest settings file that is read: the program's own are a few
  // hundred bytes.
  static constexpr qint64 kMaxBytes = 64 * 1024;

  bool KeyExists() override;
  std::unique_ptr<ISettingsKey> OpenKey() override;
  std::unique_ptr<IIniSection> OpenIni(const std::string& path) override;

 private:
  // Where the file is read and written (the link's target), or empty when
  // it must not be.
  QString Usable() const;

  QString path_;
  std::string trouble_;
};

}  // namespace velamira
