#pragma once
// TFrmMain: the frame window. Its middle is a hole in the window's shape, so
// the screen shows through and clicks reach the windows below; around it are
// a painted title strip, the tool bar and a thin sizing border. The window
// holds no capture logic: the capture command does the work through the small
// interfaces this window implements.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "capture/CapturePorts.h"
#include "capture/CaptureState.h"
#include "capture/HotKeyPresses.h"
#include "capture/Settings.h"
#include "platform/Http.h"
#include "platform/Ports.h"
#include "recording/RecordingCommand.h"
#include "web/ServiceChoice.h"
#include "web/WebService.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace velamira {

class TCaptureCommand;
struct TCaptureOutcome;
class TFormAcerca;
class TFormTam;
class TFrmAyuda;
class TFrmCapGuar;
class TFrmMisSubidas;
class TFrmOpciones;
class TWinTaskbar;

// Everything the main window needs from the platform, made in one place.
struct TMainServices {
  IScreenGrabber& screen;
  IClipboard& clipboard;
  IMessageBoxes& messages;
  IShell& shell;
  ISoundPlayer& sound;
  IHotKey& hotKey;
  IDragFullWindows& dragFullWindows;
  IFileSystem& files;
  IClock& clock;
  ICaptureWriter& writer;
  ISettingsStore& settings;
  IHttpClient& http;
};

// The windows the main window opens, created after it. Any may be missing
// (tests); its entries then do nothing.
struct TMainDialogs {
  TFrmOpciones* options = nullptr;
  TFrmCapGuar* postCapture = nullptr;
  TFormAcerca* about = nullptr;
  TFormTam* size = nullptr;
  TFrmAyuda* help = nullptr;
  TFrmMisSubidas* uploads = nullptr;
};

// The capture folder when none is stored: the user's pictures folder plus
// "Capturas Velamira/", or "capturas/" beside the executable when there is no
// pictures folder.
std::string defaultCaptureFolder(const std::string& picturesFolder, const std::string& executableFolder,
                                 IFileSystem& files);

