// The shortcut client against a stand-in desktop portal on a private bus of
// its own: a dbus-daemon started by the fixture, the stand-in on a second
// connection that owns the portal's name, so every message goes through the
// daemon as it does on a desktop. What the client remembers between starts
// goes to a real settings file of the fixture's.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/ShortcutRecord.h"
#include "platform/qt/wayland/PortalGlobalShortcut.h"
#include "platform/qt/wayland/PortalRequest.h"
#include "platform/qt/services/QtSettingsStore.h"

namespace velamira {
namespace {

using TState = IDesktopShortcut::TState;

constexpr char kGlobalShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// What the stand-in does with each call; nullopt: no answer at all.
struct TPortalScript {
  bool backend = true;
  bool checkAnswered = true;
  bool sessionCallFails = false;
  std::optional<uint> sessionResponse = 0;
  // Binds the shortcuts of CreateSession's options and lists them in its
  // answer (Plasma 5.27), under this trigger; otherwise it ignores them.
  std::optional<QString> sessionBindsAs;
  std::optional<uint> bindResponse = 0;
  // BindShortcuts lists what it was given (else an empty list: Plasma 5.27),
  // under this trigger.
  bool bindListsOurs = true;
  QString bindTrigger = "Ctrl+F12";
  // BindShortcuts answers without any list.
  bool bindOmitsList = false;
};

// The portal daemon's side: the interface, the request answers, the closes.
class FakePortal final : public QDBusVirtualObject {
 public:
  FakePortal(QDBusConnection bus, TPortalScript script) : bus_(std::move(bus)), script_(script) {}

  QString introspect(const QString&) const override { return {}; }

  // Runs on the stand-in's own thread, so that a blocking call of the client
  // gets its answer.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QMutexLocker lock(&mutex_);
    calls_.push_back(message);
    const QString member = message.member();
    if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get") {
      if (!script_.checkAnswered) return true;
      if (!script_.backend) {
        connection.send(message.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", "No such interface"));
      } else {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
      }
      return true;
    }
    if (message.interface() == kGlobalShortcuts && member == "CreateSession") {
      if (script_.sessionCallFails) {
        connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "no"));
        return true;
      }
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
      const QString request = Path("request", message.service(), options.value("handle_token").toString());
      session_ = Path("session", message.service(), options.value("session_handle_token").toString());
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      QVariantMap results{{"session_handle", session_}};
      if (script_.sessionBindsAs) {
        results["shortcuts"] = QVariant::fromValue(Triggered(options.value("shortcuts"), *script_.sessionBindsAs));
      }
      if (script_.sessionResponse) Respond(request, *script_.sessionResponse, results);
      return true;
    }
    if (message.interface() == kGlobalShortcuts && member == "BindShortcuts") {
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(3));
      const QString request = Path("request", message.service(), options.value("handle_token").toString());
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      TPortalShortcutEntries bound;
      if (script_.bindListsOurs) bound = Triggered(message.arguments().value(1), script_.bindTrigger);
      QVariantMap results;
      if (!script_.bindOmitsList) results["shortcuts"] = QVariant::fromValue(bound);
      if (script_.bindResponse) Respond(request, *script_.bindResponse, results);
      return true;
    }
    if (member == "Close") {
      closed_.push_back(message.path());
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

  void Activate(const QString& sessionPath, const QString& id, QDBusConnection from) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", kGlobalShortcuts, "Activated");
    signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(1234) << QVariantMap();
    from.send(signal);
  }

  std::vector<QDBusMessage> Calls(const QString& member) const {
    QMutexLocker lock(&mutex_);
    std::vector<QDBusMessage> found;
    for (const QDBusMessage& call : calls_)
      if (call.member() == member) found.push_back(call);
    return found;
  }
  std::vector<QString> Closed() const {
    QMutexLocker lock(&mutex_);
    return closed_;
  }
  QString Session() const {
    QMutexLocker lock(&mutex_);
    return session_;
  }

 private:
  static QString Path(const char* kind, const QString& sender, const QString& token) {
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender.mid(1).replace('.', '_'), token);
  }
  // The shortcuts asked for, as the desktop lists them once bound.
  static TPortalShortcutEntries Triggered(const QVariant& asked, const QString& trigger) {
    TPortalShortcutEntries entries = qdbus_cast<TPortalShortcutEntries>(asked);
    for (TPortalShortcutEntry& entry : entries) entry.properties = {{"trigger_description", trigger}};
    return entries;
  }
  void Respond(const QString& request, uint response, const QVariantMap& results) {
    QDBusMessage signal = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    signal << response << results;
    bus_.send(signal);
  }

  QDBusConnection bus_;
  TPortalScript script_;
  mutable QMutex mutex_;
  std::vector<QDBusMessage> calls_;
  std::vector<QString> closed_;
  QString session_;
};

class PortalGlobalShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString config = dir_.filePath("bus.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // No service directories: nothing real can be started in the stand-in's place.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon_.waitForStarted(5000)) << "dbus-daemon";
    ASSERT_TRUE(WaitFor([this] { return daemon_.canReadLine(); }));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    static int serial = 0;
    name_ = QStringLiteral("velamira-test-%1").arg(++serial);
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_ + "-client"));
    ASSERT_TRUE(client_->isConnected()) << client_->lastError().message().toStdString();
    portalBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_ + "-portal"));
    ASSERT_TRUE(portalBus_->isConnected());
    settingsPath = dir_.filePath(name_ + ".conf");
    memory = std::make_unique<TQtSettingsStore>(settingsPath);
  }

  void TearDown() override {
    shortcut.reset();
    portalThread_.quit();
    portalThread_.wait();
    for (const char* kind : {"-client", "-portal", "-other"}) QDBusConnection::disconnectFromBus(name_ + kind);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }

  void StartPortal(TPortalScript script, TPortalGlobalShortcut::TTimeouts timeouts = {}) {
    portal = std::make_unique<FakePortal>(*portalBus_, script);
    ASSERT_TRUE(portalBus_->registerVirtualObject("/org/freedesktop/portal/desktop", portal.get(), QDBusConnection::SubPath));
    portal->moveToThread(&portalThread_);
    portalThread_.start();
    ASSERT_TRUE(portalBus_->registerService("org.freedesktop.portal.Desktop"));
    timeouts_ = timeouts;
    StartClient();
  }

  // One start of the program against the same desktop and settings.
  void StartClient() {
    shortcut.reset();
    states.clear();
    shortcut = std::make_unique<TPortalGlobalShortcut>(
        *client_, TPortalGlobalShortcut::TShortcut{"capturar", "Capturar con Velamira", "CTRL+F12"}, memory.get(),
        timeouts_);
    shortcut->AddShortcut("grabar", "Grabar con Velamira", "CTRL+SHIFT+F12", [this] { ++recordPresses; });
    shortcut->Start(
        0x1a2b,
        [this](TState state) {
          states.push_back(state);
          if (onState) onState(state);
        },
        [this] { ++presses; });
    ASSERT_TRUE(states.empty()) << "nothing is reported from inside Start";
  }

  // The session token of every CreateSession so far.
  std::vector<QString> SessionTokens() const {
    std::vector<QString> tokens;
    for (const QDBusMessage& call : portal->Calls("CreateSession")) {
      tokens.push_back(qdbus_cast<QVariantMap>(call.arguments().value(0)).value("session_handle_token").toString());
    }
    return tokens;
  }

  // The shortcuts passed in the last CreateSession's options.
  TPortalShortcutEntries SessionShortcuts() const {
    const auto calls = portal->Calls("CreateSession");
    if (calls.empty()) return {};
    return qdbus_cast<TPortalShortcutEntries>(qdbus_cast<QVariantMap>(calls.back().arguments().value(0)).value("shortcuts"));
  }

  QVariant Stored() const { return QSettings(settingsPath, QSettings::IniFormat).value(kShortcutRequestName); }

  bool Settled() {
    return WaitFor([this] { return shortcut->State() != TState::Checking && shortcut->State() != TState::Binding; });
  }

  QDBusConnection OtherConnection() { return QDBusConnection::connectToBus(address_, name_ + "-other"); }

  std::unique_ptr<FakePortal> portal;
  std::unique_ptr<TPortalGlobalShortcut> shortcut;
  std::vector<TState> states;
  std::function<void(TState)> onState;
  int presses = 0;
  int recordPresses = 0;
  QString settingsPath;
  std::unique_ptr<TQtSettingsStore> memory;

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QThread portalThread_;
  QString address_;
  QString name_;
  TPortalGlobalShortcut::TTimeouts timeouts_;
  std::unique_ptr<QDBusConnection> client_;

 protected:
  std::unique_ptr<QDBusConnection> portalBus_;
};

