/*
 * Builds and styles the small widgets the dialogs share, and attaches two helpers that work by
 * watching events. The free functions make fonts, pictures and labels, and the labels are sized
 * again after each font change because their geometry is fixed in pixels. The button and the link
 * keep their own hover and press state and repaint or emit from it. TCentredOnOwner and TFocusMark
 * install themselves as event filters, react to showing, moving and focus changes, and pass each
 * event on. The last window frame seen is shared by all dialogs of the process, so one dialog's
 * first showing profits from another's.
 */
#include "dialogs/DialogWidgets.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QScreen>
#include <QSvgRenderer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace velamira::dialogs {

// A ratio of zero or less counts as 1. Sizes are rounded up so that no part of the picture is cut:
// 433 pixels at a ratio of 1.25 need 541.25 and get 542. A resource that cannot be read gives a
// fully transparent pixmap of the same size, never a null one.
QPixmap RenderSvg(const QString& resource, const QSize& size, qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  QPixmap pixmap(
      QSize(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio))));
  // Set before painting starts, so that the painter below works in device-independent pixels and
  // `size` can be used as it is.
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(resource);
  if (renderer.isValid()) {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  }
  return pixmap;
}

namespace {

// Faces with the proportions the layouts were drawn for, best first; the
// desktop's own sans-serif face stands in when none is installed.
QFont FontFrom(std::initializer_list<const char*> faces, int pixelSize, bool bold) {
  QFont font = QApplication::font();
  QStringList families;
  for (const char* face : faces) families << QString::fromLatin1(face);
  // The application's own families go last, so they are reached only when none of the named faces
  // is installed.
  families << font.families() << font.family();
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

}  // namespace

QFont HeadingFont() { return FontFrom({"Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica"}, 16, true); }

QFont DialogFont() {
  return FontFrom({"Tahoma", "Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica"}, 11, false);
}

void FitToWidth(QLabel* label, int room) {
  label->adjustSize();
  QFont font = label->font();
  // A font set in points reports a pixel size of -1 and is left alone, so the label needs a
  // pixel-sized font first. From 11 px there are at most three steps, 10, 9 and 8; at 8 px the
  // label may still be wider than `room`.
  while (label->width() > room && font.pixelSize() > 8) {
    font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
    label->adjustSize();
  }
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint pos) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(pos);
  label->adjustSize();
  return label;
}

