/*
 * Shows the capture and recording options and carries the user's choices back to the program. The
 * constructor builds the controls from top to bottom; SetServiceChoice() and SetRecordingStore()
 * then connect the two parts that are written to a settings store from here. The folder goes into
 * state_ as soon as it is picked, while palette, quality and name pattern stay in their controls,
 * to be read through the getters. Accepting and closing both end in done(), which applies the
 * service address, and may refuse to close over it, before it keeps the recording options.
 */
#include "dialogs/FormOpciones.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <iterator>
#include <tuple>

#include "assets/Assets.h"
#include "capture/FileNaming.h"
#include "capture/Settings.h"
#include "dialogs/DialogWidgets.h"

namespace velamira {

using dialogs::FromUtf8;
using dialogs::MakeLabel;
using dialogs::ToUtf8;

namespace {

// The order counts: PaletteIndex() returns the position in this list.
constexpr const char* kPaletteNames[] = {"Optimizada", "256 colores", "4 grises", "Monocromo"};
// The recording's formats, in the combo box's order.
constexpr TClipFormat kClipFormats[] = {TClipFormat::Gif, TClipFormat::Mp4};
constexpr const char* kClipFormatNames[] = {"GIF animado", "Vídeo MP4 (H.264)"};
// The combo box's index is used for both tables, so a format added to one needs its name at the
// same place in the other.
static_assert(std::size(kClipFormats) == std::size(kClipFormatNames));
// Where the controls of the "Grabación" rows start: past the longest caption.
constexpr int kRecordingControlsX = 136;
constexpr int kDefaultJpegQuality = 90;
// The window title the preview pretends the captured window had.
constexpr const char* kPreviewTitle = "Título de la ventana";
// Object names of the preset entries, in kPresetNamePatterns order.
constexpr const char* kPresetEntryNames[] = {"m1", "m2", "dman1", "m4", "m5"};
// BuildPresetMenu() walks both tables with one index; with a name too few it would read past the
// end.
static_assert(std::size(kPresetEntryNames) == kPresetNamePatterns.size());

// A tool tip shows "\r\n" as two line breaks; the legend keeps the CR LF
// form because the capture code shares it.
QString LegendForToolTip() {
  return FromUtf8(kNamePatternLegend).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QToolButton* MakeFlatButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                            const QRect& geometry) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  button->setToolTip(hint);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

TFrmOpciones::TFrmOpciones(QWidget* parent, TMainWindowState& state, IMessageBoxes& messages, IClock& clock,
                           IFileSystem& files, FolderPicker pickFolder)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      messages_(messages),
      clock_(clock),
      files_(files),
      pickFolder_(std::move(pickFolder)) {
  velamiraInitAssets();
  setObjectName(QStringLiteral("FrmOpciones"));
  setWindowTitle(QStringLiteral("Velamira"));
  setModal(true);
  setFont(dialogs::DialogFont());
  setFixedSize(kClientWidth, kClientHeight);

  BuildHeader();
  BuildPanel();
  BuildPresetMenu();
  new dialogs::TFocusMark(this);
  new dialogs::TCentredOnOwner(this);
  // Fills the folder box from state_, so it can only run once BuildPanel() has made that box.
  FormShow();
}

void TFrmOpciones::BuildHeader() {
  Shape1 = new dialogs::TShape(this, "Shape1", QRect(0, 0, kClientWidth, 48), Qt::white, QColor(192, 192, 192));
  Image1 = dialogs::MakePicture(this, "Image1", FromUtf8(assets::kProgramIcon), QRect(256, 8, 32, 32));
  std::tie(Label8, Label7) =
      dialogs::MakeEmbossedHeading(this, QStringLiteral("Opciones"), "Label8", QPoint(17, 17), QColor(192, 192, 192),
                                   "Label7", QPoint(16, 15), QColor(65, 65, 65));
}

void TFrmOpciones::BuildPanel() {
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 56, 281, 413);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);

  Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("Paleta de colores (para GIFs):"), QPoint(8, 8));
  ComboPaleta = new QComboBox(Panel1);
  ComboPaleta->setObjectName(QStringLiteral("ComboPaleta"));
  ComboPaleta->setEditable(false);
  for (const char* name : kPaletteNames) ComboPaleta->addItem(FromUtf8(name));
  ComboPaleta->setCurrentIndex(0);
  ComboPaleta->setGeometry(8, 24, 108, 21);
  Label1->setBuddy(ComboPaleta);

  Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("Calidad (para JPGs):"), QPoint(8, 56));
  // Both ends of the scale in the desktop's accent colour, the nearest this
  // desktop has to a system desktop colour.
  const auto inDesktopColour = [](QLabel* label) {
    // Works on a copy of the label's palette, so the colour changes for these two labels and for
    // nothing else on the panel.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Highlight));
    label->setPalette(palette);
  };
  Label5 = MakeLabel(Panel1, "Label5", QStringLiteral("más compresión.."), QPoint(8, 76));
  inDesktopColour(Label5);
  CompresionJPG = new QSlider(Qt::Horizontal, Panel1);
  CompresionJPG->setObjectName(QStringLiteral("CompresionJPG"));
  CompresionJPG->setRange(1, 100);
  CompresionJPG->setValue(kDefaultJpegQuality);
  // One tick at each end: the interval spans the whole range.
  CompresionJPG->setTickPosition(QSlider::TicksBelow);
  CompresionJPG->setTickInterval(CompresionJPG->maximum() - CompresionJPG->minimum());
  CompresionJPG->setGeometry(89, 73, 121, 25);
  CompresionJPG->setAccessibleName(QStringLiteral("Calidad (para JPGs)"));
  Label4 = MakeLabel(Panel1, "Label4", QStringLiteral("..más calidad"), QPoint(212, 78));
  inDesktopColour(Label4);
  // Needs the slider in its final place: the left caption has 89 - 8 = 81 pixels before it would
  // run under the slider.
  dialogs::FitToWidth(Label5, CompresionJPG->x() - Label5->x());
  dialogs::FitToWidth(Label4, Panel1->contentsRect().right() + 1 - Label4->x());
  // The signal comes only on a change, so the tool tip for the starting value, 90, is set by hand.
  CompresionJPG->setToolTip(QString::number(CompresionJPG->value()));
  connect(CompresionJPG, &QSlider::valueChanged, this,
          [this](int value) { CompresionJPG->setToolTip(QString::number(value)); });

  Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Nombre de los archivos capturados:"), QPoint(8, 105));
  EditNombres = new QLineEdit(Panel1);
  EditNombres->setObjectName(QStringLiteral("EditNombres"));
  EditNombres->setGeometry(8, 122, 187, 21);
  EditNombres->setText(FromUtf8(kDefaultNamePattern));
  EditNombres->setToolTip(LegendForToolTip());
  Label2->setBuddy(EditNombres);
  SpeedButton1 = MakeFlatButton(Panel1, "SpeedButton1", QStringLiteral("ver..."),
                                QStringLiteral("Ver como quedaria el nombre del archivo"), QRect(198, 122, 35, 21));
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

  Label6 = MakeLabel(Panel1, "Label6", QStringLiteral("Carpeta para guardar las capturas:"), QPoint(8, 157));
  carpetaCapturas = new QLineEdit(Panel1);
  carpetaCapturas->setObjectName(QStringLiteral("carpetaCapturas"));
  carpetaCapturas->setGeometry(8, 176, 187, 21);
  // The folder is chosen with the "..." button only, where it is checked;
  // the box shows it and lets it be selected and copied.
  carpetaCapturas->setReadOnly(true);
  SpeedButton2 = MakeFlatButton(Panel1, "SpeedButton2", QStringLiteral("..."), QStringLiteral("Examinar..."),
                                QRect(198, 176, 35, 21));
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });

  Label9 = MakeLabel(Panel1, "Label9", QStringLiteral("Servicio web (subir y compartir):"), QPoint(8, 211));
  EditServicio = new QLineEdit(Panel1);
  EditServicio->setObjectName(QStringLiteral("EditServicio"));
  EditServicio->setGeometry(8, 228, 225, 21);
  EditServicio->setToolTip(
      QStringLiteral("Dirección del servicio web al que se suben las capturas para compartirlas: http:// o https://, "
                     "terminada en «/». Vacía: el predeterminado, si lo hay."));
  // Stays off until SetServiceChoice() supplies something to apply the address to.
  EditServicio->setEnabled(false);
  Label9->setBuddy(EditServicio);
  LabelServicio = MakeLabel(Panel1, "LabelServicio", QString(), QPoint(8, 251));
  // 8 + 265 = 273 leaves a margin of 8 pixels in the 281 wide panel, as on the left.
  // ShowServiceAddress() shortens its note to this width.
  LabelServicio->setFixedWidth(265);
  LabelServicio->setForegroundRole(QPalette::PlaceholderText);

  // The section reports the first free pixel row below it: its last row is at 270 + 22 + 2 * 27 =
  // 346 and is 21 high, so it returns 367. The button then runs from 377 to 403 in a panel 413
  // high.
  const int below = BuildRecordingSection(270);

  BitBtn1 = new QPushButton(QStringLiteral("Aceptar"), Panel1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(96, below + 10, 81, 26);
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

// Adds the recording rows below `top` and returns the y just under them. gifRate_ and mp4Rate_
// hold both rates throughout, while SpinImagenes shows only the chosen format's.
int TFrmOpciones::BuildRecordingSection(int top) {
  using T = TRecordingOptions;
  const int right = Panel1->width() - 8;  // the same margin as on the left

  // A heading with a rule to the panel's edge: the rows below belong together
  // and apart from the capture options above.
  LabelGrabacion = MakeLabel(Panel1, "LabelGrabacion", QStringLiteral("Grabación"), QPoint(8, top + 2));
  QFont bold = LabelGrabacion->font();
  bold.setBold(true);
  LabelGrabacion->setFont(bold);
  // The bold text is wider, and the rule's start is measured from the label's geometry, so the
  // label is resized first.
  LabelGrabacion->adjustSize();
  LineaGrabacion = new QFrame(Panel1);
  LineaGrabacion->setObjectName(QStringLiteral("LineaGrabacion"));
  LineaGrabacion->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  const int ruleLeft = LabelGrabacion->geometry().right() + 7;
  LineaGrabacion->setGeometry(ruleLeft, LabelGrabacion->geometry().center().y() - 1, right - ruleLeft, 2);

  // One row per option: the caption beside its control, which takes the
  // caption's mnemonic.
  const auto row = [this](const char* name, const QString& caption, QWidget* control, int y, int width) {
    control->setGeometry(kRecordingControlsX, y, width, 21);
    QLabel* label = MakeLabel(Panel1, name, caption, QPoint(8, y + 3));
    label->setBuddy(control);  // before fitting: with a buddy the '&' is a mnemonic, not text
    // Leaves the caption 136 - 4 - 8 = 124 pixels, which ends it 4 short of the control.
    dialogs::FitToWidth(label, kRecordingControlsX - 4 - label->x());
    return label;
  };
  const int firstRow = top + 22;
  constexpr int kRowStep = 27;

  ComboFormatoGrabacion = new QComboBox(Panel1);
  ComboFormatoGrabacion->setObjectName(QStringLiteral("ComboFormatoGrabacion"));
  ComboFormatoGrabacion->setEditable(false);
  for (const char* name : kClipFormatNames) ComboFormatoGrabacion->addItem(FromUtf8(name));
  ComboFormatoGrabacion->setToolTip(
      QStringLiteral("GIF: se ve en cualquier navegador, pero con hasta 256 colores y archivos más grandes.\n"
                     "MP4: vídeo con todos los colores, en archivos mucho más pequeños."));
  LabelFormatoGrabacion = row("LabelFormatoGrabacion", QStringLiteral("&Formato:"), ComboFormatoGrabacion, firstRow,
                              right - kRecordingControlsX);

  SpinImagenes = new QSpinBox(Panel1);
  SpinImagenes->setObjectName(QStringLiteral("SpinImagenes"));
  SpinImagenes->setToolTip(QStringLiteral("Cada formato guarda la suya: GIF, de %1 a %2; MP4, de %1 a %3.")
                               .arg(T::kMinRate)
                               .arg(T::kMaxGifRate)
                               .arg(T::kMaxMp4Rate));
  LabelImagenes =
      row("LabelImagenes", QStringLiteral("&Imágenes por segundo:"), SpinImagenes, firstRow + kRowStep, 56);

  SpinDuracion = new QSpinBox(Panel1);
  SpinDuracion->setObjectName(QStringLiteral("SpinDuracion"));
  SpinDuracion->setRange(T::kMinMaxMinutes, T::kMaxMaxMinutes);
  SpinDuracion->setValue(T::kDefaultMaxMinutes);
  SpinDuracion->setSuffix(QStringLiteral(" min"));
  SpinDuracion->setToolTip(QStringLiteral("La grabación se detiene sola al llegar a esta duración."));
  SpinDuracion->setAccessibleName(QStringLiteral("Duración máxima, en minutos"));
  LabelDuracion =
      row("LabelDuracion", QStringLiteral("&Duración máxima:"), SpinDuracion, firstRow + 2 * kRowStep, 72);

  ComboFormatoGrabacion->setCurrentIndex(0);
  // Gives the box its range and first value before its signal is connected; the same call follows
  // each later change of format.
  ShowRateOf(TClipFormat::Gif);
  connect(ComboFormatoGrabacion, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The combo box reports -1 when nothing is selected, which would index before the table.
    if (index >= 0) ShowRateOf(kClipFormats[index]);
  });
  connect(SpinImagenes, &QSpinBox::valueChanged, this, [this](int value) {
    // An edit goes to the rate of the format on show; the other format keeps its own and gets it
    // back on screen when it is chosen again.
    int& rate = RecordingOptions().format == TClipFormat::Mp4 ? mp4Rate_ : gifRate_;
    rate = value;
  });
  return SpinDuracion->geometry().bottom() + 1;
}

