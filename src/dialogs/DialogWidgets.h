#pragma once
// Small pieces both dialogs are built from: pictures drawn from the SVG
// resources at the exact size they are shown, the heading font, and a flat
// picture button.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QString>
#include <QPointer>
#include <QWidget>
#include <string>
#include <utility>

class QLabel;
class QWidget;

namespace velamira::dialogs {

// An SVG resource drawn at `size` device-independent pixels, sharp on
// high-density screens.
QPixmap RenderSvg(const QString& resource, const QSize& size, qreal devicePixelRatio);

// Bold 16 px in an Arial-like face.
QFont HeadingFont();

// The base font of both dialogs: their layouts are laid out in pixels, so the
// text must not grow with the desktop's point-size setting.
QFont DialogFont();

// A heading drawn twice, offset, the lower copy in `shadow` as a soft relief.
// Returns the shadow and the front label; `shadowName`/`frontName` are their
// object names.
std::pair<QLabel*, QLabel*> MakeEmbossedHeading(QWidget* parent, const QString& text, const char* shadowName,
                                                QPoint shadowPos, const QColor& shadow, const char* frontName,
                                                QPoint frontPos, const QColor& front);

// A label whose size follows its text, placed at its top-left corner.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint pos);

// Shrinks the label's font, a pixel at a time down to 8 px, until its text
// fits in `room` pixels: with a wider face than the layout was drawn for, a
// caption must not run under the control beside it.
void FitToWidth(QLabel* label, int room);

// Mouse, keyboard, touch and tablet input: what a window holds back while
// a request it waits for runs.
bool IsUserInput(const QEvent* event);

QString FromUtf8(const std::string& text);
std::string ToUtf8(const QString& text);

// A rectangle with a one-pixel outline drawn inside its bounds.
class TShape : public QWidget {
 public:
  TShape(QWidget* parent, const char* name, const QRect& geometry, const QColor& fill, const QColor& outline);
  QColor Fill() const { return fill_; }
  QColor Outline() const { return outline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor outline_;
};

// A label showing an SVG resource at the label's own size.
QLabel* MakePicture(QWidget* parent, const char* name, const QString& resource, const QRect& geometry);

// A button that is only its picture: no frame at rest; a light wash under the
// mouse and a darker one while pressed. Its focus is shown by the window's
// TFocusMark.
class TFlatPictureButton : public QAbstractButton {
  Q_OBJECT

 public:
  TFlatPictureButton(QWidget* parent, const char* name, const QString& resource, QSize pictureSize,
                     const QString& hint);
  QSize sizeHint() const override;
  QString Resource() const { return resource_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString resource_;
  QSize pictureSize_;
  QPixmap picture_;  // drawn once per screen density
  bool hovered_ = false;
};

// A label that works as a link: blue, underlined, a hand cursor. A press and
// release of the left button on it, or Space or Enter while it has the
// keyboard focus (it takes the focus with Tab), emits clicked(). The text is
// always plain, so an address is never read as markup.
class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  TLinkLabel(QWidget* parent, const char* name, const QString& text, QPoint pos);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool pressed_ = false;
};

// Shows `dialog` with its frame centred on its owner's frame, each time it is
// shown. Qt guesses the window manager's frame from the program's other
// windows; the frameless main window misleads it into placing dialogs above
// and left of the centre. The frame of a dialog is known once it has been
// shown; until then the last one seen is assumed, and the first showing is
// corrected as soon as the real one is known. Owned by `dialog`.
class TCentredOnOwner : public QObject {
 public:
  explicit TCentredOnOwner(QWidget* dialog);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Centre();

  QWidget* dialog_;
  bool checkFrame_ = false;
};

// A dotted outline around whichever control of `window` has the keyboard
// focus, drawn above the controls in the colour of the window's text (white
// on a blue dialog, black on a grey one). The style's own focus frames are
// missing or invisible on some backgrounds and widgets; this one is the same
// on every control. Owned by `window`.
class TFocusMark : public QWidget {
  Q_OBJECT

 public:
  explicit TFocusMark(QWidget* window);
  // The control the mark is drawn around, or nullptr while it is hidden.
  QWidget* Target() const { return target_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Follow(QWidget* focused);
  void Place();

  QWidget* window_;
  QPointer<QWidget> target_;
};

}  // namespace velamira::dialogs
