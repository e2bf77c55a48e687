#pragma once
// One keyboard shortcut bound by the desktop for the whole session, through
// the desktop portal (org.freedesktop.portal.GlobalShortcuts): how a program
// running through Xwayland hears a key pressed in a Wayland window.
//
// The portal daemon offers the interface only where a backend of the desktop
// implements it (KDE Plasma 5.27 and later); elsewhere reading its version
// fails, and the shortcut is Unavailable. Otherwise a session is made under
// one token per user, with the shortcut among its options: Plasma 5.27 binds
// it there (its BindShortcuts binds nothing and opens System Settings
// instead) and lists it in its answer. Only a desktop that does not list it
// is asked through BindShortcuts, which may show the user a window to
// confirm or change it; what came of that is kept in the settings, and a
// desktop that bound nothing then is not asked that way again. Then its
// Activated signals, for our session and shortcut only.
// Nothing here waits: every step answers through the event loop, each with a
// deadline. A refusal or a failure ends the attempt for the run; the session
// is closed when the object goes.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Ports.h"
#include "platform/ShortcutRecord.h"

namespace velamira {

class TPortalRequest;

// One element of the portal's a(sa{sv}) shortcut lists.
struct TPortalShortcutEntry {
  QString id;
  QVariantMap properties;
};
using TPortalShortcutEntries = QList<TPortalShortcutEntry>;
QDBusArgument& operator<<(QDBusArgument& argument, const TPortalShortcutEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, TPortalShortcutEntry& entry);
// Makes the list known to QtDBus; done by the client, needed by other readers.
void RegisterPortalShortcutTypes();

class TPortalGlobalShortcut final : public QObject, public IDesktopShortcut {
  Q_OBJECT

 public:
  struct TShortcut {
    QString id;           // how the portal names it to us
    QString description;  // what the desktop shows the user
    QString trigger;      // the keys we would like, as the portal writes them
  };
  struct TTimeouts {
    // Each call, and the check whether the portal offers shortcuts at all (the
    // portal may first have to be started by the bus).
    std::chrono::milliseconds call{std::chrono::seconds(15)};
    // The session's answer: no person is involved (Plasma 5.27 binds the
    // shortcut there without asking).
    std::chrono::milliseconds session{std::chrono::seconds(30)};
    // The bind's answer, which may wait for the user.
    std::chrono::milliseconds bind{std::chrono::minutes(3)};
  };

  // `memory` keeps what came of a BindShortcuts across runs (null: nothing
  // is kept, and every run may ask). The session token comes from the
  // application's name and the user.
  TPortalGlobalShortcut(QDBusConnection bus, TShortcut shortcut, ISettingsStore* memory, TTimeouts timeouts);
  TPortalGlobalShortcut(QDBusConnection bus, TShortcut shortcut, ISettingsStore* memory)
      : TPortalGlobalShortcut(std::move(bus), std::move(shortcut), memory, TTimeouts{}) {}
  ~TPortalGlobalShortcut() override;
  TPortalGlobalShortcut(const TPortalGlobalShortcut&) = delete;
  TPortalGlobalShortcut& operator=(const TPortalGlobalShortcut&) = delete;

  void Start(std::uint64_t parentWindow, std::function<void(TState)> onState,
             std::function<void()> onPressed) override;
  TState State() const override { return state_; }
  std::string Reason() const override { return reason_.toStdString(); }
  std::string Trigger() const override { return trigger_.toStdString(); }
  void AddShortcut(const std::string& id, const std::string& description, const std::string& trigger,
                   std::function<void()> onPressed) override;
  // The session's object path once the portal made it; empty before and
  // after it is closed.
  QString SessionHandle() const { return session_; }

 private Q_SLOTS:
  void OnActivated(const QDBusMessage& message);
  void OnSessionClosed();

 private:
  void CheckBackend();
  void CreateSession();
  void OnSessionAnswer(uint response, const QVariantMap& results);
  TPortalShortcutEntries Entries() const;
  void Bind();
  void OnBindAnswer(uint response, const QVariantMap& results);
  // Takes the trigger from an answer that lists our shortcut; false when it
  // does not.
  bool TakeOurs(const QVariantMap& results);
  void Remember(TShortcutRequest request);
  // Sends `call`; `onDone` runs with its reply. An error ends the attempt:
  // Unavailable when `unavailable` (the check), Failed otherwise.
  void Send(const QDBusMessage& call, std::function<void(const QDBusMessage&)> onDone, bool unavailable = false);
  // Subscribes to the answer of a request about to be made, with a deadline.
  TPortalRequest* Expect(std::chrono::milliseconds deadline, void (TPortalGlobalShortcut::*onAnswer)(uint, const QVariantMap&));
  void SetState(TState state, const QString& reason = {});
  // Ends the attempt for this run: no request is waited for any more, and
  // the session, if any, is closed.
  void GiveUp(TState state, const QString& reason);
  void CloseSession(bool wait);

  QDBusConnection bus_;
  TShortcut shortcut_;
  // The others of the same binding, with where their presses go.
  std::vector<std::pair<TShortcut, std::function<void()>>> more_;
  ISettingsStore* memory_;
  TTimeouts timeouts_;
  QString sessionToken_;
  bool started_ = false;
  QString parentWindow_;
  std::function<void(TState)> onState_;
  std::function<void()> onPressed_;
  TState state_ = TState::Checking;
  QString reason_;
  QString trigger_;
  QString session_;
  bool listening_ = false;
  std::unique_ptr<TPortalRequest> request_;
  QTimer deadline_;
};

}  // namespace velamira

Q_DECLARE_METATYPE(velamira::TPortalShortcutEntry)
Q_DECLARE_METATYPE(velamira::TPortalShortcutEntries)