void TFrmOpciones::ShowRateOf(TClipFormat format) {
  // Quietly: the range of one format must not clip the other's rate on
  // the way.
  const QSignalBlocker quiet(SpinImagenes);
  // With signals on, a rate cut by the new range would be stored as the new format's, since the
  // combo box has already moved. The range goes before the value, or a rate above the old format's
  // limit would be cut to that limit.
  SpinImagenes->setRange(TRecordingOptions::kMinRate, TRecordingOptions::MaxRate(format));
  SpinImagenes->setValue(format == TClipFormat::Mp4 ? mp4Rate_ : gifRate_);
}

void TFrmOpciones::BuildPresetMenu() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* title = PopupMenu1->addAction(QStringLiteral("- Formatos predefinidos -"));
  title->setObjectName(QStringLiteral("FormatosPredefinidos"));
  title->setEnabled(false);
  for (std::size_t i = 0; i < kPresetNamePatterns.size(); ++i) {
    // The captions are patterns, not mnemonics: a literal '&' must survive.
    QString caption = FromUtf8(kPresetNamePatterns[i]);
    // Copied first, because replace() changes a string in place: a pattern "a&b" becomes "a&&b"
    // for the menu, while the entry's data keeps "a&b" for PresetClick().
    QAction* entry = PopupMenu1->addAction(QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
    entry->setObjectName(QString::fromLatin1(kPresetEntryNames[i]));
    entry->setData(caption);
  }
  connect(PopupMenu1, &QMenu::triggered, this, [this](QAction* entry) { PresetClick(entry); });

  // With this policy the field emits a signal instead of opening its own menu, so the presets come
  // up in its place. The position arrives in the field's coordinates and has to be mapped to the
  // screen.
  EditNombres->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(EditNombres, &QLineEdit::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(EditNombres->mapToGlobal(pos)); });
}

