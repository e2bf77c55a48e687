/*
 * Builds the modal help dialog: a banner with a heading, a drawn legend of the tool bar, a
 * read-only text and a check box that turns the help off. The legend is painted once into a
 * pixmap, from tables of button and caption positions, while the dialog is being constructed. The
 * text is composed by HelpText, first without a Wayland note and again whenever SetWaylandNote is
 * called. Closing runs through done(), which stores the check box's state before the dialog hides.
 */
#include "dialogs/FormAyuda.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <cmath>
#include <initializer_list>
#include <tuple>

#include "assets/Assets.h"
#include "capture/Settings.h"
#include "dialogs/DialogWidgets.h"

namespace velamira {

using dialogs::FromUtf8;

// HelpText reuses this text and finds its paragraph breaks by the double line feeds, so these must
// stay exactly two in a row for the shorter form to work.
const char kWaylandHotKeyNote[] =
    "En esta sesión Wayland, CTRL + F12 y CTRL + SHIFT + F12 solo funcionan mientras una ventana X11 tiene el "
    "foco.\n\n"
    "Para capturar desde cualquier programa, asigna la orden\n\n"
    "    velamira --capture\n\n"
    "a una combinación de teclas (por ejemplo CTRL + F12) en los atajos de teclado de tu escritorio. Para grabar, "
    "asigna del mismo modo la orden\n\n"
    "    velamira --record toggle\n\n"
    "(por ejemplo a CTRL + SHIFT + F12).";

namespace {

// Leading and trailing blanks are part of the text.
constexpr const char* kHelpLines[] = {
    "UN POCO MAS DE AYUDA:",
    "",
    "- Posicionar el recuadro transparente sobre la zona de la pantalla que desees ",
    "  capturar y cliquear el botón capturar. (o pulsa CTRL + F12).",
    "",
    "- Cambiar el tamaño del recuadro de captura desde los bordes de la ventana.",
    "",
    "- Puedes mover la ventana y cambiarla de tamaño con las teclas de dirección del ",
    "  teclado para más precisión. (Usar: Flechas + CTRL para mover o solo Flechas ",
    "  para cambiar el tamaño).",
    "",
    "- Puedes usar la opción Copiar al portapapeles para pegar la imagen capturada ",
    "  en otro programa. (ej: en Word, Paint, Etc...)",
    "",
    "- Para grabar lo que se ve a través del recuadro, pulsa el botón grabar (o ",
    "  CTRL + SHIFT + F12) y vuelve a pulsarlo para detener la grabación. El ",
    "  formato, GIF animado o vídeo MP4, se elige en Opciones.",
};

// The trigger counts only when the note is wanted. With a trigger the text says that the desktop
// has registered the key; without one it explains how to assign the command by hand. The general
// help follows in every case.
QString HelpText(bool waylandNote, const std::optional<std::string>& desktopTrigger) {
  QStringList lines;
  if (waylandNote && desktopTrigger) {
    // A trigger that is present but empty means registered without a known name, and the text then
    // names CTRL + F12.
    const QString keys = desktopTrigger->empty() ? QStringLiteral("CTRL + F12") : FromUtf8(*desktopTrigger);
    lines << FromUtf8("EN WAYLAND:")
          << FromUtf8("El escritorio registró %1 para Velamira: captura desde cualquier programa.").arg(keys)
          << FromUtf8("Puedes cambiar la tecla en los atajos de teclado de tu escritorio, o asignar")
          << FromUtf8("la orden  velamira --capture  a otra combinación de teclas.") << QString();
  } else if (waylandNote) {
    // Tighter than in its message box: the memo shows few lines at once.
    lines << FromUtf8("EN WAYLAND:") << FromUtf8(kWaylandHotKeyNote).replace(QStringLiteral("\n\n"), QStringLiteral("\n"))
          << QString();
  }
  // The lines are joined as they are, with no trimming, so the two-space indents of continued
  // lines survive.
  for (const char* line : kHelpLines) lines << FromUtf8(line);
  return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------
// The legend: the left end of the main window's tool bar as it looks at rest
// (frame mode selected), with a leader from each button to its caption.

const QColor kLegendTop(255, 255, 255);
const QColor kLegendBottom(232, 240, 250);
const QColor kBannerDark(10, 63, 133);
const QColor kBannerMiddle(19, 95, 188);
const QColor kBannerLight(25, 118, 222);
const QColor kLeader(120, 142, 174);
const QColor kCaptionTitle(12, 60, 120);
const QColor kCaptionText(64, 64, 64);

// These and the button and caption tables are in device-independent pixels from the legend's
// top-left corner. Buttons cover rows 15 to 49, and the captions have a column 178 pixels wide.
constexpr int kButtonTop = 15;
constexpr int kButtonHeight = 35;
constexpr int kIconSize = 24;
constexpr int kCaptionLeft = 232;
constexpr int kCaptionRight = 410;

struct LegendButton {
  const char* icon;
  int left;
  int width;
};

// Where the tool bar's first five buttons sit: the capture button, a spacer,
// the record button, a spacer, then full screen, active window and frame.
constexpr LegendButton kCaptureButton{assets::kToolCapture, 13, 64};
// Each left edge follows from the button before it: capture ends at 77 and a spacer of 4 gives 81,
// record ends at 113 and another 4 gives 117. The last three touch, 32 apart, and end at 213.
// Moving one means moving those after it, and the bar and its fade in DrawToolBar.
constexpr LegendButton kRecordButton{assets::kToolRecord, 81, 32};
constexpr LegendButton kFullScreenButton{assets::kToolFullScreen, 117, 32};
constexpr LegendButton kWindowButton{assets::kToolActiveWindow, 149, 32};
constexpr LegendButton kFrameButton{assets::kToolFrame, 181, 32};

// Ties a caption to its button by pointer, so the leader follows when the button's position
// changes.
struct LegendCaption {
  const LegendButton* button;
  int top;  // of the caption's title line
  const char* title;
  const char* text;
  // An initializer_list does not own its elements; this works because the captions are static
  // constants. An empty list draws no keys.
  std::initializer_list<const char*> keys;  // shown as key caps after the title
};

// Ordered top to bottom so that no leader crosses another: the rightmost
// button's caption comes first. Five captions share the legend's height, so
// each says in a line or two what the button does; the key combinations never
// break across lines.
const LegendCaption kCaptions[] = {
    {&kFrameButton, 57, "Marco transparente", "Lo que se ve por el recuadro.", {}},
    {&kWindowButton, 93, "Ventana activa", "La ventana que tiene el foco.", {}},
    {&kFullScreenButton, 129, "Pantalla completa", "Toda la pantalla de una vez.", {}},
    {&kRecordButton, 165, "Grabar", "El recuadro en GIF o vídeo MP4.", {"CTRL", "SHIFT", "F12"}},
    {&kCaptureButton, 201, "Capturar", "En el modo elegido, también desde otros programas.", {"CTRL", "F12"}},
};

// Starts from the dialog font so that the legend uses the same faces as the rest of the window.
QFont LegendFont(int pixelSize, bool bold) {
  QFont font = dialogs::DialogFont();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// Centres the icon in the button: in the capture button, 64 wide at 13, it starts at 13 + 20 = 33,
// and vertically at 15 + 5 = 20, the odd pixel going below. The ratio is passed on so that the
// icon is drawn at the layer's density and not enlarged.
void DrawIcon(QPainter& painter, const char* resource, const QRect& button, qreal ratio) {
  const QPixmap icon = dialogs::RenderSvg(FromUtf8(resource), QSize(kIconSize, kIconSize), ratio);
  painter.drawPixmap(button.x() + (button.width() - kIconSize) / 2, button.y() + (button.height() - kIconSize) / 2,
                     icon);
}

void DrawToolBar(QPainter& painter, const QSize& size, qreal ratio) {
  // The bar is drawn on its own layer and fades out to the right, where the
  // rest of the real tool bar would go on.
  const QRect bar(11, 13, 218, kButtonHeight + 4);
  // As large as the whole legend, so that both share one coordinate system and the layer can be
  // laid on at 0, 0.
  QPixmap layer(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                      static_cast<int>(std::ceil(size.height() * ratio))));
  layer.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents; what is not painted here must be transparent to let the
  // background through.
  layer.fill(Qt::transparent);
  {
    // The block ends this painter before the layer is drawn onto the legend.
    QPainter bp(&layer);
    bp.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(bar.topLeft(), bar.bottomLeft());
    band.setColorAt(0, kBannerDark);
    band.setColorAt(0.6, kBannerMiddle);
    band.setColorAt(1, kBannerLight);
    bp.setPen(QPen(QColor(8, 55, 111), 1));
    bp.setBrush(band);
    // The half-pixel inset puts the one-pixel outline on pixel centres; on whole coordinates
    // antialiasing would smear it over two rows.
    bp.drawRoundedRect(QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    const QRect capture(kCaptureButton.left, kButtonTop, kCaptureButton.width, kButtonHeight);
    bp.setPen(QColor(51, 51, 51));
    bp.setBrush(Qt::black);
    bp.drawRect(QRectF(capture).adjusted(0.5, 0.5, -0.5, -0.5));
    DrawIcon(bp, kCaptureButton.icon, capture, ratio);

    DrawIcon(bp, kRecordButton.icon, QRect(kRecordButton.left, kButtonTop, kRecordButton.width, kButtonHeight),
             ratio);

    // The selected mode stays lit, as on the real bar.
    const QRect frame(kFrameButton.left, kButtonTop, kFrameButton.width, kButtonHeight);
    bp.setPen(QColor(255, 255, 255, 160));
    bp.setBrush(QColor(166, 202, 240, 90));
    bp.drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    for (const LegendButton* button : {&kFullScreenButton, &kWindowButton, &kFrameButton})
      DrawIcon(bp, button->icon, QRect(button->left, kButtonTop, button->width, kButtonHeight), ratio);

    // This mode keeps what is already on the layer, multiplied by the alpha of the new paint, so
    // it has to come after all the drawing. The fade runs from 11 + 204 = 215 to 229, the bar's
    // right end. The frame button ends at 213 and stays fully opaque.
    bp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient fade(QPointF(bar.left() + 204, 0), QPointF(bar.right() + 1, 0));
    fade.setColorAt(0, QColor(0, 0, 0, 255));
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    bp.fillRect(QRect(bar.left() + 204, 0, bar.width(), size.height()), fade);
  }
  painter.drawPixmap(0, 0, layer);
}

// A key cap with its name, its left edge at `left`; returns its right edge.
int DrawKey(QPainter& painter, const QString& name, int left, int top) {
  // The font is set before measuring, as the width comes from the painter's current font.
  painter.setFont(LegendFont(9, true));
  // Ten pixels of padding, about five on each side: a name 20 wide gives a cap 30 wide. The
  // rectangle below is one less because its outline adds the last pixel.
  const int width = painter.fontMetrics().horizontalAdvance(name) + 10;
  const QRectF key(left + 0.5, top + 0.5, width - 1, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 40));
  // The shadow, shifted 1.5 pixels down, is painted first so that the cap's face covers all but
  // its lower edge.
  painter.drawRoundedRect(key.translated(0, 1.5), 3, 3);
  QLinearGradient face(key.topLeft(), key.bottomLeft());
  face.setColorAt(0, QColor(255, 255, 255));
  face.setColorAt(1, QColor(222, 226, 232));
  painter.setPen(QColor(150, 156, 166));
  painter.setBrush(face);
  painter.drawRoundedRect(key, 3, 3);
  painter.setPen(QColor(40, 40, 40));
  painter.drawText(key, Qt::AlignCenter, name);
  return left + width;
}

// Each cap starts where the last element ended. A plus goes before every key but the first, which
// is recognised by x still being at `left`; that works because a cap is at least 10 wide. Three
// keys get two pluses.
void DrawHotKey(QPainter& painter, std::initializer_list<const char*> keys, int left, int top) {
  int x = left;
  for (const char* key : keys) {
    if (x != left) {
      painter.setFont(LegendFont(11, true));
      painter.setPen(kCaptionText);
      const QRect plus(x, top, 12, 17);
      painter.drawText(plus, Qt::AlignCenter, QStringLiteral("+"));
      // right() is the last pixel inside the rectangle, so this moves on by the full 12.
      x = plus.right() + 1;
    }
    x = DrawKey(painter, FromUtf8(key), x, top);
  }
}

// The leader drops from the button's middle, bends through a 4 pixel curve and runs to the
// caption. For the frame button x is 181 + 16 = 197 and it starts at 55.5, just under the bar. Its
// caption at 57 has its middle at 65.5, so the line falls to 61.5 and turns right at 201. A
// caption above 51 would make the line run upwards before the bend.
void DrawCaption(QPainter& painter, const LegendCaption& caption) {
  const LegendButton& button = *caption.button;
  const qreal x = button.left + button.width / 2.0;
  const qreal y = caption.top + 8.5;
  const qreal start = kButtonTop + kButtonHeight + 5.5;

  painter.setPen(QPen(kLeader, 1));
  painter.setBrush(Qt::NoBrush);
  QPainterPath leader;
  leader.moveTo(x, start);
  leader.lineTo(x, y - 4);
  leader.quadTo(x, y, x + 4, y);
  leader.lineTo(kCaptionLeft - 7, y);
  painter.drawPath(leader);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kLeader);
  painter.drawEllipse(QPointF(x, start), 2.5, 2.5);
  painter.drawEllipse(QPointF(kCaptionLeft - 6, y), 2.5, 2.5);

  painter.setFont(LegendFont(12, true));
  painter.setPen(kCaptionTitle);
  const QString title = FromUtf8(caption.title);
  painter.drawText(QRect(kCaptionLeft, caption.top, kCaptionRight - kCaptionLeft, 17),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
  // The title's width is measured while the title font is still set; DrawHotKey changes the
  // painter's font and pen.
  if (caption.keys.size() > 0)
    DrawHotKey(painter, caption.keys, kCaptionLeft + painter.fontMetrics().horizontalAdvance(title) + 8, caption.top);

  // Set again because drawing the keys may have left another font and colour behind. Captions are
  // 36 apart and the text begins 18 below its title, so only the last one has room for a second
  // line.
  painter.setFont(LegendFont(11, false));
  painter.setPen(kCaptionText);
  painter.drawText(QRect(kCaptionLeft, caption.top + 18, kCaptionRight - kCaptionLeft, 28),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FromUtf8(caption.text));
}

// Takes the logical size and returns a pixmap of the matching density, with a ratio of zero or
// less read as 1. The background goes first, since the tool bar's layer is transparent around the
// bar and towards its right end.
QPixmap DrawHelpLegend(const QSize& size, qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  QPixmap legend(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))));
  legend.setDevicePixelRatio(ratio);
  QPainter painter(&legend);
  QLinearGradient background(QPointF(0, 0), QPointF(0, size.height()));
  background.setColorAt(0, kLegendTop);
  background.setColorAt(1, kLegendBottom);
  painter.fillRect(QRect(QPoint(0, 0), size), background);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  DrawToolBar(painter, size, ratio);
  for (const LegendCaption& caption : kCaptions) DrawCaption(painter, caption);
  return legend;
}

}  // namespace

