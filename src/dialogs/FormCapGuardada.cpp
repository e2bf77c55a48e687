/*
 * Shows what was just saved, a screenshot or a recording, and lets the user view it, open its
 * folder, upload or share it, delete the file, or take the upload back from the web. The upload
 * button and the five share buttons all go through Share, which hands the work to share_, while
 * deletion_ removes an upload again. Both work with state_.shareUrl, the cached link that belongs
 * to the main window's state, and ShowWebDelete is called after each of these steps to match the
 * "Borrar de la web" button to it. While a request runs, BeginRequest and EndRequest bracket it: a
 * panel covers the buttons and an application-wide event filter swallows input except Escape,
 * which cancels.
 */
#include "dialogs/FormCapGuardada.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <algorithm>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <tuple>

#include "assets/Assets.h"
#include "capture/FrameLogic.h"
#include "dialogs/DialogWidgets.h"

namespace velamira {

using dialogs::FromUtf8;
using dialogs::MakeLabel;
using dialogs::TFlatPictureButton;
using dialogs::ToUtf8;

namespace {

// The group box's stylesheet and the white text set in the palette are chosen against this blue,
// so a change here affects whether both can be read.
const QColor kBackground(25, 118, 222);
// The 46 x 47 tiles are drawn to fit their 45 x 46 buttons, borders included.
const QSize kTileSize(45, 46);
const QSize kShareTileSize(32, 32);

}  // namespace

// The service settings are copied into share_ and only then moved into deletion_. That is sound
// because members are initialised in declaration order and the header declares share_ first;
// swapping the two declarations would give share_ moved-from settings. Both also get the same http
// client, which is why one cancel call can stop either kind of request.
TFrmCapGuar::TFrmCapGuar(QWidget* parent, TMainWindowState& state, IMessageBoxes& messages, IShell& shell,
                         IFileSystem& files, IHttpClient& http, std::function<void()> openFolder,
                         std::function<void()> disableLastCapture, web::TServiceSettings service, web::TNow now)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      messages_(messages),
      shell_(shell),
      files_(files),
      openFolder_(std::move(openFolder)),
      disableLastCapture_(std::move(disableLastCapture)),
      share_(service, http, messages, shell, files, std::move(now)),
      deletion_(std::move(service), http, messages) {
  velamiraInitAssets();
  setObjectName(QStringLiteral("FrmCapGuar"));
  setWindowTitle(QStringLiteral("Velamira"));
  setFont(dialogs::DialogFont());
  setFixedSize(kClientWidth, kClientHeight);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  BuildHeader();
  BuildActions();
  BuildShareBox();
  BuildWebDelete();
  BuildUploadPanel();
  new dialogs::TFocusMark(this);
  new dialogs::TCentredOnOwner(this);
}

void TFrmCapGuar::BuildHeader() {
  // The banner is wider than the dialog and starts off its left edge: -109 + 433 = 324, exactly
  // kClientWidth, so its right end lines up with the window's and the first 109 pixels are
  // clipped.
  Image3 = dialogs::MakePicture(this, "Image3", FromUtf8(assets::kHeaderBanner), QRect(-109, 0, 433, 49));
  std::tie(Label6, Label1) =
      dialogs::MakeEmbossedHeading(this, QStringLiteral("Captura realizada:"), "Label6", QPoint(15, 16),
                                   QColor(192, 192, 192), "Label1", QPoint(14, 15), Qt::white);
  // This label is never shown. Its text is where the dialog keeps the file's path: SetPath and
  // SetRecordingPath write it, and Path reads it back for viewing, deleting and uploading.
  LabelPath = new QLabel(this);
  LabelPath->setObjectName(QStringLiteral("LabelPath"));
  LabelPath->setVisible(false);
}

void TFrmCapGuar::BuildActions() {
  // The hint becomes the tile's tooltip. The event filter is what lets ArrowWithinRow see the
  // tile's key presses, so a tile made without it would fall back to Qt's own arrow handling.
  const auto makeTile = [this](const char* name, const char* resource, int left, const QString& hint) {
    auto* button = new TFlatPictureButton(this, name, FromUtf8(resource), kTileSize, hint);
    button->setGeometry(left, 50, 45, 46);
    button->installEventFilter(this);  // the arrow keys
    return button;
  };
  btnAbrir = makeTile("btnAbrir", assets::kTileView, 14, QStringLiteral("Ver imagen"));
  btnAbrirCarpeta =
      makeTile("btnAbrirCarpeta", assets::kTileOpenFolder, 98, QStringLiteral("Abrir carpeta de captura"));
  btnSubir = makeTile("btnSubir", assets::kTileUpload, 182, QString());
  // The settings passed are the ones share_ already holds; the call is here for its side effect,
  // the tooltip of btnSubir, which was created without one. It must stay after btnSubir is made,
  // since SetServiceSettings uses that pointer.
  SetServiceSettings(share_.Settings());
  btnEliminar = makeTile("btnEliminar", assets::kTileDelete, 266, QStringLiteral("Eliminar la imagen"));
  connect(btnAbrir, &QAbstractButton::clicked, this, [this] { btnAbrirClick(); });
  connect(btnAbrirCarpeta, &QAbstractButton::clicked, this, [this] { btnAbrirCarpetaClick(); });
  connect(btnSubir, &QAbstractButton::clicked, this, [this] { btnSubirClick(); });
  connect(btnEliminar, &QAbstractButton::clicked, this, [this] { btnEliminarClick(); });

  Label2 = MakeLabel(this, "Label2", QStringLiteral("Ver"), QPoint(28, 101));
  Label3 = MakeLabel(this, "Label3", QStringLiteral("Abrir carpeta"), QPoint(91, 101));
  Label5 = MakeLabel(this, "Label5", QStringLiteral("Subir"), QPoint(194, 101));
  Label7 = MakeLabel(this, "Label7", QStringLiteral("Eliminar"), QPoint(271, 101));
  // "Subir" is the only caption that acts like its button.
  Label5->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so eventFilter puts a click together from the mouse events it
  // sees here.
  Label5->installEventFilter(this);
}

void TFrmCapGuar::BuildShareBox() {
  GroupBox1 = new QGroupBox(QStringLiteral(" Compartir "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(14, 134, 297, 73);
  // The style's own group frame all but vanishes on the blue background.
  GroupBox1->setStyleSheet(QStringLiteral(
      "QGroupBox#GroupBox1 { border: 1px solid rgba(255, 255, 255, 120); border-radius: 3px; margin-top: 6px; }"
      "QGroupBox#GroupBox1::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px;"
      " color: white; }"));

  const auto makeShare = [this](const char* name, const char* resource, int left, const char* hint) {
    auto* button = new TFlatPictureButton(GroupBox1, name, FromUtf8(resource), kShareTileSize, FromUtf8(hint));
    button->setGeometry(left, 18, 49, 45);
    button->installEventFilter(this);  // the arrow keys
    return button;
  };
  SpeedButtonFacebook = makeShare("SpeedButtonFacebook", assets::kShareFacebook, 14, "Compartir en Facebook");
  SpeedButtonGoogle = makeShare("SpeedButtonGoogle", assets::kShareGoogle, 68, "Compartir en Google+");
  SpeedButtonTwitter = makeShare("SpeedButtonTwitter", assets::kShareTwitter, 122, "Compartir en Twitter");
  SpeedButtonPinterest = makeShare("SpeedButtonPinterest", assets::kSharePinterest, 177, "Compartir en Pinterest");
  SpeedButtonLinkendin = makeShare("SpeedButtonLinkendin", assets::kShareLinkedIn, 233, "Compartir en LinkedIn");
  connect(SpeedButtonFacebook, &QAbstractButton::clicked, this, [this] { SpeedButtonFacebookClick(); });
  connect(SpeedButtonGoogle, &QAbstractButton::clicked, this, [this] { SpeedButtonGoogleClick(); });
  connect(SpeedButtonTwitter, &QAbstractButton::clicked, this, [this] { SpeedButtonTwitterClick(); });
  connect(SpeedButtonPinterest, &QAbstractButton::clicked, this, [this] { SpeedButtonPinterestClick(); });
  connect(SpeedButtonLinkendin, &QAbstractButton::clicked, this, [this] { SpeedButtonLinkendinClick(); });
}

void TFrmCapGuar::BuildWebDelete() {
  btnBorrarWeb = new QPushButton(QStringLiteral("Borrar de la web"), this);
  btnBorrarWeb->setObjectName(QStringLiteral("btnBorrarWeb"));
  btnBorrarWeb->setToolTip(QStringLiteral("Quitar de la web la captura subida: su enlace dejará de funcionar"));
  btnBorrarWeb->setGeometry(14, 222, 130, 26);
  // Never the dialog's default: Enter must not start taking an upload back.
  btnBorrarWeb->setAutoDefault(false);
  btnBorrarWeb->setVisible(false);
  connect(btnBorrarWeb, &QPushButton::clicked, this, [this] { btnBorrarWebClick(); });
}

void TFrmCapGuar::BuildUploadPanel() {
  PanelSubiendo = new QWidget(this);
  PanelSubiendo->setObjectName(QStringLiteral("PanelSubiendo"));
  // At rest the panel starts at 333, beyond the client width of 324, so it is out of sight without
  // being hidden. ShowUploadPanel moves it to 8, where its 313 pixels end at 321, just inside the
  // window.
  PanelSubiendo->setGeometry(kUploadPanelRestLeft, 104, 313, 177);
  QPalette palette = PanelSubiendo->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
  PanelSubiendo->setPalette(palette);
  PanelSubiendo->setAutoFillBackground(true);

  Shape2 = new dialogs::TShape(PanelSubiendo, "Shape2", QRect(0, 0, 313, 177), Qt::white, Qt::black);
  Image1 = dialogs::MakePicture(PanelSubiendo, "Image1", FromUtf8(assets::kUploadGlobe), QRect(120, 96, 48, 48));
  Label4 = MakeLabel(PanelSubiendo, "Label4", QStringLiteral("Subiendo imagen..."), QPoint(72, 64));
  Label4->setFont(dialogs::HeadingFont());
  Label4->adjustSize();
}

void TFrmCapGuar::SetPath(const std::string& path) {
  LabelPath->setText(FromUtf8(path));
  ShowSavedKind(false);
}

void TFrmCapGuar::SetRecordingPath(const std::string& path) {
  LabelPath->setText(FromUtf8(path));
  ShowSavedKind(true);
}

// Switches the wording between screenshot and recording. The heading is two labels, one pixel
// apart, that form a relief, so both must get the same text and be resized together or the shadow
// no longer matches.
void TFrmCapGuar::ShowSavedKind(bool recording) {
  recording_ = recording;
  const QString heading = recording ? QStringLiteral("Grabación realizada:") : QStringLiteral("Captura realizada:");
  Label6->setText(heading);
  Label1->setText(heading);
  Label6->adjustSize();
  Label1->adjustSize();
  const auto hint = [](QWidget* tile, const QString& text) {
    tile->setToolTip(text);
    tile->setAccessibleName(text);
  };
  hint(btnAbrir, recording ? QStringLiteral("Ver grabación") : QStringLiteral("Ver imagen"));
  hint(btnEliminar, recording ? QStringLiteral("Eliminar la grabación") : QStringLiteral("Eliminar la imagen"));
  // During a request Label4 shows that request's caption, which must not be overwritten. Nothing
  // is lost by skipping it, because EndRequest sets the caption again from recording_.
  if (!uploading_) {
    Label4->setText(UploadingCaption());
    Label4->adjustSize();
  }
}

QString TFrmCapGuar::UploadingCaption() const {
  return recording_ ? QStringLiteral("Subiendo grabación...") : QStringLiteral("Subiendo imagen...");
}

std::string TFrmCapGuar::Path() { return ToUtf8(LabelPath->text()); }

void TFrmCapGuar::ShowModal() { exec(); }

void TFrmCapGuar::showEvent(QShowEvent* event) {
  // The dialog object is shown more than once and the cached link lives outside it, so the button
  // is brought up to date at each showing.
  ShowWebDelete();
  // The harmless action first: with the focus on "Subir", a stray Space
  // would publish the capture.
  btnAbrir->setFocus(Qt::OtherFocusReason);
  QDialog::showEvent(event);
}

void TFrmCapGuar::btnAbrirClick() { shell_.Open(Path()); }

void TFrmCapGuar::btnAbrirCarpetaClick() {
  if (openFolder_) openFolder_();
}

// Applies a new service to uploads and deletions alike. The host name is read and the settings are
// copied to share_ before the final move, which leaves `service` empty-handed; a use added after
// that line would see moved-from data. With no host name the tooltip falls back to a general
// wording.
void TFrmCapGuar::SetServiceSettings(web::TServiceSettings service) {
  const QString host = FromUtf8(service.hostName);
  btnSubir->setToolTip(host.isEmpty() ? QStringLiteral("Subir a un servicio web para compartir")
                                      : QStringLiteral("Subir a ") + host + QStringLiteral(" para compartir"));
  share_.SetSettings(service);
  deletion_.SetSettings(std::move(service));
}

// Both helpers get the same history, so that a deletion can take out what an upload wrote down.
// Only share_ needs the clock. The pointer is passed on as it is, and this class does not delete
// it.
void TFrmCapGuar::SetUploadHistory(web::TUploadHistory* history, web::TEpochClock clock) {
  share_.SetHistory(history, std::move(clock));
  deletion_.SetHistory(history);
}

void TFrmCapGuar::btnSubirClick() { Share(web::TShareTarget::Upload); }

// Runs the upload alone, without a share target. The delete button is refreshed before returning
// because the cached link and the last upload record may have changed.
std::string TFrmCapGuar::subirImagen() {
  const std::string url = share_.subirImagen(*this, state_.shareUrl);
  ShowWebDelete();
  return url;
}

// The one route for the upload tile and the share buttons. This dialog passes itself as the
// progress display, so BeginUploading and EndUploading are called back on it during the run. The
// format in state_ is read at the moment of the click.
void TFrmCapGuar::Share(web::TShareTarget target) {
  share_.Run(target, *this, state_.shareUrl, PinterestExtension(state_.format));
  ShowWebDelete();
}

void TFrmCapGuar::ShowWebDelete() {
  const web::TUploadRecord& last = share_.LastUpload();
  // The test for an empty link is needed because a cleared cache and a blank record would
  // otherwise compare equal. A cached link that differs from the latest upload's also hides the
  // button, since the record would then describe another upload than the one on offer.
  btnBorrarWeb->setVisible(!state_.shareUrl.empty() && state_.shareUrl == last.shareUrl &&
                           web::TUploadDeletion::CanDelete(last));
}

void TFrmCapGuar::btnBorrarWebClick() {
  // A copy, not a reference: events are served while the delete runs, and ForgetLastUpload changes
  // what share_ holds.
  const web::TUploadRecord last = share_.LastUpload();
  // The link is checked again at the click, as it may have changed since the button was last
  // refreshed. On a mismatch nothing is deleted and the button is put right.
  if (state_.shareUrl.empty() || state_.shareUrl != last.shareUrl) return ShowWebDelete();
  const web::TDeleteOutcome outcome = deletion_.Delete(last, *this);
  // An upload that the service no longer has counts as deleted. After any other outcome the link
  // and the record stay, so the button remains and the user can try again.
  if (outcome == web::TDeleteOutcome::Deleted || outcome == web::TDeleteOutcome::Gone) {
    // A share button now would hand out a dead link: the next one uploads
    // the capture again.
    share_.ForgetLastUpload();
    state_.shareUrl.clear();
  }
  ShowWebDelete();
}

void TFrmCapGuar::btnEliminarClick() {
  const TMsgResult answer = messages_.Show(static_cast<QWidget*>(this), "¿Eliminar permanentemente el archivo?",
                                           "Confirmar eliminar", TMsgIcon::Question,
                                           TMsgButtons::YesNoDefaultNo);
  // Anything but an explicit Yes, including closing the box, keeps the file and leaves the dialog
  // open.
  if (answer != TMsgResult::Yes) return;
  // A file that is already gone, or cannot be removed, leaves nothing useful
  // to tell the user: either way the capture is no longer offered.
  files_.RemoveFile(Path());
  // The main window's entry is disabled before the dialog closes, so it no longer offers a capture
  // the user chose to delete. Only the local file is concerned here: an upload and its cached link
  // are left as they are.
  DisableLastCapture();
  reject();
}

void TFrmCapGuar::SpeedButtonFacebookClick() { Share(web::TShareTarget::Facebook); }
void TFrmCapGuar::SpeedButtonGoogleClick() { Share(web::TShareTarget::Google); }
void TFrmCapGuar::SpeedButtonTwitterClick() { Share(web::TShareTarget::Twitter); }
void TFrmCapGuar::SpeedButtonPinterestClick() { Share(web::TShareTarget::Pinterest); }
void TFrmCapGuar::SpeedButtonLinkendinClick() { Share(web::TShareTarget::LinkedIn); }

void TFrmCapGuar::DisableLastCapture() {
  if (disableLastCapture_) disableLastCapture_();
}

void TFrmCapGuar::BeginUploading() { BeginRequest(UploadingCaption()); }

void TFrmCapGuar::EndUploading() { EndRequest(); }

void TFrmCapGuar::BeginDeleting() { BeginRequest(QStringLiteral("Borrando de la web...")); }

void TFrmCapGuar::EndDeleting() { EndRequest(); }

// Puts the dialog into its busy state for an upload or a delete. The title is saved first so that
// EndRequest can restore it; there is only one slot for it, so requests must not nest. Each call
// needs its matching EndRequest, or the application-wide filter would go on swallowing input.
void TFrmCapGuar::BeginRequest(const QString& caption) {
  restCaption_ = windowTitle();
  setWindowTitle(caption);
  Label4->setText(caption);
  Label4->adjustSize();
  ShowUploadPanel();
  // The request runs while events are served, so that the dialog repaints;
  // until it ends, input goes nowhere but to the cancel.
  uploading_ = true;
  qApp->installEventFilter(this);
}

// Undoes BeginRequest. The filter goes first, so that input reaches the program again, and Label4
// returns to the upload wording because a delete leaves its own caption there.
void TFrmCapGuar::EndRequest() {
  qApp->removeEventFilter(this);
  uploading_ = false;
  HideUploadPanel();
  setWindowTitle(restCaption_);
  Label4->setText(UploadingCaption());
  Label4->adjustSize();
}

void TFrmCapGuar::closeEvent(QCloseEvent* event) {
  if (uploading_) {
    // The close box stops the request (the upload or the delete: one client
    // serves both) and leaves the dialog open, at rest.
    event->ignore();
    share_.CancelUpload();
    return;
  }
  QDialog::closeEvent(event);
}

void TFrmCapGuar::ShowUploadPanel() {
  // Only the horizontal position changes. Raising the panel puts it above its sibling widgets, so
  // the buttons beneath are covered.
  PanelSubiendo->move(kUploadPanelShownLeft, PanelSubiendo->y());
  PanelSubiendo->raise();
}

void TFrmCapGuar::HideUploadPanel() { PanelSubiendo->move(kUploadPanelRestLeft, PanelSubiendo->y()); }

void TFrmCapGuar::SetUploadingCaption(bool uploading) {
  setWindowTitle(uploading ? UploadingCaption() : QStringLiteral("Velamira"));
}

// Serves two installations: on qApp during a request, when events for any object pass through
// here, and on the tiles, the share buttons and Label5 the rest of the time. The busy check must
// come first, so that neither the arrow keys nor a click on "Subir" can act during a request.
// Events that are not user input, such as painting, continue as usual.
bool TFrmCapGuar::eventFilter(QObject* watched, QEvent* event) {
  if (uploading_ && dialogs::IsUserInput(event)) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      share_.CancelUpload();
    }
    // Escape is swallowed too, after cancelling; passed on, it would reach QDialog and close the
    // dialog.
    return true;
  }
  if (event->type() == QEvent::KeyPress && ArrowWithinRow(watched, *static_cast<QKeyEvent*>(event))) return true;
  // A click on "Subir" is a press and a release of the left button on it,
  // as on a button: dragging off before releasing cancels it.
  if (watched == Label5) {
    if (event->type() == QEvent::MouseButtonPress) {
      // Each press sets the flag afresh, so pressing another button meanwhile clears it and the
      // release that follows does not count as a click.
      label5Pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Qt sends the release to the widget that was pressed even when the pointer has left it,
      // hence the check that it is still inside the label.
      const bool click =
          label5Pressed_ && mouse->button() == Qt::LeftButton && Label5->rect().contains(mouse->position().toPoint());
      // Cleared before the click is handled, because the upload serves events and this filter can
      // run again before btnSubirClick returns.
      label5Pressed_ = false;
      if (click) btnSubirClick();
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Finds `watched` in one of the two rows and moves the focus by one step. With the focus on
// btnAbrirCarpeta, index 1, the Right key tries index 2, btnSubir, and goes on to 3 if that one is
// hidden or disabled.
bool TFrmCapGuar::ArrowWithinRow(QObject* watched, const QKeyEvent& key) {
  int step = 0;
  switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step = -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step = 1;
      break;
    default:
      return false;
  }
  // Arrows from the numeric keypad carry KeypadModifier and are accepted; with Shift, Ctrl or Alt
  // the key is left to its normal handling.
  if (key.modifiers() & ~Qt::KeypadModifier) return false;
  // Arrows move along the row of the button that has the focus and stop at
  // its ends: left of "Ver" is not the share buttons, where the next Space
  // would publish the capture.
  const std::vector<QWidget*> rows[] = {{btnAbrir, btnAbrirCarpeta, btnSubir, btnEliminar},
                                        {SpeedButtonFacebook, SpeedButtonGoogle, SpeedButtonTwitter,
                                         SpeedButtonPinterest, SpeedButtonLinkendin}};
  for (const std::vector<QWidget*>& row : rows) {
    const auto at = std::find(row.begin(), row.end(), watched);
    if (at == row.end()) continue;
    const int count = static_cast<int>(row.size());
    for (int next = static_cast<int>(at - row.begin()) + step; next >= 0 && next < count; next += step) {
      QWidget* button = row[static_cast<std::size_t>(next)];
      if (button->isVisible() && button->isEnabled()) {
        button->setFocus(Qt::TabFocusReason);
        break;
      }
    }
    // The key counts as handled even when the focus stays put. Left on btnAbrir gives next = -1,
    // so the loop does not run, and returning false there would let Qt move the focus by its own
    // rules.
    return true;
  }
  return false;
}

void reabrirUltimaCaptura(TFrmCapGuar& dialog, IMessageBoxes& messages, IFileSystem& files,
                          const std::function<void()>& disableEntry) {
  // The file is looked up at the moment of the request, since it may have been moved or deleted
  // outside the program. When it is there, the call returns only after the dialog has been closed.
  if (files.FileExists(dialog.Path())) {
    dialog.ShowModal();
    return;
  }
  messages.Show(nullptr, "El archivo no existe o fue borrado", "Velamira", TMsgIcon::Warning, TMsgButtons::Ok);
  if (disableEntry) disableEntry();
}

}  // namespace velamira
