#include "app/Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>
#include <cmath>
#include <vector>

#include "app/FormTama.h"
#include "app/BusyRequest.h"
#include "app/ScreenPixels.h"
#include "app/StartupSteps.h"
#include "app/WTaskBar.h"
#include "assets/Assets.h"
#include "capture/CaptureCommand.h"
#include "capture/FrameLogic.h"
#include "capture/Positioning.h"
#include "dialogs/FormAyuda.h"
#include "dialogs/FormCapGuardada.h"
#include "dialogs/FormCreditos.h"
#include "dialogs/FormMisSubidas.h"
#include "dialogs/FormOpciones.h"
#include "dialogs/LinkSettings.h"
#include "platform/ScreenMarker.h"
#include "platform/qt/Platform.h"
#include "web/ShareActions.h"

namespace velamira {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QRegion toRegion(const std::vector<TRect>& rects) {
  QRegion region;
  for (const TRect& r : rects) region += QRect(r.left, r.top, r.Width(), r.Height());
  return region;
}

const QColor kNavy(0, 0, 128);
const QColor kRecordingRed(220, 30, 30);

// Where the frame paints its code for a portal capture: a row of cells on
// its top border, clear of the corner.
QRect MarkerStrip() { return QRect(8, 0, kMarkerCells * TFrmMain::kBorder, TFrmMain::kBorder); }

// Serves events for `ms` milliseconds while the window system catches up.
void ServeEventsFor(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents) {
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec(flags);
}
const QColor kHintColour(166, 202, 240);

}  // namespace

std::string defaultCaptureFolder(const std::string& picturesFolder, const std::string& executableFolder,
                                 IFileSystem& files) {
  auto withSlash = [](std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
  };
  if (!picturesFolder.empty() && files.FolderExists(picturesFolder)) {
    return withSlash(picturesFolder) + "Capturas Velamira/";
  }
  return withSlash(executableFolder) + "capturas/";
}

TFrmMain::TFrmMain(TMainServices services, std::string defaultFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), services_(services), wayland_(IsWaylandSession()) {
  setObjectName("FrmMain");
  if (wayland_) {
    // Compositors that ignore an X11 window's shape when they draw it still
    // honour its alpha; tiling ones float dialogs at their own size.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlag(Qt::Dialog);
  }
  setWindowTitle("Velamira");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // A hole of at least one pixel, and room for the close box.
  setMinimumSize(2 * kBorder + 40, TFrameMargins::top + TFrameMargins::bottom + 1);
  resize(kDesignWidth, kDesignHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kDesignWidth / 2, kDesignHeight / 2));
  }
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kNavy);
  setPalette(pal);
  setAutoFillBackground(!wayland_);

  // Hints: quick to appear, long to stay, sky blue.
  QPalette hints = QToolTip::palette();
  hints.setColor(QPalette::ToolTipBase, kHintColour);
  hints.setColor(QPalette::ToolTipText, Qt::black);
  QToolTip::setPalette(hints);

  BuildToolBar();
  BuildMenus();
  // The format menu holds the mouse while it is open, so the button never
  // sees it leave and would stay lit after a choice.
  connect(PopupMenuFormatos, &QMenu::aboutToHide, btn_formato, [this] {
    if (btn_formato->rect().contains(btn_formato->mapFromGlobal(QCursor::pos()))) return;
    btn_formato->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(btn_formato, &leave);
    btn_formato->update();
  });

  RegisterHotKey(true);
  state_.captureCounter = 0;
  state_.captureFolder = std::move(defaultFolder);
  ImportLegacySettings(services_.settings, services_.files, state_.captureFolder, Bounds());
  btn_marco->click();
  if (!services_.files.FolderExists(state_.captureFolder)) services_.files.CreateFolder(state_.captureFolder);

  // The start-up check waits for the settings (FormActivate starts it): a
  // message box shown during creation must not run it before they are read.
  TimerINI = new QTimer(this);
  TimerINI->setObjectName("TimerINI");
  TimerINI->setSingleShot(true);
  TimerINI->setInterval(1);
  connect(TimerINI, &QTimer::timeout, this, &TFrmMain::TimerINITimer);

  WinTaskbar = new TWinTaskbar(this);
  WinTaskbar->setObjectName("WinTaskbar");
  WinTaskbar->SetHint("Velamira");
  WinTaskbar->LoadIcon(QIcon(assets::kProgramIcon));
  WinTaskbar->SetShowIcon(true);
}