// A desktop that ignores the shortcuts of CreateSession's options is asked
// through BindShortcuts, once.
TEST_F(PortalGlobalShortcut, BindsCtrlF12AndHearsOnlyItsOwnShortcut) {
  StartPortal({});
  ASSERT_TRUE(Settled());
  ASSERT_EQ(shortcut->State(), TState::Bound) << shortcut->Reason();
  EXPECT_EQ(states, (std::vector<TState>{TState::Binding, TState::Bound}));
  EXPECT_EQ(shortcut->Trigger(), "Ctrl+F12");

  const auto create = portal->Calls("CreateSession");
  ASSERT_EQ(create.size(), 1u);
  const QVariantMap options = qdbus_cast<QVariantMap>(create[0].arguments().value(0));
  EXPECT_FALSE(options.value("handle_token").toString().isEmpty());
  EXPECT_FALSE(options.value("session_handle_token").toString().isEmpty());
  EXPECT_NE(options.value("handle_token"), options.value("session_handle_token"));
  EXPECT_TRUE(portal->Session().endsWith("/" + options.value("session_handle_token").toString()));
  EXPECT_EQ(shortcut->SessionHandle(), portal->Session());
  const TPortalShortcutEntries offered = SessionShortcuts();
  ASSERT_EQ(offered.size(), 2) << "the session's options carry the shortcuts too";
  EXPECT_EQ(offered[0].id, "capturar");
  EXPECT_EQ(offered[0].properties.value("preferred_trigger").toString(), "CTRL+F12");
  EXPECT_EQ(offered[0].properties.value("description").toString(), "Capturar con Velamira");
  EXPECT_EQ(offered[1].id, "grabar");
  EXPECT_EQ(offered[1].properties.value("preferred_trigger").toString(), "CTRL+SHIFT+F12");

  const auto bind = portal->Calls("BindShortcuts");
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(bind[0].arguments().value(0).value<QDBusObjectPath>().path(), portal->Session());
  const auto entries = qdbus_cast<TPortalShortcutEntries>(bind[0].arguments().value(1));
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[1].id, "grabar");
  EXPECT_EQ(entries[0].id, "capturar");
  EXPECT_EQ(entries[0].properties.value("preferred_trigger").toString(), "CTRL+F12");
  EXPECT_EQ(entries[0].properties.value("description").toString(), "Capturar con Velamira");
  EXPECT_EQ(bind[0].arguments().value(2).toString(), "x11:1a2b");
  EXPECT_EQ(Stored().toInt(), 2) << "a desktop that bound it when asked is asked again at the next start";

  // Another session's press, another shortcut's, and one sent by a program
  // that is not the portal: none is ours.
  portal->Activate("/org/freedesktop/portal/desktop/session/1_99/other", "capturar", *portalBus_);
  portal->Activate(portal->Session(), "otro", *portalBus_);
  portal->Activate(portal->Session(), "capturar", OtherConnection());
  QThread::msleep(100);
  // Then ours, once: the stand-in's signals arrive in the order it sent them.
  portal->Activate(portal->Session(), "capturar", *portalBus_);
  ASSERT_TRUE(WaitFor([this] { return presses > 0; }));
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(recordPresses, 0);
  // The recording's shortcut goes to its own handler, and only to it.
  portal->Activate(portal->Session(), "grabar", *portalBus_);
  ASSERT_TRUE(WaitFor([this] { return recordPresses > 0; }));
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(recordPresses, 1);
  EXPECT_EQ(presses, 1);

  const QString session = portal->Session();
  shortcut.reset();
  EXPECT_EQ(portal->Closed(), std::vector<QString>{session}) << "the session is closed on the way out";
}