class TFrmMain : public QWidget,
                 public ICaptureWindow,
                 public IShareUrlCache,
                 public ISettingsWindow,
                 public IScreenMarker,
                 public IRecordingFrame {
  Q_OBJECT

 public:
  static constexpr int kHotKeyId = 500;
  static constexpr int kDesignWidth = 459;   // outer size: a 451 x 317 client area
  static constexpr int kDesignHeight = 350;
  static constexpr int kTitleStripHeight = 23;
  static constexpr int kToolBarHeight = 37;
  static constexpr int kBorder = 4;

  // The creation handler: hint settings, hot-key, counter, default folder
  // with the legacy import, frame mode, folder creation, tray icon.
  TFrmMain(TMainServices services, std::string defaultFolder, QWidget* parent = nullptr);
  ~TFrmMain() override;

  // The dialogs are created after the main window and handed over here.
  void SetDialogs(const TMainDialogs& dialogs);
  void SetDialogs(TFrmOpciones* options, TFrmCapGuar* postCapture) { SetDialogs(TMainDialogs{options, postCapture}); }

  TMainWindowState& State() { return state_; }
  const TMainWindowState& State() const { return state_; }

  // Event handlers, named after their components.
  void btn_capturarClick();
  // The camera button's capture asked for from outside the window (the
  // command line); `onOutcome` learns what came of it, once, before any
  // dialog or message box of the capture opens.
  void CaptureOnRequest(const std::function<void(const TCaptureOutcome&)>& onOutcome);
  void btn_marcoClick();
  void btn_ventanaClick();
  void btn_pantalla_completaClick();
  void btn_abrirCarpClick();
  void FormResize();
  // The title with the size a capture of the hole has now.
  void ShowHoleSize();
  void sacaMarco();
  void SelectFormat(TOutputFormat format) override;  // the format entries of both menus
  void Siemprearriba1Click();
  void Ultimacaptura1Click();
  void OpcionesmenuClick();
  void Missubidas1Click();
  void WMHotKey(int id);
  void TimerINITimer();
  // In a Wayland session CTRL+F12 only reaches the program while an X11
  // window has the focus: the start-up check then tells the user, once, how
  // to bind the capture command instead.
  void SetHotKeyNote(bool show) { hotKeyNote_ = show; }
  // CTRL+F12 bound by the desktop as well (where it can); started when the
  // window first comes up. Where it is bound the note is not shown; where
  // the desktop cannot bind it, or refuses, the note is. Not owned; null
  // for none.
  void SetDesktopShortcut(IDesktopShortcut* shortcut) { desktopShortcut_ = shortcut; }
  // Reads the settings, once, when the window first comes up.
  void FormActivate();
  // Stores the settings; never refuses the close.
  void FormCloseQuery();
  void FormKeyDown(int keyCode, bool ctrl);
  void N320x2401Click();
  void N160x1601Click();
  void Ingresartamaomanualmente1Click();
  void ayudaRapida();
  void Acercade1Click();
  void Chequearactualizaciones1Click();
  void Msprogramas1Click();
  // Where the update check asks; the built-in service unless changed.
  void SetServiceSettings(web::TServiceSettings settings) { service_ = std::move(settings); }
  // Where the user names a service when none is known.
  void SetServicePrompt(web::TServicePrompt prompt) { servicePrompt_ = std::move(prompt); }
  void Label1Click();
  // The show-help flag: set on a first run or by the stored flag.
  bool ShowHelpFlag() const { return showHelp_; }
  TWinTaskbar* Taskbar() const { return WinTaskbar; }

  // The region the window keeps, in window coordinates.
  QRegion CurrentRegion() const { return region_; }
  QMenu* MainMenu() const { return PopupMenu1; }
  QMenu* FormatMenu() const { return PopupMenuFormatos; }
  bool HotKeyActive() const { return hotKeyActive_; }

  // ICaptureWindow
  bool IsActiveWindow() override;
  std::string Title() override;
  void SetTitle(const std::string& title) override;
  void SetLastCaptureEnabled(bool enabled) override;
  void BringToFront() override;
  void HideForCapture() override;
  void ShowAfterCapture() override;
  TRect HoleOnScreen() override;
  std::optional<TRect> OwnPixelsOnScreen() override;

  // Sizes the window for a hole of `width` x `height` device pixels, the
  // units the title shows; the nearest size the display can show where it
  // cannot show that one.
  void SetHoleSize(int width, int height);

  // The record button, its menu entry and CTRL+SHIFT+F12 start and stop
  // `recording`; null (tests) leaves them without effect.
  void SetRecording(TRecordingCommand* recording) { recording_ = recording; }
  void btn_grabarClick();
  // IRecordingFrame (HoleOnScreen and SetTitle serve it too)
  bool CaptureBusy() override;
  void ShowRecording(bool on) override;
  void RestoreTitle() override;
  bool RecordingShown() const { return recordingShown_; }

  // IShareUrlCache
  void Clear() override { state_.shareUrl.clear(); }

  // IScreenMarker: the code goes on the top border, from 8 units in.
  std::optional<TMarkerPlacement> ShowMarker(std::uint32_t code) override;
  void HideMarker() override;

  // ISettingsWindow (SelectFormat above serves it too)
  TWindowBounds Bounds() override;
  void SetTop(int top) override;
  void SetLeft(int left) override;
  void SetWidth(int width) override;
  void SetHeight(int height) override;
  void SetCaptureFolder(const std::string& folder) override { state_.captureFolder = folder; }
  void SetNoShowHelpTicked(bool ticked) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void setVisible(bool visible) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The Wayland note of the start-up check, once per user; `why` says first
  // why the desktop did not bind the key, when it tried.
  void mostrarNotaWayland(const std::string& why = {});
  // The start-up check: the question on dragging, the note and the quick
  // help, once the desktop's shortcut request is out (or impossible).
  void ContinueStartup();
  void DesktopShortcutChanged(IDesktopShortcut::TState state);
  void BuildToolBar();
  void BuildMenus();
  void PlaceToolBar();
  void ApplyRegion(const QRegion& region);
  double DeviceRatio() const;
  // Qt can miss where the window manager put the window (a move reported
  // while it reparents the window), and would then move it there with the
  // next resize; this puts back the place the server knows.
  void RefreshPosition();
  void RegisterHotKey(bool warnOnFailure);
  void StartMove(const QPoint& globalPos);
  Qt::Edges EdgesAt(const QPoint& pos) const;
  QRect CloseBoxRect() const;
  QToolButton* MakeButton(const char* name, const QString& hint, int width, const char* icon);

  TMainServices services_;
  TMainWindowState state_;
  std::unique_ptr<TCaptureCommand> capture_;
  QPointer<TFrmOpciones> options_;
  QPointer<TFrmCapGuar> postCapture_;
  QPointer<TFormAcerca> about_;
  QPointer<TFormTam> sizeDialog_;
  QPointer<TFrmAyuda> help_;
  QPointer<TFrmMisSubidas> uploads_;
  bool activated_ = false;
  bool showHelp_ = false;
  bool hotKeyNote_ = false;
  IDesktopShortcut* desktopShortcut_ = nullptr;
  // The start-up check waits for the desktop's shortcut request to go out.
  bool startupPending_ = false;
  bool startupDone_ = false;
  THotKeyPresses presses_{[this] { WMHotKey(kHotKeyId); }};
  QRegion region_;
  bool hotKeyActive_ = false;
  bool hidden_for_capture_ = false;
  // In a Wayland session the compositor draws the window: the hole is made
  // see-through by alpha as well as by the shape, the window floats, and it
  // is made see-through instead of hidden for the copies that leave it out.
  bool wayland_ = false;
  bool invisible_ = false;  // see-through from edge to edge during a copy
  std::optional<std::uint32_t> marker_;
  web::TServiceSettings service_ = web::BuiltInServiceSettings();
  web::TServicePrompt servicePrompt_;
  // The check runs while the window keeps serving events; a second click
  // meanwhile starts no second request.
  bool checkingUpdates_ = false;

  // Manual moving and resizing, when the window manager refuses to do it.
  enum class DragKind { None, Move, Resize };
  DragKind drag_ = DragKind::None;
  Qt::Edges dragEdges_;
  QPoint dragStartGlobal_;
  QRect dragStartGeometry_;

  // Components, named as in the user interface.
  QWidget* Panel1 = nullptr;
  QLabel* ImgSoloParaMoverVentana = nullptr;
  QToolButton* btn_capturar = nullptr;
  QToolButton* btn_grabar = nullptr;
  QAction* Grabar1 = nullptr;
  TRecordingCommand* recording_ = nullptr;
  bool recordingShown_ = false;
  QToolButton* btn_pantalla_completa = nullptr;
  QToolButton* btn_ventana = nullptr;
  QToolButton* btn_marco = nullptr;
  QToolButton* btn_formato = nullptr;
  QToolButton* btn_abrirCarp = nullptr;
  QLabel* Label1 = nullptr;
  QToolButton* btn_opciones = nullptr;
  QFrame* bevels_[3] = {nullptr, nullptr, nullptr};
  QButtonGroup* modeButtons_ = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QMenu* PopupMenuFormatos = nullptr;
  QActionGroup* formatGroup_ = nullptr;
  QAction* JPGFoto1 = nullptr;
  QAction* GIFImagen1 = nullptr;
  QAction* BMP1 = nullptr;
  QAction* PNGsinprdida1 = nullptr;
  QAction* Copiaralportapapeles1 = nullptr;
  QAction* Ultimacaptura1 = nullptr;
  QAction* Siemprearriba1 = nullptr;
  QAction* Consonido1 = nullptr;
  QTimer* TimerINI = nullptr;
  TWinTaskbar* WinTaskbar = nullptr;
};

}  // namespace velamira