TFrmMain::~TFrmMain() {
  if (hotKeyActive_) services_.hotKey.Unregister();
}

void TFrmMain::SetDialogs(const TMainDialogs& dialogs) {
  options_ = dialogs.options;
  postCapture_ = dialogs.postCapture;
  about_ = dialogs.about;
  sizeDialog_ = dialogs.size;
  help_ = dialogs.help;
  uploads_ = dialogs.uploads;
  if (!dialogs.options || !dialogs.postCapture) return;
  capture_ = std::make_unique<TCaptureCommand>(state_, *this, *dialogs.options, *dialogs.postCapture, *this,
                                               services_.writer,
                                               services_.screen, services_.clipboard, services_.messages,
                                               services_.sound, services_.files, services_.clock);
}

// ---------------------------------------------------------------------------
// Frame and modes

void TFrmMain::ApplyRegion(const QRegion& region) {
  region_ = region;
  if (wayland_ && isVisible()) {
    // Qt paints only inside the mask, and a compositor that ignores the
    // shape would go on showing what was last drawn outside it: the whole
    // window is painted once, clear outside the new region, first.
    clearMask();
    repaint();
  }
  setMask(region);
  update();
}

void TFrmMain::FormResize() {
  const int w = width(), h = height();
  state_.hole = HoleRect(w, h);
  ApplyRegion(toRegion(FrameRegion(w, h)));
  if (state_.mode == TCaptureMode::Frame) {
    ShowHoleSize();
  } else {
    setWindowTitle(qs(TitleAfterResize(state_.mode, w, h)));
  }
}

void TFrmMain::ShowHoleSize() {
  // The size of the capture, which on a scaled display is not the size of
  // the hole in the interface's units: a compositor may scale our window for
  // the output under it, and the copies come in the output's pixels.
  const TRect onScreen = HoleOnScreen();
  const TRect hole = ScaleRect(onScreen, services_.screen.CopyScale(onScreen));
  setWindowTitle(qs(FrameTitleForHole(hole.Width(), hole.Height())));
}

void TFrmMain::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Onto an output of another scale, or another screen of Qt's.
  if (state_.mode == TCaptureMode::Frame) ShowHoleSize();
}

double TFrmMain::DeviceRatio() const {
  const QWindow* window = windowHandle();
  return window ? window->devicePixelRatio() : devicePixelRatioF();
}

void TFrmMain::RefreshPosition() {
  const WId id = internalWinId();
  // Before the window is shown the server only knows where it was created.
  if (!id || !windowHandle() || !windowHandle()->isExposed()) return;
  const std::optional<TRect> onScreen = services_.screen.WindowOnScreen(id);
  if (!onScreen) return;
  const QPoint actual(onScreen->left, onScreen->top);
  const QPoint believed = ToDevicePixels(pos(), screen());
  // A few pixels apart may be our own last move still on its way through
  // the window manager (arrow keys held down); a missed move is the whole
  // distance to where the window manager first put the window.
  constexpr int kInFlight = 16;
  if (std::abs(actual.x() - believed.x()) <= kInFlight && std::abs(actual.y() - believed.y()) <= kInFlight) return;
  move(FromDevicePixels(actual));
}

void TFrmMain::SetHoleSize(int width, int height) {
  if (recordingShown_) return;
  RefreshPosition();
  const TWindowSize size =
      WindowSizeForDeviceHole(width, height, DeviceRatio() * services_.screen.CopyScale(HoleOnScreen()));
  resize(size.width, size.height);
}

void TFrmMain::sacaMarco() { ApplyRegion(toRegion(TitleStripRegion(width(), height()))); }

