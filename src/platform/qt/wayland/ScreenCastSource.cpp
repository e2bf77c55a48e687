/*
 * Opens a live stream of one monitor through the desktop portal and hands over a source that
 * copies the hole's part of it. The opener is a chain of asynchronous steps, each started by the
 * answer to the one before: properties, session, source choice, start and PipeWire descriptor. A
 * timer then polls the stream until its picture fits the monitor and, where a marker can be shown,
 * contains it. An attempt number carried by each callback lets answers to an abandoned open be
 * ignored. On success the stream and the session pass to the source, and the opener is idle again.
 */
#include "platform/qt/wayland/ScreenCastSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/ScreenMarker.h"
#include "platform/qt/wayland/PipeWireStream.h"
#include "platform/qt/wayland/PortalRequest.h"
#include "platform/qt/wayland/PortalScreenGrabber.h"
#include "platform/qt/x11/X11ScreenGrabber.h"

namespace velamira {

namespace {

constexpr char kInterface[] = "org.freedesktop.portal.ScreenCast";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";

constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
// Until the user closes the session or revokes it: the desktop asks once.
constexpr uint kPersistUntilRevoked = 2;

// A portal that answers its calls at once; the user's choice in the
// desktop's dialog may take a while longer.
constexpr std::chrono::milliseconds kPortalWait{20000};
// Applies to the Start step only, where the desktop may be showing its dialog; the other requests
// get kPortalWait.
constexpr std::chrono::milliseconds kChoiceWait{180000};
// The first picture comes as soon as PipeWire has linked the stream.
constexpr std::chrono::milliseconds kFirstPicture{10000};
// The marker reaches the screen a frame or two after it is painted; a
// compositor that sends pictures only when something changes sends that one.
constexpr std::chrono::milliseconds kMarkerWait{3000};
constexpr std::chrono::milliseconds kTick{15};
// How far the marker may lie from where the X side expects it: rounding
// between the two sides, never another place on the screen.
constexpr int kMarkerTolerance = 4;

constexpr char kStopped[] = "el escritorio dejó de compartir la pantalla";

QString Desktop() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP"); }

// Shifts both corners alike, so width and height stay as they were.
TRect Moved(const TRect& r, int dx, int dy) { return TRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// The hole of one monitor's pictures, copied at the recording's rate.
class TScreenCastSource final : public IFrameSource {
 public:
  TScreenCastSource(std::unique_ptr<TScreenCastSession> session, std::unique_ptr<TPipeWireStream> stream,
                    const TRect& crop, int pictureWidth, int pictureHeight, std::uint64_t serial)
      : session_(std::move(session)),
        stream_(std::move(stream)),
        crop_(crop),
        pictureWidth_(pictureWidth),
        pictureHeight_(pictureHeight),
        // The check's picture was never handed out: the first copy is new.
        copied_(serial > 0 ? serial - 1 : 0) {}

  int Width() const override { return crop_.Width(); }
  int Height() const override { return crop_.Height(); }

  // Returns false and leaves the frame untouched when no picture has come since the last copy.
  // With serial 7 at opening, copied_ starts at 6, so the first call copies picture 7 and a second
  // call before picture 8 returns false. A failed stream throws even when a picture is still
  // waiting.
  bool Copy(TFrame& frame) override {
    const TPipeWireStream::TStatus status = stream_->Status();
    if (!status.failure.empty()) throw ERecordingFailed(status.failure);
    // The hole was placed on pictures of this size; on others it would be
    // somewhere else.
    if (status.width != pictureWidth_ || status.height != pictureHeight_) {
      throw ERecordingFailed("la pantalla que se graba cambió de tamaño o de escala");
    }
    if (status.serial == copied_) return false;
    // Keeps the serial that CopyLatest reports, not the one in the status above, so that the next
    // comparison is with the picture really copied.
    copied_ = stream_->CopyLatest(crop_, frame);
    return true;
  }

 private:
  // Declared first, gone last: the stream stops before the session closes.
  std::unique_ptr<TScreenCastSession> session_;
  std::unique_ptr<TPipeWireStream> stream_;
  TRect crop_;
  int pictureWidth_;
  int pictureHeight_;
  std::uint64_t copied_;
};

// Where the marker `code` painted at `at` (the X side's pixels) lies in the
// stream's latest picture, relative to where `area` puts it.
std::optional<TMarkerOffset> FindMarkerInStream(const TPipeWireStream& stream, int width, int height,
                                                const TMarkerPlacement& at, const TScreenArea& area,
                                                std::uint32_t code) {
  // Screen positions become positions in this monitor's picture by taking off the monitor's corner
  // before scaling. On a monitor starting at x 1920 with scale 1.5, a marker at 2020 is expected
  // at (2020 - 1920) * 1.5 = 150.
  const int left = ScaleCoordinate(at.left - area.rect.left, area.scale);
  const int top = ScaleCoordinate(at.top - area.rect.top, area.scale);
  // Rounded down but never below one pixel: a cell of 3 at scale 1.25 is 3.75, taken as 3.
  const int cell = std::max(1, static_cast<int>(std::floor(at.cell * area.scale)));
  // The tolerance is in X pixels and is rounded up once scaled: 4 at scale 1.25 allows 5 picture
  // pixels each way.
  const int tolerance = static_cast<int>(std::ceil(kMarkerTolerance * area.scale));
  // Only this strip is copied and searched, cut to the picture's edges. The expected place is then
  // given relative to the strip: with left at 2 and a tolerance of 5 the strip starts at 0, so the
  // marker is expected at 2, not at 5.
  const TRect around{std::max(left - tolerance, 0), std::max(top - tolerance, 0),
                     std::min(left + kMarkerCells * cell + tolerance, width),
                     std::min(top + cell + tolerance, height)};
  if (around.Empty()) return std::nullopt;
  TFrame part;
  // A serial of 0 means that there was no picture to copy.
  if (stream.CopyLatest(around, part) == 0) return std::nullopt;
  TBitmap picture(part.width, part.height, TPixelFormat::pfDevice);
  for (int y = 0; y < part.height; ++y) std::memcpy(picture.ScanLine(y), part.Row(y), part.stride);
  return FindMarker(picture, code, left - around.left, top - around.top, cell, tolerance);
}

}  // namespace

// Finds the one area that the hole touches. With monitors at 0..1920 and 1920..3840, a hole at
// 100..500 gives the first, while one at 1900..2000 touches both and gives none with `several`
// set. None with `several` false means that it touches no area. A hole partly off the screen is
// accepted as long as it touches a single area; `several` may be null.
std::optional<TScreenArea> AreaOfHole(const std::vector<TScreenArea>& areas, const TRect& hole, bool* several) {
  std::optional<TScreenArea> found;
  if (several) *several = false;
  for (const TScreenArea& area : areas) {
    if (!Intersects(area.rect, hole)) continue;
    if (found) {
      if (several) *several = true;
      return std::nullopt;
    }
    found = area;
  }
  return found;
}

// Not only D-Bus errors come here: OnProperties passes UnknownInterface itself when the portal
// reports no version, and a failed subscription passes an empty name, which falls through to the
// general text.
std::string ScreenCastErrorReason(const QString& errorName, const QString& desktop) {
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return "en esta sesión no funciona el portal de escritorio (xdg-desktop-portal), que graba la pantalla en "
           "Wayland";
  }
  // The front end has no ScreenCast interface when no backend offers it.
  if (errorName == "org.freedesktop.DBus.Error.UnknownMethod" ||
      errorName == "org.freedesktop.DBus.Error.UnknownInterface" ||
      errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
      errorName == "org.freedesktop.DBus.Error.UnknownProperty" ||
      errorName == "org.freedesktop.DBus.Error.InvalidArgs") {
    return WlrootsDesktop(desktop) ? "el portal de escritorio no ofrece grabar la pantalla: falta su parte para este "
                                     "escritorio (xdg-desktop-portal-wlr, que necesita PipeWire en marcha)"
                                   : "el portal de escritorio no ofrece grabar la pantalla: falta su parte para este "
                                     "escritorio (por ejemplo xdg-desktop-portal-gnome o xdg-desktop-portal-kde) o "
                                     "PipeWire";
  }
  if (errorName == "org.freedesktop.DBus.Error.NoReply" || errorName == "org.freedesktop.DBus.Error.Timeout") {
    return "el portal de escritorio no respondió a la petición de grabar la pantalla";
  }
  return WlrootsDesktop(desktop)
             ? "el portal de grabación de pantalla del escritorio falló (revisa que "
               "xdg-desktop-portal-wlr y PipeWire estén en marcha)"
             : "el portal de grabación de pantalla del escritorio falló (revisa que PipeWire esté en "
               "marcha)";
}

// --- The session ----------------------------------------------------------------

TScreenCastSession::TScreenCastSession(QDBusConnection bus, QString path, std::function<void()> onClosed)
    : bus_(std::move(bus)), path_(std::move(path)), onClosed_(std::move(onClosed)) {
  // From the portal alone: no other program can end our recording.
  subscribed_ =
      bus_.connect(kPortalService, path_, kSessionInterface, "Closed", this, SLOT(OnClosed(QVariantMap)));
}

// Unsubscribes before closing, so that the closing we ask for is not reported to onClosed_ as if
// the desktop had ended the recording. The Close message is sent without waiting for a reply.
TScreenCastSession::~TScreenCastSession() {
  if (subscribed_) {
    bus_.disconnect(kPortalService, path_, kSessionInterface, "Closed", this, SLOT(OnClosed(QVariantMap)));
  }
  bus_.send(QDBusMessage::createMethodCall(kPortalService, path_, kSessionInterface, "Close"));
}

// Only passes the news on. This object stays alive, and its destructor still sends Close.
void TScreenCastSession::OnClosed(const QVariantMap& /*details*/) {
  if (onClosed_) onClosed_();
}

// --- The opener -----------------------------------------------------------------

TScreenCastOpener::TScreenCastOpener(TX11ScreenGrabber& windows, IScreenMarker* marker, std::uint64_t parentWindow,
                                     TReadToken readToken, TStoreToken storeToken, QDBusConnection bus)
    : windows_(windows),
      marker_(marker),
      parentWindow_(parentWindow),
      readToken_(std::move(readToken)),
      storeToken_(std::move(storeToken)),
      bus_(std::move(bus)) {
  // One deadline serves every portal request; Request restarts it for each. When it fires, step_
  // tells whether the user's choice or the portal itself was being waited for.
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    Fail(step_ == TStep::Start ? "el escritorio no terminó de preguntar qué pantalla compartir"
                               : "el portal de escritorio no respondió a la petición de grabar la pantalla");
  });
  tick_.setInterval(kTick);
  connect(&tick_, &QTimer::timeout, this, &TScreenCastOpener::OnTick);
}