TFrmAyuda::TFrmAyuda(QWidget* parent, ISettingsStore& store, IMessageBoxes& messages)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      store_(store),
      messages_(messages) {
  // Has to run before the builders below, which load their pictures from the resources.
  velamiraInitAssets();
  setObjectName(QStringLiteral("FrmAyuda"));
  setWindowTitle(QStringLiteral("Ayuda de Velamira"));
  setModal(true);
  // Set before the children are made: they inherit it, and labels take their size from the font
  // they have at that moment.
  setFont(dialogs::DialogFont());
  setFixedSize(kClientWidth, kClientHeight);

  BuildHeader();
  BuildBody();
  // Neither object is kept in a member; both are children of the dialog and are deleted with it.
  new dialogs::TFocusMark(this);
  new dialogs::TCentredOnOwner(this);
}

void TFrmAyuda::BuildHeader() {
  // Made before the heading, because later siblings are stacked on top and the banner would
  // otherwise cover the text.
  Image2 = dialogs::MakePicture(this, "Image2", FromUtf8(assets::kHeaderBanner), QRect(0, 0, 433, 49));
  // The pair comes back as shadow, then front, so Label8 is the grey copy, one pixel right of and
  // below the white Label7.
  std::tie(Label8, Label7) =
      dialogs::MakeEmbossedHeading(this, QStringLiteral("Ayuda rápida:"), "Label8", QPoint(17, 17),
                                   QColor(192, 192, 192), "Label7", QPoint(16, 16), Qt::white);
}