void TFrmMain::btn_marcoClick() {
  btn_marco->setChecked(true);
  state_.mode = TCaptureMode::Frame;
  FormResize();
}

void TFrmMain::btn_ventanaClick() {
  btn_ventana->setChecked(true);
  state_.mode = TCaptureMode::ActiveWindow;
  sacaMarco();
  setWindowTitle(qs(ActiveWindowTitle()));
}

void TFrmMain::btn_pantalla_completaClick() {
  btn_pantalla_completa->setChecked(true);
  state_.mode = TCaptureMode::FullScreen;
  // Full-screen captures hide the window anyway; keeping it on top would only
  // make the menu's check mark disagree with the window, so both go off.
  if (Siemprearriba1->isChecked()) {
    Siemprearriba1->setChecked(false);
    Siemprearriba1Click();
    return;  // the re-click of the mode button finishes the selection
  }
  sacaMarco();
  setWindowTitle(qs(FullScreenTitle()));
}

void TFrmMain::SelectFormat(TOutputFormat format) {
  QAction* entry = format == TOutputFormat::JPG   ? JPGFoto1
                   : format == TOutputFormat::GIF ? GIFImagen1
                   : format == TOutputFormat::BMP ? BMP1
                   : format == TOutputFormat::PNG ? PNGsinprdida1
                                                  : Copiaralportapapeles1;
  if (!entry->isChecked()) entry->setChecked(true);
  state_.format = format;
  btn_formato->setText(qs(FormatCaption(format)));
}

void TFrmMain::Siemprearriba1Click() {
  const bool onTop = Siemprearriba1->isChecked();
  state_.alwaysOnTop = onTop;
  const bool wasVisible = isVisible();
  RefreshPosition();
  const QRect geometry = this->geometry();
  if (hotKeyActive_) {
    services_.hotKey.Unregister();
    hotKeyActive_ = false;
  }
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);  // gives the window a new native window
  setGeometry(geometry);
  if (wasVisible) show();
  if (btn_pantalla_completa->isChecked()) {
    btn_pantalla_completa->click();
  } else if (btn_ventana->isChecked()) {
    btn_ventana->click();
  } else {
    btn_marco->click();
  }
  RegisterHotKey(false);
}

void TFrmMain::RegisterHotKey(bool warnOnFailure) {
  hotKeyActive_ = services_.hotKey.Register([this] { presses_.Press(THotKeyPresses::TSource::X11Grab); });
  if (!hotKeyActive_ && warnOnFailure) {
    services_.messages.Show(
        nullptr, "No se pudo registrar la hot-key CTRL+F12 porque está siendo usada por otra aplicación.",
        "Hot-key no activada", TMsgIcon::Warning, TMsgButtons::Ok);
  }
}

void TFrmMain::WMHotKey(int id) {
  // An upload holds back all input but its cancel; a capture now would empty
  // the share link the upload is about to store.
  if (postCapture_ != nullptr && postCapture_->Uploading()) return;
  if (id == kHotKeyId) btn_capturar->click();
}

void TFrmMain::btn_capturarClick() {
  if (capture_) capture_->Run();
}

void TFrmMain::btn_grabarClick() {
  if (recording_) recording_->Toggle();
}

bool TFrmMain::CaptureBusy() { return capture_ && capture_->Running(); }