TScreenCastOpener::~TScreenCastOpener() { Cancel(); }

// Abandons an open without telling the caller: both callbacks are dropped before anything is torn
// down. Calling it while idle is harmless, as Reset then finds nothing to hide or close.
void TScreenCastOpener::Cancel() {
  onOpened_ = nullptr;
  onFailed_ = nullptr;
  Reset();
  // Answers still under way carry the old number. If the open was attempt 5, this makes it 6, and
  // a late reply holding 5 returns without touching the new state.
  ++attempt_;
}

// Returns to Idle from whatever step was reached, letting go only of what is held at that point.
// It calls no callback and leaves the attempt number alone; Cancel, Fail and Succeed raise it
// themselves.
void TScreenCastOpener::Reset() {
  tick_.stop();
  deadline_.stop();
  request_.reset();
  // A placement is held only after ShowMarker succeeded, so a marker that this open did not show
  // is not hidden here.
  if (placement_ && marker_) marker_->HideMarker();
  placement_.reset();
  stream_.reset();
  // The path may be the predicted one, when the portal has not answered CreateSession yet. It is
  // empty before that step and after Succeed has handed the session over.
  if (!sessionPath_.isEmpty()) {
    bus_.send(QDBusMessage::createMethodCall(kPortalService, sessionPath_, kSessionInterface, "Close"));
  }
  sessionPath_.clear();
  step_ = TStep::Idle;
}

