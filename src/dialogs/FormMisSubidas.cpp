/*
 * Lists the uploads read from the history, newest first, and lets the user copy, open or take back
 * the selected one. Refresh() fills records_ and the tree together, each row carrying its index
 * into records_, and Selected() turns the current row back into a record for the buttons, the keys
 * and the double click. SelectionChanged() sets the buttons and the note from it. A delete goes
 * through deletion_, which is handed this window as its progress object: BeginDeleting() locks the
 * input while events go on being served, and EndDeleting() unlocks it and reads the list again.
 */
#include "dialogs/FormMisSubidas.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <tuple>

#include "assets/Assets.h"
#include "dialogs/DialogWidgets.h"

namespace velamira {

using dialogs::FromUtf8;
using dialogs::ToUtf8;

namespace {

constexpr int kClientWidth = TFrmMisSubidas::kMinimumWidth;
constexpr int kClientHeight = TFrmMisSubidas::kMinimumHeight;
constexpr int kDateColumn = 0;
constexpr int kLinkColumn = 1;

const char kNoDeleteLink[] =
    "El servicio web no dio un enlace para borrarla (un servicio antiguo): no se puede borrar desde aquí.";

// The time counts seconds since 1970 in UTC and is shown in the desktop's local time: 86400 gives
// "02/01/1970 00:00" where local time is UTC.
QString DateText(std::int64_t time) {
  return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

}  // namespace

TFrmMisSubidas::TFrmMisSubidas(QWidget* parent, web::TUploadHistory& history, IHttpClient& http,
                               IMessageBoxes& messages, IShell& shell, web::TServiceSettings service,
                               TextCopier copyText)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      history_(history),
      deletion_(std::move(service), http, messages),
      shell_(shell),
      copyText_(std::move(copyText)) {
  velamiraInitAssets();
  setObjectName(QStringLiteral("FrmMisSubidas"));
  setWindowTitle(QStringLiteral("Mis subidas"));
  setModal(true);
  setFont(dialogs::DialogFont());
  setFixedSize(kClientWidth, kClientHeight);
  deletion_.SetHistory(&history_);
  // An empty std::function throws when called, so a missing copier is replaced here and
  // btnCopiarClick() can call copyText_ untested.
  if (!copyText_) {
    copyText_ = [](const std::string& text) { QApplication::clipboard()->setText(FromUtf8(text)); };
  }

  BuildHeader();
  BuildList();
  BuildButtons();
  new dialogs::TFocusMark(this);
  new dialogs::TCentredOnOwner(this);
  // Last, because it uses the tree, the labels and the buttons: SelectionChanged() would meet null
  // pointers if a row were selected before BuildButtons() had run.
  Refresh();
}

void TFrmMisSubidas::BuildHeader() {
  new dialogs::TShape(this, "Shape1", QRect(0, 0, kClientWidth, 48), Qt::white, QColor(192, 192, 192));
  dialogs::MakePicture(this, "Image1", FromUtf8(assets::kProgramIcon), QRect(kClientWidth - 40, 8, 32, 32));
  QLabel* shadow = nullptr;
  std::tie(shadow, Label1) =
      dialogs::MakeEmbossedHeading(this, QStringLiteral("Mis subidas"), "Label2", QPoint(17, 17),
                                   QColor(192, 192, 192), "Label1", QPoint(16, 15), QColor(65, 65, 65));
}

void TFrmMisSubidas::BuildList() {
  ListaSubidas = new QTreeWidget(this);
  ListaSubidas->setObjectName(QStringLiteral("ListaSubidas"));
  ListaSubidas->setGeometry(8, 56, kClientWidth - 16, 190);
  ListaSubidas->setColumnCount(2);
  ListaSubidas->setHeaderLabels({QStringLiteral("Fecha"), QStringLiteral("Enlace")});
  ListaSubidas->setRootIsDecorated(false);
  ListaSubidas->setUniformRowHeights(true);
  ListaSubidas->setAlternatingRowColors(true);
  ListaSubidas->setSelectionMode(QAbstractItemView::SingleSelection);
  ListaSubidas->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListaSubidas->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListaSubidas->setTextElideMode(Qt::ElideMiddle);
  ListaSubidas->setAccessibleName(QStringLiteral("Capturas subidas"));
  ListaSubidas->header()->setStretchLastSection(true);
  ListaSubidas->header()->setSectionsMovable(false);
  ListaSubidas->setColumnWidth(kDateColumn, 112);
  ListaSubidas->installEventFilter(this);
  connect(ListaSubidas, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  connect(ListaSubidas, &QTreeWidget::itemDoubleClicked, this, [this] { btnAbrirClick(); });

  LabelVacia = new QLabel(
      QStringLiteral("Todavía no subiste ninguna captura.\nLas que subas aparecerán aquí, con su enlace."), this);
  LabelVacia->setObjectName(QStringLiteral("LabelVacia"));
  LabelVacia->setAlignment(Qt::AlignCenter);
  // Starts 26 pixels below the list's top to leave room for the column headings: the list at (8,
  // 56), 454 by 190, gives a label at (10, 82), 450 by 162.
  LabelVacia->setGeometry(ListaSubidas->geometry().adjusted(2, 26, -2, -2));
  LabelVacia->setForegroundRole(QPalette::PlaceholderText);
  LabelVacia->setAttribute(Qt::WA_TransparentForMouseEvents);

  LabelNota = new QLabel(this);
  LabelNota->setObjectName(QStringLiteral("LabelNota"));
  LabelNota->setGeometry(8, 250, kClientWidth - 16, 32);
  LabelNota->setWordWrap(true);
  // Capture names go into the note, and as plain text a "<" in one is shown instead of being read
  // as markup.
  LabelNota->setTextFormat(Qt::PlainText);
  LabelNota->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TFrmMisSubidas::BuildButtons() {
  const int top = kClientHeight - 34;
  btnCopiar = MakeButton(this, "btnCopiar", QStringLiteral("Copiar enlace"), QRect(8, top, 110, 26));
  btnCopiar->setToolTip(QStringLiteral("Copiar el enlace al portapapeles"));
  btnAbrir = MakeButton(this, "btnAbrir", QStringLiteral("Abrir"), QRect(124, top, 80, 26));
  btnAbrir->setToolTip(QStringLiteral("Abrir el enlace en el navegador"));
  btnBorrarWeb = MakeButton(this, "btnBorrarWeb", QStringLiteral("Borrar de la web"), QRect(210, top, 130, 26));
  btnCerrar = MakeButton(this, "btnCerrar", QStringLiteral("Cerrar"), QRect(kClientWidth - 88, top, 80, 26));
  connect(btnCopiar, &QPushButton::clicked, this, [this] { btnCopiarClick(); });
  connect(btnAbrir, &QPushButton::clicked, this, [this] { btnAbrirClick(); });
  connect(btnBorrarWeb, &QPushButton::clicked, this, [this] { btnBorrarWebClick(); });
  connect(btnCerrar, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmMisSubidas::ShowModal() {
  Refresh();
  exec();
}

void TFrmMisSubidas::Refresh() {
  // Without a current item indexOfTopLevelItem() gives -1, which becomes row 0. The row has to be
  // taken before clear() drops the items.
  const int row = std::max(0, ListaSubidas->indexOfTopLevelItem(ListaSubidas->currentItem()));
  std::vector<web::TUploadRecord> oldestFirst;
  std::string error;
  const bool read = history_.Load(oldestFirst, error);
  // Newest first by date, whatever order an edited file holds them in.
  records_.assign(oldestFirst.rbegin(), oldestFirst.rend());
  // The list was reversed first and the sort is stable, so of two uploads with the same time the
  // one later in the file comes first: A(10), B(10), C(5) becomes C, B, A and then B, A, C.
  std::stable_sort(records_.begin(), records_.end(),
                   [](const web::TUploadRecord& a, const web::TUploadRecord& b) { return a.time > b.time; });

  ListaSubidas->clear();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const web::TUploadRecord& record = records_[i];
    auto* item = new QTreeWidgetItem(ListaSubidas);
    item->setText(kDateColumn, DateText(record.time));
    item->setText(kLinkColumn, FromUtf8(record.shareUrl));
    // Selected() reads this index back, so the order of records_ must not change until the next
    // Refresh() builds the rows anew.
    item->setData(kDateColumn, Qt::UserRole, static_cast<qulonglong>(i));
    QString hint = FromUtf8(record.shareUrl);
    if (!record.captureName.empty()) hint += QStringLiteral("\n") + FromUtf8(record.captureName);
    if (!web::TUploadDeletion::CanDelete(record)) hint += QStringLiteral("\n") + FromUtf8(kNoDeleteLink);
    item->setToolTip(kDateColumn, hint);
    item->setToolTip(kLinkColumn, hint);
  }
  LabelVacia->setVisible(records_.empty());
  if (!records_.empty()) {
    // Stays at the same row, or goes to the last one when the list got shorter: after row 2 of
    // three uploads is deleted, min(2, 1) selects row 1.
    ListaSubidas->setCurrentItem(ListaSubidas->topLevelItem(std::min<int>(row, static_cast<int>(records_.size()) - 1)));
  }
  // Called directly as well, since an empty list selects nothing and no signal need come to
  // disable the buttons.
  SelectionChanged();
  // After SelectionChanged(), which writes the note itself and would wipe the error.
  if (!read) SetNote(QStringLiteral("No se pudo leer la lista de subidas: ") + FromUtf8(error));
}

// The pointer leads into records_ and holds only until the next Refresh(); it is null when no row
// is current.
const web::TUploadRecord* TFrmMisSubidas::Selected() const {
  const QTreeWidgetItem* item = ListaSubidas->currentItem();
  if (item == nullptr) return nullptr;
  const auto index = item->data(kDateColumn, Qt::UserRole).toULongLong();
  // The bound is checked because Refresh() replaces records_ before the rows, and a selection
  // signal may come in between.
  return index < records_.size() ? &records_[index] : nullptr;
}

void TFrmMisSubidas::SetNote(const QString& text) { LabelNota->setText(text); }

void TFrmMisSubidas::SelectionChanged() {
  const web::TUploadRecord* record = Selected();
  btnCopiar->setEnabled(record != nullptr);
  btnAbrir->setEnabled(record != nullptr);
  const bool deletable = record != nullptr && web::TUploadDeletion::CanDelete(*record);
  btnBorrarWeb->setEnabled(deletable);
  btnBorrarWeb->setToolTip(deletable ? QStringLiteral("Quitar esta captura de la web: su enlace dejará de funcionar")
                                     : QString());
  if (record == nullptr) {
    SetNote(QString());
  } else {
    QString note = record->captureName.empty() ? QString() : FromUtf8(record->captureName);
    // With a name and no way to delete, both are joined: "a.png" becomes "a.png. El servicio web
    // no dio...". Without a name the sentence stands alone.
    if (!deletable) note += (note.isEmpty() ? QString() : QStringLiteral(". ")) + FromUtf8(kNoDeleteLink);
    SetNote(note);
  }
}

void TFrmMisSubidas::btnCopiarClick() {
  const web::TUploadRecord* record = Selected();
  if (record == nullptr) return;
  copyText_(record->shareUrl);
  SetNote(QStringLiteral("Enlace copiado: ") + FromUtf8(record->shareUrl));
}

void TFrmMisSubidas::btnAbrirClick() {
  const web::TUploadRecord* record = Selected();
  // The list holds only web addresses (the history reads nothing else).
  if (record != nullptr) shell_.Open(record->shareUrl);
}

void TFrmMisSubidas::btnBorrarWebClick() {
  const web::TUploadRecord* selected = Selected();
  // deleting_ is tested too because events are served while a request runs, and a second delete
  // must not start inside the first.
  if (selected == nullptr || deleting_) return;
  const web::TUploadRecord record = *selected;  // the list is read again meanwhile
  deletion_.Delete(record, *this);
  ListaSubidas->setFocus(Qt::OtherFocusReason);
}

void TFrmMisSubidas::BeginDeleting() {
  restCaption_ = windowTitle();
  setWindowTitle(QStringLiteral("Borrando de la web..."));
  SetNote(QStringLiteral("Borrando de la web... (Esc para cancelar)"));
  // EndDeleting() enables only the list by name; the three buttons get their state back from
  // SelectionChanged(), through Refresh().
  for (QWidget* control : {static_cast<QWidget*>(ListaSubidas), static_cast<QWidget*>(btnCopiar),
                           static_cast<QWidget*>(btnAbrir), static_cast<QWidget*>(btnBorrarWeb)}) {
    control->setEnabled(false);
  }
  // The request runs while events are served, so that the window repaints;
  // until it ends, input goes nowhere but to the cancel.
  deleting_ = true;
  // Installed on the application, the filter sees the events of every widget and not just the
  // list's, so EndDeleting() has to remove it again.
  qApp->installEventFilter(this);
}

void TFrmMisSubidas::EndDeleting() {
  qApp->removeEventFilter(this);
  deleting_ = false;
  setWindowTitle(restCaption_);
  ListaSubidas->setEnabled(true);
  // The history is up to date by now: the list shows it before the user is
  // told how the delete went.
  Refresh();
}

void TFrmMisSubidas::showEvent(QShowEvent* event) {
  // The list first: from there the arrows choose an upload, and nothing
  // is taken back by a stray key.
  ListaSubidas->setFocus(Qt::OtherFocusReason);
  QDialog::showEvent(event);
}

void TFrmMisSubidas::closeEvent(QCloseEvent* event) {
  if (deleting_) {
    // The close box stops the delete and leaves the window open.
    event->ignore();
    deletion_.Cancel();
    return;
  }
  QDialog::closeEvent(event);
}

// Works in two roles: while a delete runs it is the application's filter and drops user input;
// otherwise it is the list's filter and gives Enter and Delete their meaning there.
bool TFrmMisSubidas::eventFilter(QObject* watched, QEvent* event) {
  if (deleting_ && dialogs::IsUserInput(event)) {
    // Escape is swallowed as well, so it stops the request without reaching QDialog, which would
    // close the window on it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      deletion_.Cancel();
    }
    return true;
  }
  if (watched == ListaSubidas && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      // The list answers Enter itself: the dialog would otherwise hand it
      // to a default button as well.
      case Qt::Key_Return:
      case Qt::Key_Enter:
        btnAbrirClick();
        return true;
      case Qt::Key_Delete:
        btnBorrarWebClick();
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace velamira