void TFrmMain::ShowRecording(bool on) {
  if (on == recordingShown_) return;
  recordingShown_ = on;
  btn_grabar->setIcon(QIcon(QString::fromLatin1(on ? assets::kToolStopRecording : assets::kToolRecord)));
  const QString hint = on ? QString::fromUtf8("Detener la grabación (CTRL+SHIFT+F12)")
                          : QString::fromUtf8("Grabar lo que muestra el marco (CTRL+SHIFT+F12)");
  btn_grabar->setToolTip(hint);
  btn_grabar->setAccessibleName(on ? QString::fromUtf8("Detener la grabación") : QString::fromUtf8("Grabar"));
  Grabar1->setText(on ? QString::fromUtf8("Detener la grabación\tCtrl+Shift+F12")
                      : QString::fromUtf8("Grabar lo que muestra el marco\tCtrl+Shift+F12"));
  // The hole must keep showing what is recorded: no other mode, no other
  // size or place until the clip is complete.
  for (QToolButton* b : {btn_pantalla_completa, btn_ventana, btn_marco}) b->setEnabled(!on);
  if (on) {
    setFixedSize(size());
  } else {
    setMinimumSize(2 * kBorder + 40, TFrameMargins::top + TFrameMargins::bottom + 1);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  update();
}

void TFrmMain::RestoreTitle() {
  switch (state_.mode) {
    case TCaptureMode::Frame: ShowHoleSize(); break;
    case TCaptureMode::ActiveWindow: setWindowTitle(qs(ActiveWindowTitle())); break;
    case TCaptureMode::FullScreen: setWindowTitle(qs(FullScreenTitle())); break;
  }
  update();
}

void TFrmMain::CaptureOnRequest(const std::function<void(const TCaptureOutcome&)>& onOutcome) {
  if (!capture_) {
    onOutcome(TCaptureOutcome{TCaptureOutcome::TKind::Failed, {}, "la ventana de Velamira no está lista"});
    return;
  }
  capture_->Run(onOutcome);
}

void TFrmMain::btn_abrirCarpClick() {
  if (!services_.files.FolderExists(state_.captureFolder)) services_.files.CreateFolder(state_.captureFolder);
  services_.shell.Open(state_.captureFolder);
}

void TFrmMain::Ultimacaptura1Click() {
  if (!postCapture_) return;
  reabrirUltimaCaptura(*postCapture_, services_.messages, services_.files, [this] { SetLastCaptureEnabled(false); });
}

void TFrmMain::OpcionesmenuClick() {
  if (options_) options_->exec();
}

void TFrmMain::TimerINITimer() {
  TimerINI->stop();
  startupPending_ = true;
  ContinueStartup();
}

void TFrmMain::ContinueStartup() {
  if (!startupPending_) return;
  // The first run's windows wait until the desktop shortcut's request is out
  // (or known to be impossible), never for its answer: a window opened
  // before would hold the request back for as long as the user reads it.
  if (desktopShortcut_ && desktopShortcut_->State() == IDesktopShortcut::TState::Checking) return;
  startupPending_ = false;
  AskForDragFullWindows(services_.dragFullWindows, services_.messages);
  startupDone_ = true;
  if (hotKeyNote_) {
    if (const std::optional<std::string> why = WaylandNoteReason(desktopShortcut_)) mostrarNotaWayland(*why);
  }
  if (showHelp_) ayudaRapida();
}

void TFrmMain::DesktopShortcutChanged(IDesktopShortcut::TState state) {
  if (help_ && hotKeyNote_) {
    help_->SetWaylandNote(true, state == IDesktopShortcut::TState::Bound ? std::optional(desktopShortcut_->Trigger())
                                                                          : std::nullopt);
  }
  if (startupPending_) {
    // Not inside the desktop's callback: a modal window there would hold
    // back whatever the shortcut does after telling us.
    QTimer::singleShot(0, this, [this] { ContinueStartup(); });
  } else if (state == IDesktopShortcut::TState::Failed && startupDone_ && hotKeyNote_) {
    // The desktop gave up after the start-up check: the key works in X11
    // windows only after all. Not from inside the bus's signal.
    QTimer::singleShot(0, this, [this] { mostrarNotaWayland(desktopShortcut_->Reason()); });
  }
}

// ---------------------------------------------------------------------------
// Settings

void TFrmMain::mostrarNotaWayland(const std::string& why) { ShowWaylandNoteOnce(services_.settings, services_.messages, why); }

void TFrmMain::FormActivate() {
  if (activated_) return;
  activated_ = true;
  // A place beyond all the screens' right or bottom edge is on a screen that
  // is gone.
  QRect screens;
  for (const QScreen* each : QGuiApplication::screens()) screens |= each->geometry();
  showHelp_ = ReadSettings(services_.settings, services_.files, *this, screens.right() + 1, screens.bottom() + 1);
  if (const std::string trouble = services_.settings.Trouble(); !trouble.empty()) {
    services_.messages.Show(nullptr, trouble, settings::kSaveFailedCaption, TMsgIcon::Warning, TMsgButtons::Ok);
  }
  std::vector<TRect> areas;
  for (const QScreen* each : QGuiApplication::screens()) {
    const QRect a = FittingArea(*each);
    areas.push_back({a.left(), a.top(), a.left() + a.width(), a.top() + a.height()});
  }
  const TWindowBounds kept = KeepOnScreens(Bounds(), areas, minimumWidth(), minimumHeight());
  setGeometry(kept.left, kept.top, kept.width, kept.height);
  if (desktopShortcut_) {
    desktopShortcut_->Start(
        static_cast<std::uint64_t>(winId()), [this](IDesktopShortcut::TState state) { DesktopShortcutChanged(state); },
        [this] { presses_.Press(THotKeyPresses::TSource::Desktop); });
  }
  TimerINI->start();
}

void TFrmMain::FormCloseQuery() {
  WriteSettings(services_.settings, services_.messages, Bounds(), state_.captureFolder, state_.format);
}

TWindowBounds TFrmMain::Bounds() {
  RefreshPosition();
  const QRect g = geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}
void TFrmMain::SetTop(int top) { move(x(), top); }
void TFrmMain::SetLeft(int left) { move(left, y()); }
void TFrmMain::SetWidth(int width) { resize(std::max(width, minimumWidth()), height()); }
void TFrmMain::SetHeight(int height) { resize(width(), std::max(height, minimumHeight())); }

void TFrmMain::SetNoShowHelpTicked(bool ticked) {
  if (help_) help_->SetNoShowHelpTicked(ticked);
}

// ---------------------------------------------------------------------------
// Positioning aids, help and links

void TFrmMain::FormKeyDown(int keyCode, bool ctrl) {
  if (recordingShown_) return;
  btn_marco->setChecked(true);
  btn_marco->click();
  const TWindowBounds before = Bounds();
  const TWindowBounds after = BoundsAfterKey(before, keyCode, ctrl);
  if (after.left != before.left || after.top != before.top) move(after.left, after.top);
  if (after.width != before.width) SetWidth(after.width);
  if (after.height != before.height) SetHeight(after.height);
}

// Presets are sizes of the picture they make, so they count device pixels.
void TFrmMain::N320x2401Click() { SetHoleSize(320, 240); }

void TFrmMain::N160x1601Click() { SetHoleSize(160, 160); }

void TFrmMain::Ingresartamaomanualmente1Click() {
  if (sizeDialog_) sizeDialog_->exec();
}

void TFrmMain::ayudaRapida() {
  if (help_) help_->ShowModal();
}

void TFrmMain::Missubidas1Click() {
  if (uploads_) uploads_->ShowModal();
}

void TFrmMain::Acercade1Click() {
  if (about_) about_->ShowModal();
}

void TFrmMain::Chequearactualizaciones1Click() {
  if (checkingUpdates_) return;
  checkingUpdates_ = true;
  const std::unique_ptr<bool, void (*)(bool*)> done(&checkingUpdates_, [](bool* flag) { *flag = false; });
  // The prompt may name a service, which then arrives through
  // SetServiceSettings.
  if (service_.baseUrl.empty()) web::ExplainMissingService(services_.messages, nullptr, servicePrompt_);
  if (service_.baseUrl.empty()) return;
  TBusyHttpClient busy(services_.http);
  web::CheckForUpdates(service_, busy, services_.messages, services_.shell, nullptr);
}

void TFrmMain::Msprogramas1Click() { services_.shell.Open(links::kProgramsPage); }

void TFrmMain::Label1Click() { services_.shell.Open(links::kSocialPage); }

// ---------------------------------------------------------------------------
// ICaptureWindow

bool TFrmMain::IsActiveWindow() {
  // Qt learns of a focus change only after a short delay, and the hot-key can
  // arrive right after the user switched windows: ask the window manager,
  // and fall back to Qt's view when it names no window.
  const std::uint64_t foreground = services_.screen.ForegroundWindowId();
  if (foreground != 0) return foreground == static_cast<std::uint64_t>(winId());
  return QApplication::activeWindow() == this;
}
std::string TFrmMain::Title() { return windowTitle().toStdString(); }
void TFrmMain::SetTitle(const std::string& title) {
  setWindowTitle(qs(title));
  repaint();  // the title strip is ours to paint, and the capture blocks the loop
}
void TFrmMain::SetLastCaptureEnabled(bool enabled) {
  state_.lastCaptureEnabled = enabled;
  Ultimacaptura1->setEnabled(enabled);
}
void TFrmMain::BringToFront() {
  raise();
  activateWindow();
}

void TFrmMain::HideForCapture() {
  if (wayland_) {
    // Unmapped, the window would come back wherever the compositor puts new
    // windows; see-through from edge to edge it is just as absent from the
    // compositor's picture, and stays where the user put it.
    invisible_ = true;
    Panel1->hide();  // the tool bar draws itself over whatever we clear
    repaint();
  } else {
    hide();
  }
  QApplication::sync();
  // Let the screen repaint without the window; events keep being served.
  ServeEventsFor(500);
}

void TFrmMain::ShowAfterCapture() {
  if (invisible_) {
    invisible_ = false;
    Panel1->show();
    update();
    return;
  }
  show();
}

std::optional<TMarkerPlacement> TFrmMain::ShowMarker(std::uint32_t code) {
  const WId id = internalWinId();
  if (!id || !isVisible() || invisible_ || !windowHandle() || !windowHandle()->isExposed()) return std::nullopt;
  // Only where the window's region shows the top border (not around the
  // bare title strip of the other modes).
  const QRect strip = MarkerStrip();
  if (!region_.contains(strip)) return std::nullopt;
  const std::optional<TRect> onScreen = services_.screen.WindowOnScreen(id);
  if (!onScreen) return std::nullopt;
  marker_ = code;
  // Only the cells: the less the compositor has to take in, the sooner it
  // shows them.
  repaint(strip);
  // In the X server before the screenshot is asked for; the compositor shows
  // it a frame or two later, sooner than a screenshot request reaches it.
  QApplication::sync();
  const double ratio = DeviceRatio();
  TMarkerPlacement placement;
  placement.left = onScreen->left + RoundHalfUp(strip.left() * ratio);
  placement.top = onScreen->top;
  placement.cell = std::max(1, static_cast<int>(std::floor(kBorder * ratio)));
  return placement;
}

void TFrmMain::HideMarker() {
  marker_.reset();
  update(MarkerStrip());
}

TRect TFrmMain::HoleOnScreen() {
  // The window system knows where it cut the hole; asked only once the
  // native window exists, since asking for its id would create it.
  if (const WId id = internalWinId()) {
    if (const std::optional<TRect> onScreen = services_.screen.HoleOnScreen(id)) return *onScreen;
  }
  // No window system to ask (or no shape): Qt's geometry, scaled as the
  // window system scales it.
  const TRect local = DeviceHoleRect(width(), height(), DeviceRatio());
  const QPoint origin = ToDevicePixels(pos(), screen());
  return TRect{origin.x() + local.left, origin.y() + local.top, origin.x() + local.right,
               origin.y() + local.bottom};
}

std::optional<TRect> TFrmMain::OwnPixelsOnScreen() {
  const WId id = internalWinId();
  if (!id || !isVisible()) return std::nullopt;
  // Shown again a moment ago after a hidden capture: wait, boundedly, for
  // the window system to show it, and put our pixels on the screen.
  QWindow* window = windowHandle();
  if (window && !window->isExposed()) {
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&wait, window] {
      if (window->isExposed()) wait.quit();
    });
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    poll.start(10);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    if (!window->isExposed()) return std::nullopt;
  }
  repaint();
  // Inside the title strip, away from its edges, so that rounding at any
  // scale keeps the rectangle on the strip.
  const double ratio = DeviceRatio();
  const QRect strip(kBorder + 2, kBorder + 2, std::min(32, width() - 2 * kBorder - 4), kTitleStripHeight - 4);
  if (strip.isEmpty()) return std::nullopt;
  const TRect local{static_cast<int>(std::ceil(strip.left() * ratio)), static_cast<int>(std::ceil(strip.top() * ratio)),
                    static_cast<int>(std::floor((strip.left() + strip.width()) * ratio)),
                    static_cast<int>(std::floor((strip.top() + strip.height()) * ratio))};
  return services_.screen.ShownOnScreen(id, local);
}