// With forgetToken an empty token is stored, so the next SelectSources sends none and the desktop
// asks again. The checks on the pictures use it when they suggest that another monitor was chosen.
void TScreenCastOpener::Fail(const std::string& reason, bool forgetToken) {
  // A kept choice that led here would lead here again without a question.
  if (forgetToken && storeToken_) storeToken_(std::string());
  TFailed failed = std::move(onFailed_);
  // A std::function that was moved from has an unspecified content, so both members are cleared
  // explicitly; a later Fail then has nobody left to call.
  onOpened_ = nullptr;
  onFailed_ = nullptr;
  Reset();
  ++attempt_;
  // Last: the caller may open again, or destroy us, from here.
  if (failed) failed(reason);
}

// An early failure calls onFailed before this method returns, so the caller must be ready for it
// at once. Otherwise the result comes later, from the event loop.
void TScreenCastOpener::Open(const TRect& hole, TOpened onOpened, TFailed onFailed) {
  // An open still in progress is dropped silently: neither of its callbacks will be called.
  if (step_ != TStep::Idle) Cancel();
  ++attempt_;
  hole_ = hole;
  onOpened_ = std::move(onOpened);
  onFailed_ = std::move(onFailed);
  if (hole.Empty()) {
    Fail("el hueco del marco no tiene tamaño");
    return;
  }
  if (!bus_.isConnected()) {
    Fail("no hay bus de sesión (D-Bus), por el que se pide al escritorio grabar la pantalla");
    return;
  }
  // The stream shows one monitor: the one under the hole.
  const std::vector<TWaylandOutput> outputs = WaylandOutputs();
  std::vector<TScreenArea> areas = OutputAreas(outputs, windows_.OutputRects());
  if (areas.empty()) {
    // Outputs we cannot place: the whole screen as one, its scale learnt
    // from the pictures when the outputs do not tell it.
    const TRect screen = windows_.ScreenRect();
    // A scale of 0 marks it as unknown; OnTick works it out from the size of the first picture.
    areas.push_back(TScreenArea{screen, OutputScaleForScreen(outputs, screen).value_or(0.0)});
  }
  bool several = false;
  const std::optional<TScreenArea> area = AreaOfHole(areas, hole, &several);
  if (!area) {
    Fail(several ? "el hueco del marco está sobre dos pantallas, y el escritorio comparte una sola: ponlo entero "
                   "en una"
                 : "el hueco del marco no está en ninguna pantalla");
    return;
  }
  // Kept for the whole open: the first picture's size is checked against it, and the marker and
  // the final crop are placed relative to its corner.
  area_ = *area;
  AskProperties();
}