namespace {

QLabel* MakeHeadingCopy(QWidget* parent, const char* name, const QString& text, QPoint pos, const QColor& colour) {
  QLabel* label = MakeLabel(parent, name, text, pos);
  // MakeLabel has already sized the label for the inherited font; the larger heading font makes
  // the second adjustSize below necessary, or the text would be clipped.
  label->setFont(HeadingFont());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->adjustSize();
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

std::pair<QLabel*, QLabel*> MakeEmbossedHeading(QWidget* parent, const QString& text, const char* shadowName,
                                                QPoint shadowPos, const QColor& shadow, const char* frontName,
                                                QPoint frontPos, const QColor& front) {
  // The shadow is made first so that the front copy paints over it.
  QLabel* back = MakeHeadingCopy(parent, shadowName, text, shadowPos, shadow);
  return {back, MakeHeadingCopy(parent, frontName, text, frontPos, front)};
}

// ShortcutOverride and Shortcut are listed beside the key events because Qt delivers shortcuts as
// events of their own; holding back KeyPress alone would let them through. Painting, timers and
// close requests give false, so a window that filters by this still redraws.
bool IsUserInput(const QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ToolTip:
      return true;
    default:
      return false;
  }
}

// The length is passed explicitly, so a zero byte inside the text does not end it early.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// The shape is decoration: the mouse passes through it to whatever lies beneath.
TShape::TShape(QWidget* parent, const char* name, const QRect& geometry, const QColor& fill, const QColor& outline)
    : QWidget(parent), fill_(fill), outline_(outline) {
  setObjectName(QString::fromLatin1(name));
  setGeometry(geometry);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole area takes the outline colour and the fill then covers all but the outer pixel: a 10
  // by 10 shape keeps an 8 by 8 inside. Swapping the two calls would hide the outline.
  painter.fillRect(rect(), outline_);
  painter.fillRect(rect().adjusted(1, 1, -1, -1), fill_);
}

QLabel* MakePicture(QWidget* parent, const char* name, const QString& resource, const QRect& geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  // Drawn for the densest screen, so that it stays sharp wherever the dialog
  // is shown.
  label->setPixmap(RenderSvg(resource, geometry.size(), qApp->devicePixelRatio()));
  // The pixmap already has the label's logical size, so scaling it again would only blur it.
  label->setScaledContents(false);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

TFlatPictureButton::TFlatPictureButton(QWidget* parent, const char* name, const QString& resource, QSize pictureSize,
                                       const QString& hint)
    : QAbstractButton(parent), resource_(resource), pictureSize_(pictureSize) {
  // The button has no text, so the hint also serves as the name that screen readers announce.
  setObjectName(QString::fromLatin1(name));
  setToolTip(hint);
  setAccessibleName(hint);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize TFlatPictureButton::sizeHint() const { return pictureSize_; }

void TFlatPictureButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TFlatPictureButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// The cached picture is redrawn only when it is missing or the density differs, as after a move to
// another screen.
void TFlatPictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The picture is drawn at its own size, centred; a pressed button sinks by a
  // pixel like a classic flat button.
  if (picture_.isNull() || picture_.devicePixelRatio() != devicePixelRatioF())
    picture_ = RenderSvg(resource_, pictureSize_, devicePixelRatioF());
  const QPixmap& picture = picture_;
  // Integer division leaves an odd spare pixel on the right or at the bottom: a 33 pixel picture
  // in a 36 pixel button starts at 1 and leaves 2.
  QPoint origin((width() - pictureSize_.width()) / 2, (height() - pictureSize_.height()) / 2);
  if (isDown()) origin += QPoint(1, 1);
  if (!isEnabled()) painter.setOpacity(0.45);
  painter.drawPixmap(origin, picture);
  painter.setOpacity(1.0);

  // A disabled button gets no wash, even under the mouse. While it is down the dark wash wins over
  // the hover one. Full opacity was restored above because the wash carries its own alpha.
  if (isEnabled() && (hovered_ || isDown())) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? QColor(0, 0, 0, 45) : QColor(255, 255, 255, 40));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

TLinkLabel::TLinkLabel(QWidget* parent, const char* name, const QString& text, QPoint pos) : QLabel(parent) {
  setObjectName(QString::fromLatin1(name));
  // The format is set before the text, so that the label never tries to detect markup in it.
  setTextFormat(Qt::PlainText);
  setText(text);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, QColor(Qt::blue));
  setPalette(palette);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(text);
  move(pos);
  // Comes last because the size depends on both the text and the font set above.
  adjustSize();
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Only remembers the press; the decision falls on release. Other buttons go to QLabel and
    // leave this flag untouched.
    pressed_ = true;
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  // As on a button, dragging off before releasing cancels the click.
  const bool click = pressed_ && rect().contains(event->position().toPoint());
  // Cleared on every left release, inside or outside, so a cancelled press cannot count towards a
  // later one. It happens before the signal, so that a slot finds the link already at rest.
  pressed_ = false;
  event->accept();
  if (click) emit clicked();
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Accepting the key keeps Return and Enter from travelling up to the dialog, where they
      // would press its default button. Key_Enter is the one on the numeric keypad.
      event->accept();
      emit clicked();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

namespace {
// The frame the window manager drew around the last dialog it showed.
QMargins lastSeenFrame;

// Asked of the platform window each time: the widget's own copy is
// refreshed only on some events.
QMargins frameOf(const QWidget& window) {
  // Null margins mean that the frame is not known: there is no platform window before the first
  // showing, and a hidden one is not asked.
  const QWindow* handle = window.windowHandle();
  return handle != nullptr && window.isVisible() ? handle->frameMargins() : QMargins();
}
}  // namespace

// Being a child of the dialog ties its lifetime to it, so `dialog_` needs no null check.
TCentredOnOwner::TCentredOnOwner(QWidget* dialog) : QObject(dialog), dialog_(dialog) {
  dialog_->installEventFilter(this);
}

// Works on the outer size, frame included. For an owner frame from 0 to 999 the centre is 499; a
// dialog 400 wide outside subtracts 199 and starts at 300, leaving 300 on either side.
void TCentredOnOwner::Centre() {
  QWidget* owner = dialog_->parentWidget() ? dialog_->parentWidget()->window() : nullptr;
  if (owner == nullptr || !owner->isVisible()) return;  // Qt centres it on the screen
  const QMargins known = frameOf(*dialog_);
  const QMargins frame = known.isNull() ? lastSeenFrame : known;
  const QSize outer = dialog_->size().grownBy(frame);
  QPoint topLeft = owner->frameGeometry().center() - QPoint((outer.width() - 1) / 2, (outer.height() - 1) / 2);
  // Never beyond the screen the owner is on.
  if (const QScreen* screen = owner->screen()) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1: on an area from 0 to 1919 a dialog
    // 433 wide can start at 1487 at most. The inner max keeps the bounds in order, as std::clamp
    // requires, when the dialog is larger than the area; it then starts at the left edge.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  }
  // Placed by its inside, which means the same whether or not Qt has learnt
  // the frame yet.
  dialog_->setGeometry(QRect(topLeft + QPoint(frame.left(), frame.top()), dialog_->size()));
}

// Show places the dialog with the best guess; the events after it are used to look for the real
// frame, and once that is found the dialog is centred a second time.
bool TCentredOnOwner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dialog_) {
    if (event->type() == QEvent::Show) {
      // Sent before the window is mapped, so it appears in its place.
      Centre();
      checkFrame_ = true;
    } else if (checkFrame_) {
      // The frame is known by the first paint at the latest.
      const QMargins real = frameOf(*dialog_);
      if (!real.isNull()) {
        // Cleared first, because moving the dialog sends events that come back through this
        // filter. The second centring is queued so that the geometry does not change in the middle
        // of an event, and it is dropped if this object is gone by then.
        checkFrame_ = false;
        lastSeenFrame = real;
        // Moves nothing when the guess was right.
        QMetaObject::invokeMethod(this, [this] { Centre(); }, Qt::QueuedConnection);
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

TFocusMark::TFocusMark(QWidget* window) : QWidget(window), window_(window) {
  setObjectName(QStringLiteral("FocusMark"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { Follow(now); });
  // The signal reports only later changes, so a control that already has the focus is picked up
  // here.
  Follow(QApplication::focusWidget());
}

// The old target's filter goes before the new one is installed, so one control at a time is
// watched. `target_` becomes null by itself when the control is destroyed. Focus on nothing, on
// the window itself or outside it hides the mark.
void TFocusMark::Follow(QWidget* focused) {
  if (target_) target_->removeEventFilter(this);
  target_ = nullptr;
  if (focused == nullptr || focused == window_ || focused == this || !window_->isAncestorOf(focused)) {
    hide();
    return;
  }
  target_ = focused;
  target_->installEventFilter(this);
  Place();
}

void TFocusMark::Place() {
  // A hidden target is kept, so that its Show event brings the mark back.
  if (!target_ || !target_->isVisible()) {
    hide();
    return;
  }
  // Two pixels outside the control, so that the outline never covers its
  // own frame or text.
  setGeometry(QRect(target_->mapTo(window_, QPoint(0, 0)), target_->size()).adjusted(-2, -2, 2, 2));
  // Lifts the mark above its siblings, including those created after it.
  raise();
  show();
  update();
}

bool TFocusMark::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        Place();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFocusMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(window_->palette().color(QPalette::WindowText));
  pen.setStyle(Qt::DotLine);
  pen.setWidth(1);
  painter.setPen(pen);
  // A one-pixel pen draws a rectangle one pixel larger than its size, so the last row and column
  // are taken off. A 75 by 25 button has a 79 by 29 mark, drawn as 78 by 28.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace velamira::dialogs