// ---------------------------------------------------------------------------
// Painting, moving, sizing

QRect TFrmMain::CloseBoxRect() const {
  return QRect(width() - kBorder - 25, kBorder + 2, 21, kTitleStripHeight - 4);
}

void TFrmMain::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (invisible_) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    return;
  }
  // Red while recording: plain to see, and not in the hole.
  p.fillRect(rect(), recordingShown_ ? kRecordingRed : kNavy);
  const QRect strip(kBorder, kBorder, width() - 2 * kBorder, kTitleStripHeight);
  QLinearGradient gradient(strip.topLeft(), strip.bottomLeft());
  gradient.setColorAt(0, QColor(10, 36, 106));
  gradient.setColorAt(1, QColor(40, 90, 180));
  p.fillRect(strip, gradient);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(Qt::white);
  const QRect text = strip.adjusted(8, 0, -32, 0);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(windowTitle(), Qt::ElideRight, text.width()));
  const QRect box = CloseBoxRect();
  p.fillRect(box, QColor(200, 60, 50));
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(box.center() + QPoint(-4, -4), box.center() + QPoint(4, 4));
  p.drawLine(box.center() + QPoint(-4, 4), box.center() + QPoint(4, -4));
  if (marker_) {
    const auto colours = MarkerColours(*marker_);
    for (int i = 0; i < kMarkerCells; ++i) {
      const TMarkerColour& c = colours[static_cast<std::size_t>(i)];
      p.fillRect(QRect(MarkerStrip().left() + i * kBorder, 0, kBorder, kBorder), QColor(c.red, c.green, c.blue));
    }
  }
  if (wayland_) {
    // Whatever the shape leaves out (the hole, or all but the title strip)
    // must not show at all.
    p.setClipRegion(QRegion(rect()) - region_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
  }
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceToolBar();
  FormResize();
}