void TScreenCastOpener::AskProperties() {
  step_ = TStep::Properties;
  // One GetAll brings the version, the source types and the cursor modes together, which
  // OnProperties needs before it can choose options.
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, "org.freedesktop.DBus.Properties",
                                                     "GetAll");
  call << QString(kInterface);
  // The watcher is a child of this object, so it goes with it when no reply has come; otherwise it
  // deletes itself after the reply.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, static_cast<int>(kPortalWait.count())), this);
  const std::uint64_t attempt = attempt_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (attempt != attempt_) return;
    const QDBusPendingReply<QVariantMap> reply = *done;
    if (reply.isError()) {
      OnCallError(reply.error().name(), reply.error().message());
      return;
    }
    OnProperties(reply.value());
  });
}

void TScreenCastOpener::OnProperties(const QVariantMap& properties) {
  // A property that is missing reads as 0, so a portal without a version is handled as one without
  // the interface.
  version_ = properties.value("version").toUInt();
  const uint sources = properties.value("AvailableSourceTypes").toUInt();
  const uint cursors = properties.value("AvailableCursorModes").toUInt();
  if (version_ == 0) {
    Fail(ScreenCastErrorReason("org.freedesktop.DBus.Error.UnknownInterface", Desktop()));
    return;
  }
  // The types are a bit mask: 3 contains the monitor bit and passes, 2 does not and fails.
  if (!(sources & kSourceMonitor)) {
    Fail("el portal de escritorio no ofrece compartir una pantalla entera, y el marco necesita una");
    return;
  }
  // The pointer in the picture, as recordings usually show it; hidden where
  // the desktop cannot draw it in (a pointer sent apart is not drawn here).
  cursorMode_ = (cursors & kCursorEmbedded) ? kCursorEmbedded : kCursorHidden;
  CreateSession();
}