// Every way the desktop does not bind the key ends in a state the note
// reads, with a reason for the user; nothing is asked again in the run.
TEST_F(PortalGlobalShortcut, EveryFailureIsReportedOnceAndNotRetried) {
  struct TCase {
    const char* name;
    TPortalScript script;
    TState state;
    const char* reason;
    size_t binds;
    bool sessionClosed;
  };
  TPortalScript noBackend;
  noBackend.backend = false;
  TPortalScript hung;
  hung.checkAnswered = false;
  TPortalScript sessionError;
  sessionError.sessionCallFails = true;
  TPortalScript noSession;
  noSession.sessionResponse.reset();
  TPortalScript refused;
  refused.bindResponse = 1;
  TPortalScript silent;
  silent.bindResponse.reset();
  TPortalScript leftOut;
  leftOut.bindListsOurs = false;
  TPortalScript noList;
  noList.bindOmitsList = true;
  const TCase cases[] = {
      {"no backend", noBackend, TState::Unavailable, "no ofrece atajos", 0, false},
      {"no answer to the check", hung, TState::Unavailable, "no respondió", 0, false},
      {"session call fails", sessionError, TState::Failed, "AccessDenied", 0, false},
      {"no session answer", noSession, TState::Failed, "no respondió en 1 segundo", 0, true},
      {"bind refused", refused, TState::Failed, "se rechazó", 1, true},
      {"no bind answer", silent, TState::Failed, "no respondió en 1 segundo", 1, true},
      {"empty list", leftOut, TState::Failed, "no registró", 1, true},
      {"no list", noList, TState::Failed, "no registró", 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    states.clear();
    SetUp();
    TPortalGlobalShortcut::TTimeouts quick;
    // Short enough to wait for, long enough for a busy machine's answers.
    quick.call = std::chrono::milliseconds(1000);
    quick.session = std::chrono::milliseconds(1000);
    quick.bind = std::chrono::milliseconds(1000);
    StartPortal(c.script, quick);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(shortcut->State(), c.state);
    EXPECT_NE(shortcut->Reason().find(c.reason), std::string::npos) << shortcut->Reason();
    EXPECT_EQ(states.back(), c.state);
    // Time for a retry, were there one.
    WaitFor([] { return false; }, 400);
    EXPECT_EQ(portal->Calls("CreateSession").size(), c.state == TState::Unavailable ? 0u : 1u);
    EXPECT_EQ(portal->Calls("BindShortcuts").size(), c.binds);
    const std::vector<QString> closes = portal->Closed();
    const bool closed = std::find(closes.begin(), closes.end(), portal->Session()) != closes.end();
    EXPECT_EQ(closed, c.sessionClosed) << "a session given up is closed at once";
    if (c.state == TState::Failed && !portal->Session().isEmpty()) {
      portal->Activate(portal->Session(), "capturar", *portalBus_);
      WaitFor([] { return false; }, 100);
      EXPECT_EQ(presses, 0) << "no press counts once given up";
    }
    shortcut.reset();
  }
}

// Plasma 5.27: the shortcut offered with the session is bound and listed in
// its answer, with the keys the user may have chosen since; BindShortcuts,
// which there binds nothing and opens System Settings, is never called.
TEST_F(PortalGlobalShortcut, BindsWithTheSessionWhereTheDesktopListsItThere) {
  TPortalScript plasma5;
  plasma5.sessionBindsAs = "Meta+Shift+C";
  plasma5.bindListsOurs = false;
  StartPortal(plasma5);
  ASSERT_TRUE(Settled());
  ASSERT_EQ(shortcut->State(), TState::Bound) << shortcut->Reason();
  EXPECT_EQ(states, (std::vector<TState>{TState::Binding, TState::Bound}));
  EXPECT_EQ(shortcut->Trigger(), "Meta+Shift+C");
  portal->Activate(portal->Session(), "capturar", *portalBus_);
  ASSERT_TRUE(WaitFor([this] { return presses == 1; }));

  StartClient();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(shortcut->State(), TState::Bound);
  WaitFor([] { return false; }, 200);
  EXPECT_TRUE(portal->Calls("BindShortcuts").empty());
  EXPECT_FALSE(Stored().isValid()) << "nothing was asked in a way that opens a window";
}

// One session token per user and program, the same at every start: the
// desktop keeps one entry, with the user's keys, instead of one per run.
TEST_F(PortalGlobalShortcut, UsesTheSameSessionTokenAtEveryStart) {
  TPortalScript plasma5;
  plasma5.sessionBindsAs = "Ctrl+F12";
  StartPortal(plasma5);
  ASSERT_TRUE(Settled());
  StartClient();
  ASSERT_TRUE(Settled());
  const std::vector<QString> tokens = SessionTokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], tokens[1]);
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_]+$").match(tokens[0]).hasMatch()) << tokens[0].toStdString();
  EXPECT_TRUE(tokens[0].endsWith(QStringLiteral("_%1").arg(::getuid()))) << tokens[0].toStdString();
  EXPECT_FALSE(tokens[0].contains(QString::number(::getpid()))) << "nothing of this run in it";
  EXPECT_EQ(UserPortalToken("velamira-app 2"), QStringLiteral("velamira_app_2_%1").arg(::getuid()));
}