Qt::Edges TFrmMain::EdgesAt(const QPoint& pos) const {
  Qt::Edges edges;
  if (pos.x() < kBorder) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kBorder) edges |= Qt::RightEdge;
  if (pos.y() < kBorder) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kBorder) edges |= Qt::BottomEdge;
  return edges;
}

void TFrmMain::StartMove(const QPoint& globalPos) {
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  drag_ = DragKind::Move;
  dragStartGlobal_ = globalPos;
  dragStartGeometry_ = geometry();
}

void TFrmMain::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::LeftButton && CloseBoxRect().contains(pos)) {
    close();
    return;
  }
  // While recording the frame keeps its size and place.
  const Qt::Edges edges = recordingShown_ ? Qt::Edges() : EdgesAt(pos);
  if (recordingShown_ && event->button() == Qt::LeftButton) return;
  if (event->button() == Qt::LeftButton && edges) {
    if (windowHandle() && windowHandle()->startSystemResize(edges)) return;
    drag_ = DragKind::Resize;
    dragEdges_ = edges;
    dragStartGlobal_ = event->globalPosition().toPoint();
    dragStartGeometry_ = geometry();
    return;
  }
  if (event->button() == Qt::LeftButton && pos.y() < kBorder + kTitleStripHeight) {
    StartMove(event->globalPosition().toPoint());
    return;
  }
  QWidget::mousePressEvent(event);
}

