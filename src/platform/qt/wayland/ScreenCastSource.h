#pragma once
// Recording the hole in a Wayland session. The X server the program talks to
// cannot read the screen there, so the pictures come from the desktop's
// ScreenCast portal: it asks the user (once: the answer is kept as a restore
// token, which the caller stores in the settings) which monitor to share,
// and hands over a PipeWire stream of it. The hole is cut out of that
// monitor's pictures where the X side says it is, scaled as the compositor
// scales Xwayland's windows for the output.
//
// Before the source is handed out, the frame paints its marker code and the
// stream's first pictures must show it where the X side expects it: a
// monitor other than the frame's, chosen in the desktop's dialog, or a
// layout the two sides see differently, is refused rather than recorded in
// the wrong place. The pointer is recorded (drawn into the pictures), as
// screen recorders do, where the desktop can; hidden otherwise.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Ports.h"
#include "platform/ScreenMarker.h"
#include "platform/qt/wayland/WaylandOutputs.h"
#include "recording/RecordingPorts.h"

namespace velamira {

class TPipeWireStream;
class TPortalRequest;
class TX11ScreenGrabber;

// A portal session for as long as the object lives: closed then, so that
// the desktop stops sharing the screen (and drops its sharing indicator).
class TScreenCastSession : public QObject {
  Q_OBJECT

 public:
  // `onClosed` runs when the desktop closes the session on its own.
  TScreenCastSession(QDBusConnection bus, QString path, std::function<void()> onClosed);
  ~TScreenCastSession() override;
  TScreenCastSession(const TScreenCastSession&) = delete;
  TScreenCastSession& operator=(const TScreenCastSession&) = delete;
  const QString& Path() const { return path_; }

 private Q_SLOTS:
  void OnClosed(const QVariantMap& details);

 private:
  QDBusConnection bus_;
  QString path_;
  std::function<void()> onClosed_;
  bool subscribed_ = false;
};

class TScreenCastOpener final : public QObject, public IFrameSourceOpener {
  Q_OBJECT

 public:
  using TReadToken = std::function<std::string()>;
  using TStoreToken = std::function<void(const std::string&)>;

  // `windows` tells where the outputs lie on the X screen; `marker` paints
  // the check (null: no check, as when the frame is not shown);
  // `parentWindow` is the X11 window the desktop's dialog belongs to (0:
  // none). The token functions read and store the restore token; an empty
  // token means none. All must outlive the opener.
  TScreenCastOpener(TX11ScreenGrabber& windows, IScreenMarker* marker, std::uint64_t parentWindow,
                    TReadToken readToken, TStoreToken storeToken,
                    QDBusConnection bus = QDBusConnection::sessionBus());
  ~TScreenCastOpener() override;

  void Open(const TRect& hole, TOpened onOpened, TFailed onFailed) override;
  void Cancel() override;
  void SetFrameWindow(IScreenMarker* marker, std::uint64_t window) override {
    marker_ = marker;
    parentWindow_ = window;
  }

 private:
  enum class TStep { Idle, Properties, CreateSession, SelectSources, Start, Remote, Frames };

  void AskProperties();
  void OnProperties(const QVariantMap& properties);
  void CreateSession();
  void SelectSources();
  void StartCast();
  void OpenRemote(std::uint32_t node);
  void WatchFrames();
  void OnTick();
  // A request whose Response moves the open on; `then` runs on success.
  void Request(const QString& method, const QList<QVariant>& arguments, const QString& token,
               std::function<void(const QVariantMap&)> then);
  void OnCallError(const QString& errorName, const QString& message);
  void OnRefused(uint response);
  void Fail(const std::string& reason, bool forgetToken = false);
  void Succeed();
  // Lets go of everything the open in progress holds; closes its portal
  // session unless it was handed over.
  void Reset();

  TX11ScreenGrabber& windows_;
  IScreenMarker* marker_;
  std::uint64_t parentWindow_;
  TReadToken readToken_;
  TStoreToken storeToken_;
  QDBusConnection bus_;

  // The open in progress.
  TStep step_ = TStep::Idle;
  std::uint64_t attempt_ = 0;
  TRect hole_;
  TOpened onOpened_;
  TFailed onFailed_;
  std::unique_ptr<TPortalRequest> request_;
  QTimer deadline_;
  uint version_ = 0;
  uint cursorMode_ = 1;
  QString sessionPath_;
  std::unique_ptr<TPipeWireStream> stream_;
  // The output that shows the hole, its scale unknown (0) until the first
  // picture where the layout could not be learnt.
  TScreenArea area_;
  QTimer tick_;
  // When the step now watched began: the first picture, then the marker.
  std::chrono::steady_clock::time_point since_;
  // Where the marker showed relative to where it was expected, in the
  // monitor's pixels.
  TMarkerOffset offset_;
  std::optional<TMarkerPlacement> placement_;
  std::uint32_t code_ = 0;
  std::uint64_t markedSerial_ = 0;
  std::uint32_t opens_ = 0;
};

// The monitor (an output's area of the X screen) that shows `hole`, from
// `areas`: the one it touches, when it touches only one. None when it
// touches none; the areas it touches when it touches several, in `several`.
std::optional<TScreenArea> AreaOfHole(const std::vector<TScreenArea>& areas, const TRect& hole, bool* several);

// The Spanish reason for a failed ScreenCast portal call, by the D-Bus error
// name and the desktop (XDG_CURRENT_DESKTOP).
std::string ScreenCastErrorReason(const QString& errorName, const QString& desktop);

}  // namespace velamira