void TFrmAyuda::BuildBody() {
  Image3 = new QLabel(this);
  Image3->setObjectName(QStringLiteral("Image3"));
  // Starts at 48 while the banner reaches down to row 48, so the legend covers the banner's last
  // row.
  Image3->setGeometry(0, 48, kLegendWidth, kLegendHeight);
  Image3->setPixmap(DrawHelpLegend(Image3->size(), qApp->devicePixelRatio()));
  Image3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image3->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image3->setAccessibleName(QStringLiteral("Botones de la ventana principal"));

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // Starting at -1 pushes the left border out of the window, leaving the text flush with the edge.
  Memo1->setGeometry(-1, 305, 420, 93);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setPlainText(HelpText(false, std::nullopt));

  CheckBoxNoMostrarAyuda = new QCheckBox(QStringLiteral("No volver a mostrar esta ayuda"), this);
  CheckBoxNoMostrarAyuda->setObjectName(QStringLiteral("CheckBoxNoMostrarAyuda"));
  CheckBoxNoMostrarAyuda->setGeometry(8, 408, 185, 17);

  BitBtn1 = new QPushButton(QStringLiteral("Cerrar"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(336, 405, 75, 25);
  // Makes Enter press this button wherever the focus is on a control that does not use the key
  // itself.
  BitBtn1->setDefault(true);
  // Enter and Escape both close at once; the text is for reading only.
  BitBtn1->setFocus();
  // accept() ends in done(), as Escape and the title bar's close button do through reject(), so
  // all three store the check box.
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

// Replaces the whole text, so repeated calls never pile up notes, and `false` takes an earlier
// note away again.
void TFrmAyuda::SetWaylandNote(bool show, const std::optional<std::string>& desktopTrigger) {
  Memo1->setPlainText(HelpText(show, desktopTrigger));
}

// Changes only the box; nothing is stored until the dialog closes.
void TFrmAyuda::SetNoShowHelpTicked(bool ticked) { CheckBoxNoMostrarAyuda->setChecked(ticked); }

bool TFrmAyuda::NoShowHelpTicked() const { return CheckBoxNoMostrarAyuda->isChecked(); }

// Returns only after the dialog has closed, and by then the setting has been written.
void TFrmAyuda::ShowModal() { exec(); }

// The choice is stored whatever `result` is, so cancelling does not discard a tick. It is written
// before the base class hides the dialog and ends exec().
void TFrmAyuda::done(int result) {
  FormClose();
  QDialog::done(result);
}

// WA_Moved tells Qt that a position was chosen and stops it from placing the dialog. It is cleared
// only on the way from hidden to visible, so a repeated call on an open dialog does not touch it.
// This matters when the owner is hidden and TCentredOnOwner leaves the placing to Qt.
void TFrmAyuda::setVisible(bool visible) {
  // Centred on the owner at every showing, also after the user moved it last
  // time: the owner may be somewhere else by now.
  if (visible && !isVisible()) setAttribute(Qt::WA_Moved, false);
  QDialog::setVisible(visible);
}

// The box asks not to show the help while the setting says to show it, hence the negation: ticked
// writes false. It is written at each close, even when nothing changed.
void TFrmAyuda::FormClose() { WriteShowHelp(store_, messages_, !NoShowHelpTicked()); }

}  // namespace velamira
