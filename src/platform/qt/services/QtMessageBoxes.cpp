#include "platform/qt/services/QtMessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace velamira {

namespace {

QWidget* DefaultOwner() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->isWindow() && widget->windowType() == Qt::Window) return widget;
  }
  return nullptr;
}

QMessageBox::Icon IconOf(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::Question: return QMessageBox::Question;
    case TMsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TMsgResult TQtMessageBoxes::Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                                 TMsgButtons buttons) {
  QWidget* parent = owner != nullptr ? static_cast<QWidget*>(owner) : DefaultOwner();
  // On the heap and watched: if the owner goes away while the box is open,
  // it takes the box with it.
  QPointer<QMessageBox> box = new QMessageBox(parent);
  box->setIcon(IconOf(icon));
  box->setWindowTitle(QString::fromStdString(caption));
  // Plain: the texts hold file names and titles, which Qt would otherwise
  // take for markup when they contain a tag.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(text));
  const bool question = buttons == TMsgButtons::YesNo || buttons == TMsgButtons::YesNoDefaultNo;
  if (question) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Sí"));
    box->button(QMessageBox::No)->setText(QStringLiteral("No"));
    box->setDefaultButton(buttons == TMsgButtons::YesNoDefaultNo ? QMessageBox::No : QMessageBox::Yes);
    // Escape and the close button answer No.
    box->setEscapeButton(QMessageBox::No);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
  }
  const int answer = box->exec();
  delete box.data();
  if (!question) return TMsgResult::Ok;
  return answer == QMessageBox::Yes ? TMsgResult::Yes : TMsgResult::No;
}

}  // namespace velamira
