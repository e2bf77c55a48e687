/*
 * Builds a small modal dialog with two spin boxes and a button, and passes the typed size to a
 * callback. The constructor places the widgets by hand and connects the button to BitBtn1Click.
 * That handler has ManualHoleSize turn both texts into a size, calls applySize_ with it, and
 * closes the dialog.
 */
#include "app/FormTama.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <limits>

#include "capture/Positioning.h"
#include "dialogs/DialogWidgets.h"

namespace velamira {

TFormTam::TFormTam(QWidget* parent, std::function<void(int, int)> applySize)
    : QDialog(parent, Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      applySize_(std::move(applySize)) {
  setObjectName(QStringLiteral("FormTam"));
  setWindowTitle(QString::fromUtf8("Tamaño"));
  setModal(true);
  setFont(dialogs::DialogFont());
  setFixedSize(kClientWidth, kClientHeight);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setFrameShadow(QFrame::Raised);
  // Leaves 4 pixels free on each side: 170 - 8 = 162 wide and 137 - 8 = 129 high.
  Panel1->setGeometry(4, 4, kClientWidth - 8, kClientHeight - 8);

  dialogs::MakeLabel(Panel1, "Label1", QString::fromUtf8("Ingresa el tamaño en pixels:"), QPoint(10, 10));
  dialogs::MakeLabel(Panel1, "Label2", QStringLiteral("Ancho:"), QPoint(14, 39));
  dialogs::MakeLabel(Panel1, "Label3", QStringLiteral("Alto:"), QPoint(14, 67));

  auto makeSpin = [this](const char* name, int top) {
    auto* spin = new QSpinBox(Panel1);
    spin->setObjectName(QString::fromLatin1(name));
    // No limits of its own: what is not a usable size is refused on Aceptar.
    spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    spin->setValue(0);
    spin->setGeometry(62, top, 86, 22);
    return spin;
  };
  // The boxes start 4 pixels above their labels (35 against 39, 63 against 67), so each row reads
  // as one line.
  SpinAncho = makeSpin("SpinAncho", 35);
  SpinAlto = makeSpin("SpinAlto", 63);

  BitBtn1 = new QPushButton(Panel1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setText(QStringLiteral("Aceptar"));
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn1->setDefault(true);
  BitBtn1->setGeometry(40, 94, 82, 25);
  connect(BitBtn1, &QPushButton::clicked, this, &TFormTam::BitBtn1Click);
  new dialogs::TFocusMark(this);
  new dialogs::TCentredOnOwner(this);
}

void TFormTam::BitBtn1Click() {
  // The typed text counts, not the last value the box accepted: an emptied
  // field means no size.
  if (const auto size = ManualHoleSize(SpinAncho->cleanText().toStdString(), SpinAlto->cleanText().toStdString())) {
    // Calling an empty std::function throws, so a dialog made without a callback skips the call.
    if (applySize_) applySize_(size->width, size->height);
  }
  // Runs with or without a usable size, so the button closes the dialog either way.
  accept();
}

}  // namespace velamira