std::string TFrmOpciones::Pattern() { return ToUtf8(EditNombres->text()); }

int TFrmOpciones::JpegQuality() { return CompresionJPG->value(); }

int TFrmOpciones::PaletteIndex() { return ComboPaleta->currentIndex(); }

// Both rates come from the members, since the spin box knows only one of them. With no format
// selected the answer is GIF.
TRecordingOptions TFrmOpciones::RecordingOptions() const {
  TRecordingOptions options;
  const int index = ComboFormatoGrabacion->currentIndex();
  options.format = index >= 0 ? kClipFormats[index] : TClipFormat::Gif;
  options.gifRate = gifRate_;
  options.mp4Rate = mp4Rate_;
  options.maxMinutes = SpinDuracion->value();
  return options;
}

void TFrmOpciones::SetRecordingOptions(const TRecordingOptions& options) {
  using T = TRecordingOptions;
  // The rates are clamped by hand because they go straight into the members; the duration needs no
  // such step, as its spin box limits it to its range.
  gifRate_ = std::clamp(options.gifRate, T::kMinRate, T::kMaxGifRate);
  mp4Rate_ = std::clamp(options.mp4Rate, T::kMinRate, T::kMaxMp4Rate);
  const auto* chosen = std::find(std::begin(kClipFormats), std::end(kClipFormats), options.format);
  {
    // The signal would call ShowRateOf(); the call below does that once, and also when the index
    // stays the same and no signal would come.
    const QSignalBlocker quiet(ComboFormatoGrabacion);
    ComboFormatoGrabacion->setCurrentIndex(static_cast<int>(chosen - std::begin(kClipFormats)));
  }
  ShowRateOf(options.format);
  SpinDuracion->setValue(options.maxMinutes);
}