// Shared by the three calls that answer through a request object. Callers must set step_ first,
// since the deadline and the refusal texts depend on it, and `token` must be the handle_token
// inside `arguments`, or the answer would arrive on a path nobody listens to. `then` runs only for
// response 0 within the same attempt.
void TScreenCastOpener::Request(const QString& method, const QList<QVariant>& arguments, const QString& token,
                                std::function<void(const QVariantMap&)> then) {
  // Subscribed before the call is sent, so that an answer arriving at once is still heard.
  request_ = std::make_unique<TPortalRequest>(bus_, token);
  if (!request_->Subscribed()) {
    Fail(ScreenCastErrorReason(QString(), Desktop()));
    return;
  }
  const std::uint64_t attempt = attempt_;
  connect(request_.get(), &TPortalRequest::Answered, this,
          [this, attempt, then = std::move(then)](uint response, const QVariantMap& results) {
            if (attempt != attempt_) return;
            // Not deleted here, inside its own signal.
            request_.release()->deleteLater();
            // Stopped before `then` runs, because `then` usually starts the next request, which
            // sets the deadline again; stopping it afterwards would leave that request without
            // one. Likewise request_ has been released by now, so the next request can take its
            // place.
            deadline_.stop();
            if (response != 0) {
              OnRefused(response);
              return;
            }
            then(results);
          });
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kInterface, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, static_cast<int>(kPortalWait.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    // A good return only means that the request was accepted, and the outcome comes through
    // Answered. Errors end the open here instead of waiting for the deadline.
    if (attempt != attempt_ || !done->isError()) return;
    OnCallError(done->error().name(), done->error().message());
  });
  // The call itself should return within kPortalWait in each step; this longer wait for Start
  // covers the answer that follows it.
  deadline_.start(step_ == TStep::Start ? kChoiceWait : kPortalWait);
}

void TScreenCastOpener::OnCallError(const QString& errorName, const QString& /*message*/) {
  Fail(ScreenCastErrorReason(errorName, Desktop()));
}

void TScreenCastOpener::OnRefused(uint response) {
  // Code 1 is a cancellation by the user. While sources are chosen or the cast starts, that means
  // the desktop's dialog was closed; during CreateSession there is no such dialog, hence the other
  // text.
  if (response == 1) {
    Fail(step_ == TStep::Start || step_ == TStep::SelectSources
             ? "no se eligió qué pantalla compartir en el diálogo del escritorio (se canceló)"
             : "el escritorio no dio permiso para grabar la pantalla");
    return;
  }
  Fail(WlrootsDesktop(Desktop()) ? "el escritorio no permitió grabar la pantalla (revisa la configuración de "
                                   "xdg-desktop-portal-wlr y que PipeWire esté en marcha)"
                                 : "el escritorio no permitió grabar la pantalla");
}

void TScreenCastOpener::CreateSession() {
  step_ = TStep::CreateSession;
  // Two separate tokens: one makes the path of this request known in advance, the other that of
  // the session, which outlives the request.
  const QString token = NewPortalToken();
  const QString sessionToken = NewPortalToken();
  // Known before the answer, so that an open abandoned meanwhile can close it.
  sessionPath_ = PortalSessionPath(bus_, sessionToken);
  Request("CreateSession",
          {QVariantMap{{"handle_token", token}, {"session_handle_token", sessionToken}}}, token,
          [this](const QVariantMap& results) {
            const QString handle = results.value("session_handle").toString();
            // The handle that the portal reports wins over the predicted path, which stays in use
            // only when the answer has none.
            if (!handle.isEmpty()) sessionPath_ = handle;
            SelectSources();
          });
}

void TScreenCastOpener::SelectSources() {
  step_ = TStep::SelectSources;
  const QString token = NewPortalToken();
  QVariantMap options{{"handle_token", token}, {"types", kSourceMonitor}, {"multiple", false}};
  // Options are sent only to portals whose version knows them: version 1 gets neither, version 3
  // gets the cursor mode alone, and version 4 also gets persistence and the stored token.
  if (version_ >= 2) options.insert("cursor_mode", cursorMode_);
  if (version_ >= 4) {
    options.insert("persist_mode", kPersistUntilRevoked);
    const std::string stored = readToken_ ? readToken_() : std::string();
    // An empty token counts as none, which is how Fail makes the desktop ask again.
    if (!stored.empty()) options.insert("restore_token", QString::fromStdString(stored));
  }
  Request("SelectSources", {QVariant::fromValue(QDBusObjectPath(sessionPath_)), options}, token,
          [this](const QVariantMap&) { StartCast(); });
}