// BindShortcuts may open a window (a confirmation, or System Settings on
// Plasma 5.27): a desktop that bound nothing when asked so is not asked that
// way again at a later start; one that bound it is, since that is how its new
// session gets the shortcut.
TEST_F(PortalGlobalShortcut, AsksThroughBindShortcutsAgainOnlyWhereThatBoundIt) {
  struct TCase {
    const char* name;
    TPortalScript script;
    QByteArray storedBefore;  // the settings file as the start finds it
    size_t firstBinds;
    size_t laterBinds;
    TState laterState;
  };
  TPortalScript empty;
  empty.bindListsOurs = false;
  TPortalScript refused;
  refused.bindResponse = 1;
  TPortalScript confirmed;
  confirmed.bindTrigger = "Alt+Print";
  const TCase cases[] = {
      {"empty answer", empty, "", 1, 0, TState::Failed},
      {"refused", refused, "", 1, 0, TState::Failed},
      {"bound when asked", confirmed, "", 1, 1, TState::Bound},
      {"empty answer in an earlier run", empty, "[General]\natajoPedido=1\n", 0, 0, TState::Failed},
      {"damaged value", empty, "[General]\natajoPedido=sí\n", 1, 0, TState::Failed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.storedBefore);
    file.close();
    StartPortal(c.script);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(portal->Calls("BindShortcuts").size(), c.firstBinds);
    if (c.firstBinds == 0) {
      EXPECT_NE(shortcut->Reason().find("inicio anterior"), std::string::npos) << shortcut->Reason();
    }

    StartClient();
    ASSERT_TRUE(Settled());
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(portal->Calls("BindShortcuts").size(), c.firstBinds + c.laterBinds);
    EXPECT_EQ(shortcut->State(), c.laterState) << shortcut->Reason();
    if (c.laterState == TState::Bound) {
      EXPECT_EQ(shortcut->Trigger(), "Alt+Print");
    } else {
      EXPECT_NE(shortcut->Reason().find("inicio anterior"), std::string::npos) << shortcut->Reason();
    }
  }
}

// Whoever hears of the binding may open a modal window at once (the first
// run's quick help): the request must already be on its way by then.
TEST_F(PortalGlobalShortcut, TheRequestIsOutBeforeTheBindingIsAnnounced) {
  std::vector<bool> requestSeen;
  onState = [this, &requestSeen](TState state) {
    if (state != TState::Binding) return;
    // As a modal window's loop would: events served, the callback not left.
    requestSeen.push_back(WaitFor([this] { return !portal->Calls("CreateSession").empty(); }, 2000));
  };
  TPortalScript plasma5;
  plasma5.sessionBindsAs = "Ctrl+F12";
  StartPortal(plasma5);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(requestSeen, std::vector<bool>{true});
  EXPECT_EQ(shortcut->State(), TState::Bound);
}

}  // namespace
}  // namespace velamira

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
