#include "platform/qt/wayland/PortalGlobalShortcut.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <algorithm>

#include "platform/qt/wayland/PortalRequest.h"

namespace velamira {

namespace {

constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

QString Span(std::chrono::milliseconds span) {
  const long long seconds = (span.count() + 999) / 1000;
  if (seconds >= 120 && seconds % 60 == 0) return QStringLiteral("%1 minutos").arg(seconds / 60);
  return seconds == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(seconds);
}

QString CallFailure(const QDBusError& error, bool checking) {
  const QString name = error.name();
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return "en esta sesión no funciona el portal de escritorio (xdg-desktop-portal)";
  }
  if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout") {
    return "el portal de escritorio no respondió";
  }
  if (checking) return "el portal de escritorio de esta sesión no ofrece atajos de teclado para los programas";
  return "el portal de escritorio no pudo registrar el atajo (" + name + ")";
}

// The portal names the session in its answer; older ones write it as a
// string. Our own prediction stands when it says nothing usable.
QString SessionFromResults(const QVariantMap& results, const QString& predicted) {
  const QVariant value = results.value("session_handle");
  QString path = value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
  if (path.isEmpty() || !QDBusObjectPath(path).path().startsWith("/org/freedesktop/portal/desktop/session/")) {
    return predicted;
  }
  return path;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const TPortalShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TPortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

void RegisterPortalShortcutTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<TPortalShortcutEntry>();
    qDBusRegisterMetaType<TPortalShortcutEntries>();
    return true;
  }();
  (void)registered;
}

TPortalGlobalShortcut::TPortalGlobalShortcut(QDBusConnection bus, TShortcut shortcut, ISettingsStore* memory,
                                             TTimeouts timeouts)
    : bus_(std::move(bus)),
      shortcut_(std::move(shortcut)),
      memory_(memory),
      timeouts_(timeouts),
      sessionToken_(UserPortalToken(QCoreApplication::applicationName())) {
  RegisterPortalShortcutTypes();
  deadline_.setSingleShot(true);
}

TPortalGlobalShortcut::~TPortalGlobalShortcut() {
  deadline_.stop();
  request_.reset();
  if (listening_) {
    bus_.disconnect(kPortalService, kPortalPath, kInterface, "Activated", this, SLOT(OnActivated(QDBusMessage)));
  }
  CloseSession(true);
}

void TPortalGlobalShortcut::Start(std::uint64_t parentWindow, std::function<void(TState)> onState,
                                  std::function<void()> onPressed) {
  if (started_) return;
  started_ = true;
  onState_ = std::move(onState);
  onPressed_ = std::move(onPressed);
  if (parentWindow != 0) parentWindow_ = QStringLiteral("x11:%1").arg(parentWindow, 0, 16);
  QTimer::singleShot(0, this, [this] { CheckBackend(); });
}

void TPortalGlobalShortcut::AddShortcut(const std::string& id, const std::string& description,
                                        const std::string& trigger, std::function<void()> onPressed) {
  if (started_) return;
  more_.push_back({TShortcut{QString::fromStdString(id), QString::fromStdString(description),
                             QString::fromStdString(trigger)},
                   std::move(onPressed)});
}

void TPortalGlobalShortcut::SetState(TState state, const QString& reason) {
  state_ = state;
  reason_ = reason;
  if (onState_) onState_(state);
}

void TPortalGlobalShortcut::GiveUp(TState state, const QString& reason) {
  deadline_.stop();
  if (request_) {
    // Withdraws a question the desktop may still be showing.
    bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, request_->Path(), kRequestInterface, "Close"));
    request_.reset();
  }
  CloseSession(false);
  SetState(state, reason);
}

void TPortalGlobalShortcut::CloseSession(bool wait) {
  if (session_.isEmpty()) return;
  bus_.disconnect(kPortalService, session_, kSessionInterface, "Closed", this, SLOT(OnSessionClosed()));
  const QDBusMessage close = QDBusMessage::createMethodCall(kPortalService, session_, kSessionInterface, "Close");
  session_.clear();
  // On the way out the call must reach the portal before the connection
  // goes; the portal answers it at once, and a portal that does not is not
  // waited for long.
  if (wait) {
    bus_.call(close, QDBus::Block, 1000);
  } else {
    bus_.asyncCall(close);
  }
}