void TScreenCastOpener::StartCast() {
  step_ = TStep::Start;
  const QString token = NewPortalToken();
  // The portal wants the window number in hexadecimal: 44040199 becomes "x11:2a00007". Without a
  // parent window the text is empty, and the dialog belongs to no window.
  const QString parent = parentWindow_ ? QStringLiteral("x11:%1").arg(parentWindow_, 0, 16) : QString();
  Request("Start", {QVariant::fromValue(QDBusObjectPath(sessionPath_)), parent, QVariantMap{{"handle_token", token}}},
          token, [this](const QVariantMap& results) {
            // A restore token serves once: the new one replaces it, and none
            // (the user chose not to be remembered) clears it.
            if (storeToken_) storeToken_(results.value("restore_token").toString().toStdString());
            // Stays empty when the answer has no streams or an empty list, which ends the open
            // below. The token has been stored by then, whatever the list holds.
            std::optional<std::uint32_t> node;
            const QVariant streams = results.value("streams");
            if (streams.canConvert<QDBusArgument>()) {
              const QDBusArgument list = streams.value<QDBusArgument>();
              // The list is read in place, as an array of structures with an id followed by a map.
              // Each field must be read in that order, even the properties that are not used, to
              // reach the next entry.
              list.beginArray();
              while (!list.atEnd()) {
                uint id = 0;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                // One source was asked for, so the first stream is taken and later ones are only
                // read past.
                if (!node) node = id;
              }
              list.endArray();
            }
            if (!node) {
              Fail("el escritorio no compartió ninguna pantalla");
              return;
            }
            OpenRemote(*node);
          });
}

// The descriptor comes in the reply of the call itself, not through a request object, so this does
// not use Request. No deadline_ runs here; the call's own time limit turns silence into an error.
void TScreenCastOpener::OpenRemote(std::uint32_t node) {
  step_ = TStep::Remote;
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kInterface, "OpenPipeWireRemote");
  call << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariantMap();
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, static_cast<int>(kPortalWait.count())), this);
  const std::uint64_t attempt = attempt_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt, node](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (attempt != attempt_) return;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
    if (reply.isError()) {
      OnCallError(reply.error().name(), reply.error().message());
      return;
    }
    // Ours to give to PipeWire; the reply closes its own copy.
    const int fd = reply.value().isValid() ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    // Covers both a reply without a valid descriptor and a failed duplication. The duplicate is
    // numbered 3 or higher, clear of the standard streams, and is closed if the program executes
    // another.
    if (fd < 0) {
      Fail("el portal de escritorio no dio acceso a PipeWire, que trae las imágenes de la pantalla");
      return;
    }
    try {
      stream_ = std::make_unique<TPipeWireStream>(fd, node);
    } catch (const ERecordingFailed& e) {
      Fail(e.Reason());
      return;
    }
    WatchFrames();
  });
}

// A markedSerial_ of 0 tells OnTick that no picture has been checked yet, and the zero offset is
// what Succeed uses when there is no marker to measure one.
void TScreenCastOpener::WatchFrames() {
  step_ = TStep::Frames;
  since_ = std::chrono::steady_clock::now();
  offset_ = TMarkerOffset{};
  markedSerial_ = 0;
  placement_.reset();
  tick_.start();
}