void TFrmOpciones::SetRecordingStore(ISettingsStore& store) {
  recordingStore_ = &store;
  SetRecordingOptions(LoadRecordingOptions(store));
  // Read back from the controls rather than taken from the store, so that a value limited on the
  // way in does not count as a change by the user and is not saved on closing.
  keptRecording_ = RecordingOptions();
}

void TFrmOpciones::KeepRecordingOptions() {
  if (recordingStore_ == nullptr) return;
  const TRecordingOptions options = RecordingOptions();
  if (options == keptRecording_) return;
  // In use from now on, even when they could not be kept for the next run:
  // said once, not at every close.
  keptRecording_ = options;
  if (!SaveRecordingOptions(*recordingStore_, options)) {
    messages_.Show(static_cast<QWidget*>(this), settings::kSaveFailedText, settings::kSaveFailedCaption,
                   TMsgIcon::Error, TMsgButtons::Ok);
  }
}

void TFrmOpciones::PresetClick(QAction* entry) {
  // The menu's heading carries no data, so its caption can never end up in the field.
  if (entry == nullptr || !entry->data().isValid()) return;
  EditNombres->setText(entry->data().toString());
}

void TFrmOpciones::SpeedButton1Click() {
  // Takes the text as it stands in the field, accepted or not, so the preview follows the pattern
  // being typed.
  const std::string preview = generarNombreArchivo(Pattern(), kPreviewTitle, state_.captureCounter, clock_);
  messages_.Show(static_cast<QWidget*>(this), preview, "Vista previa", TMsgIcon::Information, TMsgButtons::Ok);
}

