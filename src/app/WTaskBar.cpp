/*
 * Links the tray icon and its component in both directions. A tray activation passes through the
 * host's handler, becomes a list of mouse messages, and reaches the virtual mouse methods through
 * HandleCallback. The other way, SetHint, SetIcon and SetShowIcon store their value and end in
 * Refresh, which picks the host call from the stored state. TWinTaskbar's overrides share
 * doubleClickHandled_, so they depend on a double click arriving before its release.
 */
#include "app/WTaskBar.h"

#include <QByteArray>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

namespace velamira {

TQtNotifyIconHost::TQtNotifyIconHost() : tray_(std::make_unique<QSystemTrayIcon>()) {
  // The lambda reads handler_ at each activation, so a handler can be replaced or cleared without
  // connecting again.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (handler_) handler_(reason);
  });
}

TQtNotifyIconHost::~TQtNotifyIconHost() = default;

void TQtNotifyIconHost::Add(const QIcon& icon, const QString& tip) {
  tray_->setIcon(icon);
  tray_->setToolTip(tip);
  tray_->show();
}

void TQtNotifyIconHost::Modify(const QIcon& icon, const QString& tip) {
  // Showing an icon that is already shown does nothing, so this also covers
  // a change to an icon that was taken out of the tray before.
  Add(icon, tip);
}

void TQtNotifyIconHost::Delete() { tray_->hide(); }

void TQtNotifyIconHost::SetActivationHandler(ActivationHandler handler) { handler_ = std::move(handler); }

// The parent is `owner` itself, while form_ is the window it belongs to at this moment; a later
// move to another window is not followed.
TCustomWinTaskbar::TCustomWinTaskbar(QWidget* owner, std::unique_ptr<INotifyIconHost> host)
    : QObject(owner),
      form_(owner != nullptr ? owner->window() : nullptr),
      host_(host ? std::move(host) : std::make_unique<TQtNotifyIconHost>()) {
  host_->SetActivationHandler([this](QSystemTrayIcon::ActivationReason reason) {
    // A handler may delete the component; the rest of the sequence is then
    // meaningless.
    const QPointer<TCustomWinTaskbar> alive(this);
    // A double click gives 515, then 514: DblClick runs first and MouseUp second, with the alive
    // check before each.
    for (const int message : MouseMessagesFor(reason)) {
      if (alive.isNull()) return;
      HandleCallback(message);
    }
  });
}

// The icon goes first, while host_ still exists; clearing the handler then drops the captured
// `this`.
TCustomWinTaskbar::~TCustomWinTaskbar() {
  SetShowIcon(false);
  host_->SetActivationHandler(nullptr);
}

void TCustomWinTaskbar::HandleCallback(int mouseMessage) {
  const QPoint at = QCursor::pos();
  const int x = at.x();
  const int y = at.y();
  const Qt::KeyboardModifiers shift = QGuiApplication::queryKeyboardModifiers();
  switch (mouseMessage) {
    case kMouseMove:
      MouseMove(Qt::NoModifier, x, y);
      break;
    case kLeftButtonDown:
      MouseDown(Qt::LeftButton, shift, x, y);
      break;
    case kLeftButtonUp:
      MouseUp(Qt::LeftButton, shift, x, y);
      break;
    // The button is not passed on, so a double click of any of the three looks the same to
    // DblClick.
    case kLeftButtonDblClk:
    case kRightButtonDblClk:
    case kMiddleButtonDblClk:
      DblClick();
      break;
    case kRightButtonDown:
      MouseDown(Qt::RightButton, shift, x, y);
      break;
    case kRightButtonUp:
      MouseUp(Qt::RightButton, shift, x, y);
      break;
    case kMiddleButtonDown:
      MouseDown(Qt::MiddleButton, shift, x, y);
      break;
    case kMiddleButtonUp:
      MouseUp(Qt::MiddleButton, shift, x, y);
      break;
    default:
      break;
  }
}

std::vector<int> TCustomWinTaskbar::MouseMessagesFor(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return {kLeftButtonDown, kLeftButtonUp};
    case QSystemTrayIcon::DoubleClick:
      return {kLeftButtonDblClk, kLeftButtonUp};
    case QSystemTrayIcon::Context:
      return {kRightButtonDown, kRightButtonUp};
    case QSystemTrayIcon::MiddleClick:
      return {kMiddleButtonDown, kMiddleButtonUp};
    case QSystemTrayIcon::Unknown:
      break;
  }
  return {};
}

// Past the size check there are at least 64 bytes, so index 63 exists. With 62 ASCII letters and a
// final "é", byte 63 is a continuation byte; the cut moves to 62 and drops the whole "é".
QString TCustomWinTaskbar::ShortenedTip(const QString& hint) {
  const QByteArray utf8 = hint.toUtf8();
  if (utf8.size() <= kMaxTipBytes) return hint;
  // Step back over continuation bytes so that the first byte left out starts
  // a character.
  int cut = kMaxTipBytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return QString::fromUtf8(utf8.constData(), cut);
}

void TCustomWinTaskbar::SetHint(const QString& hint) {
  if (hint != hint_) {
    tip_ = ShortenedTip(hint);
    hint_ = hint;
    Refresh();
  }
}

void TCustomWinTaskbar::SetIcon(const QIcon& icon) {
  icon_ = icon;
  // Presetting the flag makes Refresh call Modify for a visible icon, even when the previous icon
  // was null and nothing was in the tray.
  iconHandleRecorded_ = showIcon_ && !icon.isNull();
  Refresh();
}

void TCustomWinTaskbar::SetShowIcon(bool show) {
  showIcon_ = show;
  Refresh();
}

void TCustomWinTaskbar::Refresh() {
  if (showIcon_ && !icon_.isNull()) {
    if (iconHandleRecorded_) {
      host_->Modify(icon_, tip_);
    } else {
      host_->Add(icon_, tip_);
    }
    iconHandleRecorded_ = true;
  } else {
    host_->Delete();
    iconHandleRecorded_ = false;
  }
}

void TCustomWinTaskbar::DblClick() {
  if (OnDblClick) OnDblClick();
}

void TCustomWinTaskbar::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(button, shift, x, y);
}

void TCustomWinTaskbar::MouseMove(Qt::KeyboardModifiers shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(shift, x, y);
}

void TCustomWinTaskbar::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(button, shift, x, y);
}

void TCustomWinTaskbar::BringOwnerToForeground() {
  // form_ is a QPointer, so it reads null once the window is destroyed.
  if (form_.isNull()) return;
  form_->raise();
  form_->activateWindow();
}

void TWinTaskbar::DblClick() {
  // Without a handler the flag stays unset, and the release that follows counts as an ordinary
  // click.
  if (!OnDblClick) return;
  doubleClickHandled_ = true;
  BringOwnerToForeground();
  OnDblClick();
}

void TWinTaskbar::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
  // A left press starts a new click. The flag can only still be set here
  // when a right or middle double click set it, and no left release ended
  // it; that release must not swallow this click.
  if (button == Qt::LeftButton) doubleClickHandled_ = false;
  if (button != Qt::RightButton || PopUpMenu() == nullptr) return;
  BringOwnerToForeground();
  // popup() returns at once, so the right release that follows is handled while the menu is open.
  PopUpMenu()->popup(QPoint(x, y));
}

void TWinTaskbar::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
  if (button != Qt::LeftButton) return;
  if (doubleClickHandled_) {
    // The flag is used up by one left release, so the next click reaches OnClick again.
    doubleClickHandled_ = false;
    return;
  }
  if (!OnClick) return;
  BringOwnerToForeground();
  OnClick();
}

}  // namespace velamira