void TPortalGlobalShortcut::Send(const QDBusMessage& call, std::function<void(const QDBusMessage&)> onDone,
                                 bool unavailable) {
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(call, static_cast<int>(timeouts_.call.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, onDone = std::move(onDone), unavailable] {
            watcher->deleteLater();
            // An attempt given up meanwhile (a deadline) takes no late reply.
            if (state_ != TState::Checking && state_ != TState::Binding) return;
            if (watcher->isError()) {
              GiveUp(unavailable ? TState::Unavailable : TState::Failed, CallFailure(watcher->error(), unavailable));
              return;
            }
            onDone(watcher->reply());
          });
}

TPortalRequest* TPortalGlobalShortcut::Expect(std::chrono::milliseconds deadline,
                                              void (TPortalGlobalShortcut::*onAnswer)(uint, const QVariantMap&)) {
  request_ = std::make_unique<TPortalRequest>(bus_, NewPortalToken());
  if (!request_->Subscribed()) {
    request_.reset();
    return nullptr;
  }
  TPortalRequest* request = request_.get();
  connect(request, &TPortalRequest::Answered, this, [this, request, onAnswer](uint response, const QVariantMap& results) {
    // One answer per request; a repeated one, or one to a request given up,
    // finds another request (or none) in its place.
    if (request_.get() != request) return;
    deadline_.stop();
    // The answer's subscription ends here, but not inside its own signal.
    request_.release()->deleteLater();
    (this->*onAnswer)(response, results);
  });
  deadline_.disconnect();
  connect(&deadline_, &QTimer::timeout, this, [this, deadline] {
    GiveUp(TState::Failed, "el escritorio no respondió en " + Span(deadline));
  });
  deadline_.start(deadline);
  return request;
}

void TPortalGlobalShortcut::CheckBackend() {
  if (!bus_.isConnected()) {
    SetState(TState::Unavailable, "no hay bus de sesión (D-Bus), por el que se habla con el escritorio");
    return;
  }
  // The portal daemon exports the interface, and so its version, only when a
  // backend of this desktop implements it.
  QDBusMessage get =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
  get << QString(kInterface) << QString("version");
  Send(get, [this](const QDBusMessage& reply) {
    const QVariant version = reply.arguments().value(0).value<QDBusVariant>().variant();
    if (version.toUInt() < 1) {
      GiveUp(TState::Unavailable, "el portal de escritorio de esta sesión no ofrece atajos de teclado para los programas");
      return;
    }
    CreateSession();
  }, true);
}

void TPortalGlobalShortcut::CreateSession() {
  TPortalRequest* request = Expect(timeouts_.session, &TPortalGlobalShortcut::OnSessionAnswer);
  if (!request) {
    GiveUp(TState::Failed, "no se pudo escuchar la respuesta del portal de escritorio");
    return;
  }
  // Before the request: a desktop that binds the shortcut with the session
  // may pass on a press right after its answer.
  listening_ = bus_.connect(kPortalService, kPortalPath, kInterface, "Activated", this, SLOT(OnActivated(QDBusMessage)));
  if (!listening_) {
    GiveUp(TState::Failed, "no se pudo escuchar el atajo de teclado");
    return;
  }
  // Kept until the answer names the session.
  session_ = PortalSessionPath(bus_, sessionToken_);
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kInterface, "CreateSession");
  call << QVariantMap{{"handle_token", request->Token()},
                      {"session_handle_token", sessionToken_},
                      {"shortcuts", QVariant::fromValue(Entries())}};
  Send(call, [](const QDBusMessage&) {});
  // Told only now that the request is on its way: whoever opens a window on
  // hearing it (the first run's quick help) cannot hold the request back.
  SetState(TState::Binding);
}

void TPortalGlobalShortcut::OnSessionAnswer(uint response, const QVariantMap& results) {
  if (response != 0) {
    GiveUp(TState::Failed, response == 1 ? "se rechazó el atajo de teclado"
                                         : "el portal de escritorio no pudo abrir una sesión de atajos");
    return;
  }
  session_ = SessionFromResults(results, session_);
  bus_.connect(kPortalService, session_, kSessionInterface, "Closed", this, SLOT(OnSessionClosed()));
  // Bound with the session: no window of the desktop's is needed (and on
  // Plasma 5.27 BindShortcuts would only open System Settings).
  if (TakeOurs(results)) {
    SetState(TState::Bound);
    return;
  }
  if (memory_ && ReadShortcutRequest(*memory_) == TShortcutRequest::Unbound) {
    GiveUp(TState::Failed, "ya se le pidió en un inicio anterior y no lo registró");
    return;
  }
  Bind();
}