void TFrmOpciones::SpeedButton2Click() {
  // The chooser starts where the captures go now; a folder that has gone
  // would only earn a "not found", so then it starts at home.
  const std::string start =
      files_.FolderExists(state_.captureFolder) ? state_.captureFolder : ToUtf8(QDir::homePath());
  // A supplied picker replaces the desktop's dialog; from either, an empty answer means that
  // nothing was chosen and leaves the folder as it was.
  const std::string folder = pickFolder_ ? pickFolder_(start) : PickFolderWithDialog(start);
  if (folder.empty()) return;
  if (!files_.FolderExists(folder)) {
    messages_.Show(static_cast<QWidget*>(this), "Carpeta no válida", "Error", TMsgIcon::Warning, TMsgButtons::Ok);
    return;
  }
  // Takes effect at once, not on "Aceptar": closing the dialog another way keeps the new folder
  // too.
  state_.captureFolder = folder;
  carpetaCapturas->setText(FromUtf8(folder));
}

std::string TFrmOpciones::PickFolderWithDialog(const std::string& startFolder) {
  return ToUtf8(QFileDialog::getExistingDirectory(this, QStringLiteral("Carpeta para guardar las capturas"),
                                                  FromUtf8(startFolder)));
}

// accept() calls done(), where the fields are applied; the close box gets there too, through
// reject(), so both ways of closing keep the changes.
void TFrmOpciones::BitBtn1Click() { accept(); }

// The choice and the store are kept as pointers and must live as long as the dialog may use them.
// The address field can be edited only after this call; `onChanged` may be empty.
void TFrmOpciones::SetServiceChoice(web::TServiceChoice& choice, ISettingsStore& store,
                                    std::function<void()> onChanged) {
  serviceChoice_ = &choice;
  settingsStore_ = &store;
  onServiceChanged_ = std::move(onChanged);
  EditServicio->setEnabled(true);
  ShowServiceAddress();
}