void TFrmMain::mouseMoveEvent(QMouseEvent* event) {
  const QPoint delta = event->globalPosition().toPoint() - dragStartGlobal_;
  if (drag_ == DragKind::Move) {
    move(dragStartGeometry_.topLeft() + delta);
  } else if (drag_ == DragKind::Resize) {
    QRect g = dragStartGeometry_;
    const int minW = 2 * kBorder + 120, minH = kBorder + kTitleStripHeight + kToolBarHeight + kBorder;
    if (dragEdges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + delta.x(), g.right() - minW));
    if (dragEdges_ & Qt::RightEdge) g.setRight(std::max(g.right() + delta.x(), g.left() + minW));
    if (dragEdges_ & Qt::TopEdge) g.setTop(std::min(g.top() + delta.y(), g.bottom() - minH));
    if (dragEdges_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + delta.y(), g.top() + minH));
    setGeometry(g);
  } else {
    const Qt::Edges edges = EdgesAt(event->position().toPoint());
    if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge)) {
      setCursor(Qt::SizeFDiagCursor);
    } else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge)) {
      setCursor(Qt::SizeBDiagCursor);
    } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
      setCursor(Qt::SizeHorCursor);
    } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeVerCursor);
    } else {
      unsetCursor();
    }
  }
  QWidget::mouseMoveEvent(event);
}