TPortalShortcutEntries TPortalGlobalShortcut::Entries() const {
  auto entry = [](const TShortcut& s) {
    return TPortalShortcutEntry{s.id, QVariantMap{{"description", s.description}, {"preferred_trigger", s.trigger}}};
  };
  TPortalShortcutEntries entries{entry(shortcut_)};
  for (const auto& [shortcut, onPressed] : more_) entries.push_back(entry(shortcut));
  return entries;
}

void TPortalGlobalShortcut::Bind() {
  TPortalRequest* request = Expect(timeouts_.bind, &TPortalGlobalShortcut::OnBindAnswer);
  if (!request) {
    GiveUp(TState::Failed, "no se pudo escuchar la respuesta del portal de escritorio");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kInterface, "BindShortcuts");
  call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(Entries()) << parentWindow_
       << QVariantMap{{"handle_token", request->Token()}};
  Send(call, [this](const QDBusMessage&) {
    // The desktop took the request and may be showing a window for it now,
    // which the user may leave open past our deadline or past the program:
    // remembered before the answer. A desktop that bound it when last asked
    // keeps that mark until it answers otherwise.
    if (!memory_ || ReadShortcutRequest(*memory_) != TShortcutRequest::Bound) Remember(TShortcutRequest::Unbound);
  });
}

void TPortalGlobalShortcut::OnBindAnswer(uint response, const QVariantMap& results) {
  if (response == 0 && TakeOurs(results)) {
    Remember(TShortcutRequest::Bound);
    SetState(TState::Bound);
    return;
  }
  Remember(TShortcutRequest::Unbound);
  if (response == 1) {
    GiveUp(TState::Failed, "se rechazó el atajo de teclado");
  } else if (response != 0) {
    GiveUp(TState::Failed, "el escritorio no pudo registrar el atajo de teclado");
  } else {
    // Plasma 5.27 answers so, with an empty list, and binds nothing.
    GiveUp(TState::Failed, "el escritorio no registró el atajo de teclado");
  }
}

bool TPortalGlobalShortcut::TakeOurs(const QVariantMap& results) {
  // The desktop lists what it bound; the user may have left ours out, and an
  // answer without a list binds nothing we could hear.
  const QVariant value = results.value("shortcuts");
  if (!value.isValid()) return false;
  if (value.userType() == qMetaTypeId<QDBusArgument>() &&
      value.value<QDBusArgument>().currentSignature() != QLatin1String("a(sa{sv})")) {
    return false;
  }
  const auto bound = qdbus_cast<TPortalShortcutEntries>(value);
  const auto ours = std::find_if(bound.begin(), bound.end(),
                                 [this](const TPortalShortcutEntry& entry) { return entry.id == shortcut_.id; });
  if (ours == bound.end()) return false;
  trigger_ = ours->properties.value("trigger_description").toString();
  return true;
}

void TPortalGlobalShortcut::Remember(TShortcutRequest request) {
  // One that cannot be stored costs at most one more question next time.
  if (memory_) WriteShortcutRequest(*memory_, request);
}

void TPortalGlobalShortcut::OnActivated(const QDBusMessage& message) {
  if (state_ != TState::Bound) return;
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() < 2) return;
  if (arguments.at(0).value<QDBusObjectPath>().path() != session_) return;
  const QString id = arguments.at(1).toString();
  if (id == shortcut_.id) {
    if (onPressed_) onPressed_();
    return;
  }
  for (const auto& [shortcut, onPressed] : more_) {
    if (shortcut.id == id && onPressed) onPressed();
  }
}

void TPortalGlobalShortcut::OnSessionClosed() {
  // The desktop ended the session (its portal restarted, or it revoked the
  // shortcut): nothing of it is left to close.
  bus_.disconnect(kPortalService, session_, kSessionInterface, "Closed", this, SLOT(OnSessionClosed()));
  session_.clear();
  if (state_ == TState::Bound || state_ == TState::Binding) {
    GiveUp(TState::Failed, "el escritorio cerró la sesión de atajos de teclado");
  }
}

}  // namespace velamira
