/*
 * Shows the program's credits: author, mail address, web site, a notice with the icon credit, and
 * a link that starts the update check. The contact details come in through the constructor and
 * stay whole in contacts_. The labels show a shortened or shrunk form where space demands it,
 * while the click handlers open the stored addresses through the shell. BuildPanel creates the
 * framed part, and PlaceInColumn fits and centres the texts beside the logo.
 */
#include "dialogs/FormCreditos.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <algorithm>

#include "assets/Assets.h"
#include "dialogs/DialogWidgets.h"
#include "dialogs/LinkSettings.h"

namespace velamira {

using dialogs::FromUtf8;
using dialogs::MakeLabel;
using dialogs::TLinkLabel;

namespace {

// Every line but the last; that one credits the icon set.
constexpr const char* kAboutLines[] = {
    "Si tienes algún comentario, sugerencia o",
    "encontraste alguna falla envía un mail a la ",
    "dirección que figura en esta ventana.",
    "",
    "El autor se excluye de toda responsabilidad por ",
    "cualquier posible daño que puedan sufrir los ",
    "equipos informáticos del usuario, incluyendo ",
    "daños debidos a un uso del programa como ",
    "incompatibilidades con otras aplicaciones. ",
    "¡Que lo disfrutes!",
    "",
};
// The icon site from the contacts is appended to this to form the notice's last line.
constexpr const char* kIconCreditPrefix = "Iconos gracias a ";

const QColor kNavy(0, 0, 128);

// The labels beside the logo share one centre line, so that names and
// addresses of any length sit balanced in the room right of the logo.
constexpr int kColumnCentre = 184;
// The logo's panel ends at 16 + 70 = 86, so this leaves a gap of 6. Together with kColumnRight it
// gives the labels 291 - 92 = 199 pixels.
constexpr int kColumnLeft = 92;    // clear of the logo's panel
constexpr int kColumnRight = 291;  // clear of the panel's edge

}  // namespace

TAboutContacts TAboutContacts::Built() {
  return {links::kAuthorName, links::kContactEmail, links::kWebSite, links::kIconSetSite};
}

// Gives the short form shown on the label. An address without a scheme parses as a path and has no
// host; it is then returned unchanged, so the label is not left blank.
std::string WebSiteHost(const std::string& address) {
  const QString host = QUrl(FromUtf8(address)).host();
  return host.isEmpty() ? address : dialogs::ToUtf8(host);
}

TFormAcerca::TFormAcerca(QWidget* parent, IShell& shell, std::function<void()> checkForUpdates,
                         TAboutContacts contacts)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      shell_(shell),
      checkForUpdates_(std::move(checkForUpdates)),
      contacts_(std::move(contacts)) {
  velamiraInitAssets();
  setObjectName(QStringLiteral("FormAcerca"));
  setWindowTitle(QStringLiteral("Acerca de Velamira"));
  setModal(true);
  setFont(dialogs::DialogFont());
  setFixedSize(kClientWidth, kClientHeight);

  BuildPanel();

  Label5 = new TLinkLabel(this, "Label5", QStringLiteral("Chequear actualizaciones"), QPoint(10, 188));
  connect(Label5, &TLinkLabel::clicked, this, [this] { Label5Click(); });

  BitBtn1 = new QPushButton(QStringLiteral("Cerrar ventana"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(168, 184, 137, 25);
  QFont bold = BitBtn1->font();
  bold.setBold(true);
  BitBtn1->setFont(bold);
  // Gives the close button the initial focus, so that it, and not a link or the notice, gets the
  // first key press.
  BitBtn1->setFocus();
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  new dialogs::TFocusMark(this);
  new dialogs::TCentredOnOwner(this);
}

void TFormAcerca::BuildPanel() {
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 8, 297, 169);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);

  // Outer and inner bevel both raised: a double relief around the logo.
  Panel2 = new QFrame(Panel1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setGeometry(16, 16, 70, 70);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->setLineWidth(2);
  Image1 = dialogs::MakePicture(Panel2, "Image1", FromUtf8(assets::kProgramIcon), QRect(3, 3, 64, 64));

  Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("Desarrollado por:"), QPoint(136, 16));
  // The bold face is set before PlaceInColumn, which measures the text: a font changed afterwards
  // would leave the label off centre or too wide. The position given to MakeLabel is provisional,
  // as PlaceInColumn moves the label.
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  PlaceInColumn(Label1, 16);

  Label2 = MakeLabel(Panel1, "Label2", FromUtf8(contacts_.authorName), QPoint(112, 32));
  // QLabel guesses by default whether a text is rich text; this makes the name appear literally,
  // whatever characters it holds.
  Label2->setTextFormat(Qt::PlainText);
  QFont name = Label2->font();
  name.setPixelSize(19);
  name.setBold(true);
  Label2->setFont(name);
  QPalette navy = Label2->palette();
  navy.setColor(QPalette::WindowText, kNavy);
  Label2->setPalette(navy);
  PlaceInColumn(Label2, 32);

  Label3 = new TLinkLabel(Panel1, "Label3", FromUtf8(contacts_.contactEmail), QPoint(120, 53));
  Label3->setToolTip(QStringLiteral("Enviar un mail..."));
  PlaceInColumn(Label3, 53);
  connect(Label3, &TLinkLabel::clicked, this, [this] { Label3Click(); });

  Label4 = new TLinkLabel(Panel1, "Label4", FromUtf8(WebSiteHost(contacts_.webSite)), QPoint(128, 73));
  PlaceInColumn(Label4, 73);
  connect(Label4, &TLinkLabel::clicked, this, [this] { Label4Click(); });

  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(16, 96, 265, 57);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette face = Memo1->palette();
  // Each colour group takes its own button colour as the background, so the notice blends with the
  // panel and does not change to the usual text-field colour when the window becomes inactive.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    face.setColor(group, QPalette::Base, face.color(group, QPalette::Button));
  Memo1->setPalette(face);
  QStringList lines;
  for (const char* line : kAboutLines) lines << FromUtf8(line);
  lines << FromUtf8(kIconCreditPrefix) + FromUtf8(contacts_.iconSetSite);
  Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

// Shrinks the label's text to the column, cuts it if that is not enough, and then centres it on
// kColumnCentre. The text and font must be final before the call.
void TFormAcerca::PlaceInColumn(QLabel* label, int top) {
  const int room = kColumnRight - kColumnLeft;
  dialogs::FitToWidth(label, room);
  if (label->width() > room) {
    // Too long even in the smallest face: cut it short. The links still open
    // the whole address, which is not taken from the label.
    label->setText(label->fontMetrics().elidedText(label->text(), Qt::ElideRight, room));
    label->adjustSize();
  }
  // The centre is nearer the left limit, so wide labels shift right: at a width of 186, 184 - 93 =
  // 91 is raised to 92. The inner max keeps the upper bound from falling below the lower one,
  // which std::clamp does not allow, should a label still exceed the room.
  const int left = std::clamp(kColumnCentre - label->width() / 2, kColumnLeft,
                              std::max(kColumnLeft, kColumnRight - label->width()));
  label->move(left, top);
}

void TFormAcerca::ShowModal() { exec(); }

void TFormAcerca::Label3Click() {
  shell_.Open("mailto:" + contacts_.contactEmail + "?subject=" + kMailSubject);
}

void TFormAcerca::Label4Click() { shell_.Open(contacts_.webSite); }

void TFormAcerca::Label5Click() {
  // The callback is optional; without one the link does nothing.
  if (checkForUpdates_) checkForUpdates_();
}

// QDialog chooses its own position only while WA_Moved is clear, and moving the window sets it.
// The isVisible test keeps a repeated show from recentring a dialog that is already open and that
// the user may have dragged.
void TFormAcerca::setVisible(bool visible) {
  // Centred on the owner at every showing, wherever the owner is by now.
  if (visible && !isVisible()) setAttribute(Qt::WA_Moved, false);
  QDialog::setVisible(visible);
}

}  // namespace velamira
