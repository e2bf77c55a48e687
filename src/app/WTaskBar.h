#pragma once
// The tray icon: a non-visual component that puts an icon with a tooltip into
// the desktop's notification area and turns mouse actions on it into events.
//
// The mechanism lives in TCustomWinTaskbar. Mouse actions reach it as the
// classic tray callback's mouse message numbers (HandleCallback), which the
// tray's activations are translated into, so that the same sequence of
// operations runs wherever the clicks come from. TWinTaskbar publishes the
// properties and gives the mouse operations their meaning: a popup menu on a
// right press, OnClick on a left release, OnDblClick on a double click.
//
// The desktop side (adding, changing and removing the icon) is behind
// INotifyIconHost; TQtNotifyIconHost drives a QSystemTrayIcon. Without any
// tray on the desktop every operation still succeeds and nothing shows.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace velamira {

// Adds, changes and removes the one icon of a component in the notification
// area, and reports what the user did on it.
class INotifyIconHost {
 public:
  using ActivationHandler = std::function<void(QSystemTrayIcon::ActivationReason reason)>;

  virtual ~INotifyIconHost() = default;
  virtual void Add(const QIcon& icon, const QString& tip) = 0;
  // Changes the icon and tip. An icon that is not in the tray at that moment
  // is put there: the component may call this after the icon was removed.
  virtual void Modify(const QIcon& icon, const QString& tip) = 0;
  virtual void Delete() = 0;
  virtual void SetActivationHandler(ActivationHandler handler) = 0;
};

class TQtNotifyIconHost final : public INotifyIconHost {
 public:
  TQtNotifyIconHost();
  ~TQtNotifyIconHost() override;

  void Add(const QIcon& icon, const QString& tip) override;
  void Modify(const QIcon& icon, const QString& tip) override;
  void Delete() override;
  void SetActivationHandler(ActivationHandler handler) override;

  QSystemTrayIcon& TrayIcon() { return *tray_; }

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  ActivationHandler handler_;
};

class TCustomWinTaskbar : public QObject {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void()>;
  using TMouseEvent = std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
  using TMouseMoveEvent = std::function<void(Qt::KeyboardModifiers shift, int x, int y)>;

  // The mouse messages of the tray callback.
  enum TMouseMessage : int {
    kMouseMove = 512,
    kLeftButtonDown = 513,
    kLeftButtonUp = 514,
    kLeftButtonDblClk = 515,
    kRightButtonDown = 516,
    kRightButtonUp = 517,
    kRightButtonDblClk = 518,
    kMiddleButtonDown = 519,
    kMiddleButtonUp = 520,
    kMiddleButtonDblClk = 521,
  };

  // `owner` is the owner form: the component belongs to it and brings its
  // window to the foreground (a child widget stands for its window). Without
  // `host` the icon goes to the desktop's tray through a QSystemTrayIcon.
  explicit TCustomWinTaskbar(QWidget* owner, std::unique_ptr<INotifyIconHost> host = nullptr);
  // Takes the icon out of the tray.
  ~TCustomWinTaskbar() override;

  TCustomWinTaskbar(const TCustomWinTaskbar&) = delete;
  TCustomWinTaskbar& operator=(const TCustomWinTaskbar&) = delete;

  // Runs the operation that a tray callback with this mouse message stands
  // for, at the cursor's screen position. Other numbers are ignored.
  void HandleCallback(int mouseMessage);

  // The mouse messages a tray activation stands for, in order: a press
  // reported by the tray becomes the press and the release of that button.
  static std::vector<int> MouseMessagesFor(QSystemTrayIcon::ActivationReason reason);

  // Puts `icon` into the component's icon without touching the tray, for
  // set-up before ShowIcon is switched on.
  void LoadIcon(const QIcon& icon) { icon_ = icon; }

  // The text the tray shows as tooltip: Hint, shortened to at most
  // kMaxTipBytes bytes of UTF-8 without splitting a character.
  const QString& Tip() const { return tip_; }
  static constexpr int kMaxTipBytes = 63;
  static QString ShortenedTip(const QString& hint);

  QWidget* OwnerForm() const { return form_; }

 protected:
  const QString& Hint() const { return hint_; }
  void SetHint(const QString& hint);
  const QIcon& Icon() const { return icon_; }
  void SetIcon(const QIcon& icon);
  bool ShowIcon() const { return showIcon_; }
  void SetShowIcon(bool show);
  QMenu* PopUpMenu() const { return popUpMenu_; }
  void SetPopUpMenu(QMenu* menu) { popUpMenu_ = menu; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  virtual void DblClick();
  virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
  virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

  void BringOwnerToForeground();

  // Set by a double click, so that the release ending it is no click.
  bool doubleClickHandled_ = false;

 private:
  void Refresh();

  QPointer<QWidget> form_;
  std::unique_ptr<INotifyIconHost> host_;
  QString hint_;
  QString tip_;
  QIcon icon_;
  bool showIcon_ = false;
  // Whether the icon counts as being in the tray, so that a refresh changes
  // it rather than adding it again.
  bool iconHandleRecorded_ = false;
  QPointer<QMenu> popUpMenu_;
};

class TWinTaskbar : public TCustomWinTaskbar {
  Q_OBJECT

 public:
  using TCustomWinTaskbar::TCustomWinTaskbar;

  using TCustomWinTaskbar::Hint;
  using TCustomWinTaskbar::Icon;
  using TCustomWinTaskbar::PopUpMenu;
  using TCustomWinTaskbar::SetHint;
  using TCustomWinTaskbar::SetIcon;
  using TCustomWinTaskbar::SetPopUpMenu;
  using TCustomWinTaskbar::SetShowIcon;
  using TCustomWinTaskbar::ShowIcon;

  using TCustomWinTaskbar::OnClick;
  using TCustomWinTaskbar::OnDblClick;

 protected:
  void DblClick() override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
};

}  // namespace velamira