void TFrmOpciones::EditServiceAddress() {
  // Set before exec(), because showEvent() reads it while the window opens; done() clears it, so
  // that a later plain opening leaves the focus alone.
  focusService_ = true;
  exec();
}

void TFrmOpciones::ShowServiceAddress() {
  if (serviceChoice_ == nullptr) return;
  EditServicio->setText(FromUtf8(serviceChoice_->UserUrl()));
  const std::string builtIn = serviceChoice_->BuiltInUrl();
  // Seen only while the field is empty: it names the built-in address or, where there is none,
  // shows what an address looks like.
  EditServicio->setPlaceholderText(builtIn.empty() ? QStringLiteral("https://capturas.ejemplo.org/")
                                                   : FromUtf8(builtIn) + QStringLiteral(" (predeterminado)"));
  QString note;
  switch (serviceChoice_->Source()) {
    case web::TServiceSource::Environment:
      note = QStringLiteral("En uso: ") + FromUtf8(serviceChoice_->Current().baseUrl) +
             QStringLiteral(" (de VELAMIRA_SERVICE_URL)");
      break;
    case web::TServiceSource::None:
      note = QStringLiteral("Sin servicio no se puede subir ni compartir.");
      break;
    // For these two the field or its placeholder already shows the address, so the note stays
    // empty.
    case web::TServiceSource::Setting:
    case web::TServiceSource::BuiltIn:
      break;
  }
  LabelServicio->setText(LabelServicio->fontMetrics().elidedText(note, Qt::ElideMiddle, LabelServicio->width()));
  LabelServicio->setToolTip(note);
}

// Returns false only when the address is refused, and the dialog must then stay open. An unchanged
// address returns early and neither saves nor notifies. The test of serviceChoice_ covers
// settingsStore_ as well, since SetServiceChoice() sets both.
bool TFrmOpciones::ApplyServiceAddress() {
  if (serviceChoice_ == nullptr) return true;
  const std::string url = ToUtf8(EditServicio->text().trimmed());
  if (url == serviceChoice_->UserUrl()) return true;
  if (!serviceChoice_->SetUserUrl(url)) {
    messages_.Show(static_cast<QWidget*>(this), web::kBadServiceUrlText, "Velamira", TMsgIcon::Warning,
                   TMsgButtons::Ok);
    EditServicio->setFocus();
    EditServicio->selectAll();
    return false;
  }
  // In use from now on, even when it could not be kept for the next run.
  if (!web::WriteServiceUrl(*settingsStore_, url)) {
    messages_.Show(static_cast<QWidget*>(this), settings::kSaveFailedText, settings::kSaveFailedCaption,
                   TMsgIcon::Error, TMsgButtons::Ok);
  }
  // Comes after SetUserUrl(), so a listener that asks the choice finds the new address already
  // there.
  if (onServiceChanged_) onServiceChanged_();
  ShowServiceAddress();
  return true;
}

void TFrmOpciones::done(int result) {
  // First, because it can refuse: returning without QDialog::done() leaves the dialog open, with
  // the recording options not yet saved.
  if (!ApplyServiceAddress()) return;
  KeepRecordingOptions();
  focusService_ = false;
  QDialog::done(result);
}

void TFrmOpciones::FormShow() { carpetaCapturas->setText(FromUtf8(state_.captureFolder)); }

void TFrmOpciones::showEvent(QShowEvent* event) {
  FormShow();
  // Only here: the field keeps what is being typed while the dialog is open.
  ShowServiceAddress();
  QDialog::showEvent(event);
  // Only EditServiceAddress() asks for this; with the old address selected, typing replaces it.
  if (focusService_) {
    EditServicio->setFocus();
    EditServicio->selectAll();
  }
}

bool TFrmOpciones::event(QEvent* event) {
  // The main window may change the folder while this dialog is open but not
  // active (the first capture adds the trailing "/"), so look again whenever
  // the dialog comes back to the front.
  if (event->type() == QEvent::WindowActivate) FormShow();
  // The activation is only noticed, not consumed: the base class still gets every event.
  return QDialog::event(event);
}

}  // namespace velamira