void TFrmMain::mouseReleaseEvent(QMouseEvent* event) {
  drag_ = DragKind::None;
  QWidget::mouseReleaseEvent(event);
}

void TFrmMain::contextMenuEvent(QContextMenuEvent* event) { PopupMenu1->popup(event->globalPos()); }

void TFrmMain::setVisible(bool visible) {
  // Read before the native window exists, so that it is made on the screen
  // of its stored place, at that screen's scale, instead of moving there.
  if (visible) FormActivate();
  QWidget::setVisible(visible);
}

void TFrmMain::showEvent(QShowEvent* event) {
  FormActivate();
  QWidget::showEvent(event);
  // Qt draws the window anew for a screen of another scale.
  if (QWindow* window = windowHandle()) {
    connect(window, &QWindow::screenChanged, this, &TFrmMain::FormResize, Qt::UniqueConnection);
  }
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  FormCloseQuery();
  event->accept();
}

void TFrmMain::keyPressEvent(QKeyEvent* event) {
  // A modifier alone is not a key press of its own: CTRL+F12 pressed while
  // this window has the focus would otherwise leave full-screen mode on its
  // Ctrl and capture the frame instead.
  switch (event->key()) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return;
    default:
      break;
  }
  // The keyboard's ways to the context menu: the menu key, and Shift+F10.
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    PopupMenu1->popup(btn_opciones->mapToGlobal(QPoint(0, btn_opciones->height())));
    return;
  }
  int code = 0;
  switch (event->key()) {
    case Qt::Key_Left: code = kKeyLeft; break;
    case Qt::Key_Up: code = kKeyUp; break;
    case Qt::Key_Right: code = kKeyRight; break;
    case Qt::Key_Down: code = kKeyDown; break;
    default: break;
  }
  FormKeyDown(code, event->modifiers() & Qt::ControlModifier);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label1) {
    if (event->type() == QEvent::Enter) {
      QFont font = Label1->font();
      font.setUnderline(true);
      Label1->setFont(font);
    } else if (event->type() == QEvent::Leave) {
      QFont font = Label1->font();
      font.setBold(false);
      font.setItalic(false);
      font.setUnderline(false);
      font.setStrikeOut(false);
      Label1->setFont(font);
    } else if (event->type() == QEvent::MouseButtonPress) {
      return true;  // a link, not a handle: the tool bar must not start a move
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
               Label1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
      Label1Click();
      return true;
    }
  }
  if (watched == ImgSoloParaMoverVentana || watched == Panel1) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        StartMove(mouse->globalPosition().toPoint());
        return true;
      }
    } else if (event->type() == QEvent::MouseMove && drag_ == DragKind::Move) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      move(dragStartGeometry_.topLeft() + mouse->globalPosition().toPoint() - dragStartGlobal_);
      return true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      drag_ = DragKind::None;
    } else if (event->type() == QEvent::ContextMenu) {
      PopupMenu1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velamira