// Works in two phases told apart by markedSerial_. First it waits for a picture and checks that
// its size fits the chosen monitor, then shows the marker; on later ticks it looks for that marker
// in the latest picture. Each phase has its own time limit, counted from since_.
void TScreenCastOpener::OnTick() {
  if (step_ != TStep::Frames || !stream_) return;
  const auto elapsed = std::chrono::steady_clock::now() - since_;
  const TPipeWireStream::TStatus status = stream_->Status();
  if (!status.failure.empty()) {
    Fail(status.failure);
    return;
  }
  // No picture has arrived yet; keep polling until kFirstPicture has passed.
  if (status.serial == 0) {
    if (elapsed > kFirstPicture) {
      Fail("el escritorio no envió ninguna imagen de la pantalla (puede que solo ofrezca memoria de vídeo, que "
           "Velamira no lee, o que PipeWire no tenga un gestor de sesión en marcha)");
    }
    return;
  }

  if (markedSerial_ == 0) {
    // The first picture: it must be the hole's monitor, at its scale.
    if (area_.scale <= 0) {
      // A picture of 2880 x 1800 for a screen of 1920 x 1200 gives 1.5. When the shapes disagree
      // the scale stays 0, and the test below refuses the picture.
      const std::optional<double> scale = PictureScale(status.width, status.height, area_.rect);
      if (scale) area_.scale = *scale;
    }
    // Each side may be one pixel off, for rounding. A monitor of 1920 x 1080 at scale 1.25 expects
    // 2400 x 1350, so 2400 x 1351 passes and 2560 x 1440 does not.
    const bool fits = area_.scale > 0 &&
                      std::abs(ScaleCoordinate(area_.rect.Width(), area_.scale) - status.width) <= 1 &&
                      std::abs(ScaleCoordinate(area_.rect.Height(), area_.scale) - status.height) <= 1;
    if (!fits) {
      Fail("el escritorio comparte otra pantalla que aquella en la que está el marco de Velamira: elige esa en su "
           "diálogo",
           true);
      return;
    }
    // The serial is not 0 here, so this also moves OnTick to its second phase; since_ restarts so
    // that kMarkerWait does not include the wait for the first picture.
    markedSerial_ = status.serial;
    since_ = std::chrono::steady_clock::now();
    // Screenshots count their codes from 1 and opens from 0x8001, so both give MarkerCode
    // different numbers until the screenshots reach their 32769th. Each open takes a new number.
    code_ = MarkerCode(0x8000u + ++opens_);
    placement_ = marker_ ? marker_->ShowMarker(code_) : std::nullopt;
    // No marker to check with (the frame is not shown): as the screenshots do.
    if (!placement_) Succeed();
    // The picture at hand was made before the marker was painted, so the search begins with the
    // next tick.
    return;
  }

  if (const std::optional<TMarkerOffset> offset =
          FindMarkerInStream(*stream_, status.width, status.height, *placement_, area_, code_)) {
    offset_ = *offset;
    Succeed();
    return;
  }
  // Tested after the search, so a marker found on the last tick still counts even if the time has
  // just run out.
  if (elapsed > kMarkerWait) {
    Fail("las imágenes que envía el escritorio no muestran el marco de Velamira donde está: puede que en su "
         "diálogo se eligiera otra pantalla que aquella en la que está el marco, o que el marco esté tapado",
         true);
  }
}

// Turns the checked stream into the source. The hole is taken relative to the monitor, scaled,
// then shifted: a left edge at 2020 on a monitor starting at 1920 with scale 1.5 becomes 150, or
// 151 when the marker was found one pixel to the right.
void TScreenCastOpener::Succeed() {
  const TPipeWireStream::TStatus status = stream_->Status();
  // The hole in the monitor's pixels; an offset the marker showed moves it
  // as it moved the marker.
  const TRect crop =
      Moved(ScaleRect(Moved(hole_, -area_.rect.left, -area_.rect.top), area_.scale), offset_.dx, offset_.dy);
  // The same rectangle that the source will pass to CopyLatest for each frame.
  stream_->Keep(crop);
  std::unique_ptr<TPipeWireStream> stream = std::move(stream_);
  // Moving the unique_ptr leaves the stream at the same address, so this pointer still refers to
  // it once the source owns it. The session's callback uses it to report that the desktop has
  // closed the sharing.
  TPipeWireStream* raw = stream.get();
  auto session = std::make_unique<TScreenCastSession>(bus_, sessionPath_, [raw] { raw->Fail(kStopped); });
  // Handed over: Reset must not close it.
  sessionPath_.clear();
  // The size given here is the one the crop was worked out for; Copy refuses to go on if it
  // changes.
  auto source = std::make_unique<TScreenCastSource>(std::move(session), std::move(stream), crop, status.width,
                                                    status.height, status.serial);
  TOpened opened = std::move(onOpened_);
  onOpened_ = nullptr;
  onFailed_ = nullptr;
  // The stream and the session path are gone from the members by now, so this only stops the
  // timers, hides the marker and returns to Idle.
  Reset();
  ++attempt_;
  // Comes last and uses a local copy, so the caller may open again or destroy the opener from
  // inside it.
  if (opened) opened(std::move(source));
}

}  // namespace velamira
