// The tray icon component with a host that records what it is asked to do:
// when the icon is added, changed or removed, the tooltip, the mouse message
// dispatch and what a click, a double click and a right press do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/WTaskBar.h"

namespace velamira {
namespace {

// Icons a test tells apart by name in the recorded calls.
struct TestIcons {
  // A copied QIcon keeps its cacheKey, while icons built separately have different ones. Name()
  // can therefore recognise red and blue after the component has stored and passed on copies.
  QIcon red = Make(Qt::red);
  QIcon blue = Make(Qt::blue);

  static QIcon Make(Qt::GlobalColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
  }
  std::string Name(const QIcon& icon) const {
    // An empty icon is asked for first, so that it reads "none" and not "other".
    if (icon.isNull()) return "none";
    if (icon.cacheKey() == red.cacheKey()) return "red";
    if (icon.cacheKey() == blue.cacheKey()) return "blue";
    return "other";
  }
};

// What the host was asked, as "Add red 'tip'", "Modify blue 'tip'" or
// "Delete", and the activation handler the component gave it.
struct HostLog {
  // Must be set before a host records, since Record() goes through this pointer. The fixture's
  // constructor does it.
  const TestIcons* icons = nullptr;
  // The log is kept apart from the host because the component owns the host and destroys it. Calls
  // made during that destruction can still be read here.
  std::vector<std::string> calls;
  // Calling this plays the part of the tray: the test passes a reason, and the component reacts as
  // to a real activation.
  INotifyIconHost::ActivationHandler handler;
};

class RecordingHost final : public INotifyIconHost {
 public:
  explicit RecordingHost(HostLog& log) : log_(log) {}
  void Add(const QIcon& icon, const QString& tip) override { Record("Add", icon, tip); }
  void Modify(const QIcon& icon, const QString& tip) override { Record("Modify", icon, tip); }
  void Delete() override { log_.calls.push_back("Delete"); }
  // The component also uses this to take its handler back, by setting an empty one when it is
  // destroyed.
  void SetActivationHandler(ActivationHandler handler) override { log_.handler = std::move(handler); }

 private:
  // Adding the icon red with the tip Velamira is stored as "Add red 'Velamira'". The quotes make
  // an empty tip visible, as ''.
  void Record(const char* what, const QIcon& icon, const QString& tip) {
    log_.calls.push_back(std::string(what) + " " + log_.icons->Name(icon) + " '" + tip.toStdString() + "'");
  }
  HostLog& log_;
};

// The base component with its mouse events made reachable, recording each
// operation as "down left", "up right", "move", "dbl"...
class RecordingTaskbar : public TCustomWinTaskbar {
 public:
  // The events are assigned after the base class is built, so whatever its constructor does is not
  // recorded.
  RecordingTaskbar(QWidget* owner, std::unique_ptr<INotifyIconHost> host) : TCustomWinTaskbar(owner, std::move(host)) {
    OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { Note("down " + Name(b), x, y); };
    OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { Note("up " + Name(b), x, y); };
    OnMouseMove = [this](Qt::KeyboardModifiers shift, int x, int y) {
      Note("move", x, y);
      moveShift.push_back(shift);
    };
    OnDblClick = [this] { operations.push_back("dbl"); };
  }

  std::vector<std::string> operations;
  // Filled by presses, releases and moves only. OnDblClick brings no coordinates, so this list can
  // be shorter than operations.
  std::vector<QPoint> positions;
  std::vector<Qt::KeyboardModifiers> moveShift;

 private:
  static std::string Name(Qt::MouseButton button) {
    switch (button) {
      case Qt::LeftButton:
        return "left";
      case Qt::RightButton:
        return "right";
      case Qt::MiddleButton:
        return "middle";
      default:
        return "other";
    }
  }
  void Note(const std::string& what, int x, int y) {
    operations.push_back(what);
    positions.emplace_back(x, y);
  }
};

class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() { log_.icons = &icons_; }

  // Each call makes a new host that writes into the same log. Ownership goes to the component that
  // receives it.
  std::unique_ptr<INotifyIconHost> Host() { return std::make_unique<RecordingHost>(log_); }

  // Makes `window` the active window, as far as the platform lets it.
  static bool Activate(QWidget& window) {
    // The window system activates a window some time after the request, so this waits up to two
    // seconds. It returns false when the platform refuses, which callers turn into a failed ASSERT
    // instead of a misleading result later.
    window.show();
    window.activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 2000);
  }

  // form_ is declared last and so destroyed first, while the log and the icons it points to still
  // exist.
  TestIcons icons_;
  HostLog log_;
  QWidget form_;
};

// --- Adding, changing and removing the icon --------------------------------

struct RefreshStep {
  const char* what;
  // A function instead of data, so that one table can mix hints, icons and showing in whatever
  // order a case needs.
  std::function<void(TWinTaskbar&, const TestIcons&)> act;
  std::vector<std::string> expected;  // host calls made by this step
};

struct RefreshCase {
  const char* name;
  std::vector<RefreshStep> steps;
};

void PrintTo(const RefreshCase& row, std::ostream* out) { *out << row.name; }

class TrayRefreshTest : public TrayIconTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(TrayRefreshTest, CallsTheHostAsTheStateRequires) {
  // One component goes through all steps of a case, so each step starts from the state the earlier
  // ones left.
  TWinTaskbar taskbar(&form_, Host());
  for (const RefreshStep& step : GetParam().steps) {
    // Emptied before each step, so expected lists only the calls of that step.
    log_.calls.clear();
    step.act(taskbar, icons_);
    EXPECT_EQ(log_.calls, step.expected) << step.what;
  }
}

// While the component is hidden or has no icon, a refresh asks for "Delete", even if nothing was
// ever added. Once it is shown with an icon, it asks for "Add" the first time and "Modify" after
// that. LoadIcon only stores the icon and calls nothing, and a hint equal to the present one calls
// nothing either, but a repeated SetShowIcon(true) still gives "Modify".
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrayRefreshTest,
    ::testing::Values(
        RefreshCase{
            "MainWindowStartUp",
            {
                {"hint while hidden", [](TWinTaskbar& t, const TestIcons&) { t.SetHint("Velamira"); }, {"Delete"}},
                {"icon loaded", [](TWinTaskbar& t, const TestIcons& i) { t.LoadIcon(i.red); }, {}},
                {"shown", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(true); }, {"Add red 'Velamira'"}},
            }},
        RefreshCase{"ShownWithoutIcon",
                    {
                        {"shown", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(true); }, {"Delete"}},
                        // The icon counts as present once set while shown; the
                        // host puts it into the tray on this change.
                        {"icon set", [](TWinTaskbar& t, const TestIcons& i) { t.SetIcon(i.red); }, {"Modify red ''"}},
                    }},
        RefreshCase{
            "IconChanges",
            {
                {"icon while hidden", [](TWinTaskbar& t, const TestIcons& i) { t.SetIcon(i.red); }, {"Delete"}},
                {"shown", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(true); }, {"Add red ''"}},
                {"shown again", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(true); }, {"Modify red ''"}},
                {"other icon", [](TWinTaskbar& t, const TestIcons& i) { t.SetIcon(i.blue); }, {"Modify blue ''"}},
                {"empty icon", [](TWinTaskbar& t, const TestIcons&) { t.SetIcon(QIcon()); }, {"Delete"}},
            }},
        RefreshCase{"HiddenThenShownAgain",
                    {
                        {"icon", [](TWinTaskbar& t, const TestIcons& i) { t.LoadIcon(i.red); }, {}},
                        {"shown", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(true); }, {"Add red ''"}},
                        {"hidden", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(false); }, {"Delete"}},
                        {"shown again", [](TWinTaskbar& t, const TestIcons&) { t.SetShowIcon(true); }, {"Add red ''"}},
                    }},
        RefreshCase{
            "HintChanges",
            {
                {"shown",
                 [](TWinTaskbar& t, const TestIcons& i) {
                   // LoadIcon comes first and stays silent, so the step yields a single "Add".
                   // With SetIcon the host would have received a "Delete" before it.
                   t.LoadIcon(i.red);
                   t.SetShowIcon(true);
                 },
                 {"Add red ''"}},
                {"hint", [](TWinTaskbar& t, const TestIcons&) { t.SetHint("Velamira"); }, {"Modify red 'Velamira'"}},
                {"same hint", [](TWinTaskbar& t, const TestIcons&) { t.SetHint("Velamira"); }, {}},
                {"hint cleared", [](TWinTaskbar& t, const TestIcons&) { t.SetHint(""); }, {"Modify red ''"}},
            }}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, DestructionTakesTheIconOut) {
  // Created with new so that the test decides when the destructor runs.
  auto* taskbar = new TWinTaskbar(&form_, Host());
  taskbar->SetIcon(icons_.red);
  taskbar->SetShowIcon(true);
  // Drops the calls made while setting up, so what remains comes from the destructor alone.
  log_.calls.clear();
  delete taskbar;
  EXPECT_EQ(log_.calls, std::vector<std::string>{"Delete"});
  EXPECT_FALSE(log_.handler) << "the host still calls into the deleted component";
}

// --- The tooltip -----------------------------------------------------------

struct TipCase {
  // The hint goes in, and the tip is what should reach the host: the same text, cut where it is
  // too long.
  const char* name;
  std::string hint;
  std::string tip;
};

void PrintTo(const TipCase& row, std::ostream* out) { *out << row.name; }

// Builds texts whose length in bytes is easy to see: 62 times "a" is 62 bytes, 40 times "ñ" is 80.
std::string Times(int count, const std::string& text) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

class TrayTipTest : public TrayIconTest, public ::testing::WithParamInterface<TipCase> {};

TEST_P(TrayTipTest, KeepsTheHintAndShortensTheTip) {
  TWinTaskbar taskbar(&form_, Host());
  taskbar.LoadIcon(icons_.red);
  // Shown with an icon before the hint is set, so that the change reaches the host as a "Modify"
  // whose tip can be read.
  taskbar.SetShowIcon(true);
  const QString hint = QString::fromStdString(GetParam().hint);
  taskbar.SetHint(hint);

  // Only the tip is shortened. The hint must come back whole, or a caller reading it would get a
  // cut text.
  EXPECT_EQ(taskbar.Hint(), hint);
  EXPECT_EQ(taskbar.Tip().toStdString(), GetParam().tip);
  // The limit counts UTF-8 bytes, not characters.
  EXPECT_LE(taskbar.Tip().toUtf8().size(), TCustomWinTaskbar::kMaxTipBytes);
  // The hint is empty to begin with, so setting an empty one is no change and makes no call; the
  // last entry would still be the "Add".
  if (!GetParam().hint.empty()) {
    EXPECT_EQ(log_.calls.back(), "Modify red '" + GetParam().tip + "'");
  }
}

// The limit is 63 bytes, and a character that does not fit whole is dropped whole. After 62 "a",
// the two bytes of "é" would make 64, so the tip ends at 62 and the "b" behind goes too. After 61
// they make exactly 63 and stay. Of 40 "ñ", 31 fit with 62 bytes, because one more would make 64.
INSTANTIATE_TEST_SUITE_P(
    Hints, TrayTipTest,
    ::testing::Values(TipCase{"Empty", "", ""}, TipCase{"Short", "Velamira", "Velamira"},
                      TipCase{"Exactly63Bytes", Times(63, "a"), Times(63, "a")},
                      TipCase{"Ascii64Bytes", Times(64, "a"), Times(63, "a")},
                      TipCase{"TwoByteCharEndingAtTheLimit", Times(61, "a") + "é", Times(61, "a") + "é"},
                      TipCase{"TwoByteCharAcrossTheLimit", Times(62, "a") + "éb", Times(62, "a")},
                      TipCase{"ThreeByteCharAcrossTheLimit", Times(61, "a") + "€", Times(61, "a")},
                      TipCase{"ThreeByteCharEndingAtTheLimit", Times(60, "a") + "€x", Times(60, "a") + "€"},
                      TipCase{"FourByteCharAcrossTheLimit", Times(60, "a") + "😀", Times(60, "a")},
                      TipCase{"OnlyTwoByteChars", Times(40, "ñ"), Times(31, "ñ")}),
    [](const ::testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

// --- Mouse messages ----------------------------------------------------------

struct DispatchCase {
  int message;
  std::vector<std::string> operations;
};

// There is no name field here; the message number serves to print the case and to name the test.
void PrintTo(const DispatchCase& row, std::ostream* out) { *out << row.message; }

class TrayDispatchTest : public TrayIconTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(TrayDispatchTest, RunsTheOperationOfTheMessageAtTheCursor) {
  QCursor::setPos(QPoint(123, 45));
  // Read back instead of assumed, because a platform may not put the cursor exactly where it was
  // asked to.
  const QPoint cursor = QCursor::pos();
  RecordingTaskbar taskbar(&form_, Host());
  taskbar.HandleCallback(GetParam().message);

  EXPECT_EQ(taskbar.operations, GetParam().operations);
  for (const QPoint& at : taskbar.positions) EXPECT_EQ(at, cursor);
  // Only moves fill this list, so for the other messages the loop has nothing to check.
  for (const Qt::KeyboardModifiers shift : taskbar.moveShift) EXPECT_EQ(shift, Qt::NoModifier);
}

// 512 is the move. After it come press, release and double click for left (513 to 515), right (516
// to 518) and middle (519 to 521). 511 and 522 lie just outside that range and, like 0 and 1147,
// must do nothing.
INSTANTIATE_TEST_SUITE_P(
    Messages, TrayDispatchTest,
    ::testing::Values(DispatchCase{511, {}}, DispatchCase{512, {"move"}}, DispatchCase{513, {"down left"}},
                      DispatchCase{514, {"up left"}}, DispatchCase{515, {"dbl"}}, DispatchCase{516, {"down right"}},
                      DispatchCase{517, {"up right"}}, DispatchCase{518, {"dbl"}}, DispatchCase{519, {"down middle"}},
                      DispatchCase{520, {"up middle"}}, DispatchCase{521, {"dbl"}}, DispatchCase{522, {}},
                      DispatchCase{0, {}}, DispatchCase{1147, {}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::to_string(info.param.message); });

struct ActivationCase {
  const char* name;
  QSystemTrayIcon::ActivationReason reason;
  std::vector<std::string> operations;
};

void PrintTo(const ActivationCase& row, std::ostream* out) { *out << row.name; }

class TrayActivationTest : public TrayIconTest, public ::testing::WithParamInterface<ActivationCase> {};

// Qt reports a finished action, while the component works with presses and releases, so one reason
// has to turn into two operations.
TEST_P(TrayActivationTest, BecomesThePressAndReleaseOfItsButton) {
  RecordingTaskbar taskbar(&form_, Host());
  // The component sets the handler while it is being built. Calling an empty one would throw, so
  // the test stops here if it is missing.
  ASSERT_TRUE(log_.handler);
  log_.handler(GetParam().reason);
  EXPECT_EQ(taskbar.operations, GetParam().operations);
}

// A double click becomes "dbl" and "up left" without a press, the same pair as messages 515 and
// 514.
INSTANTIATE_TEST_SUITE_P(
    Reasons, TrayActivationTest,
    ::testing::Values(ActivationCase{"Trigger", QSystemTrayIcon::Trigger, {"down left", "up left"}},
                      ActivationCase{"DoubleClick", QSystemTrayIcon::DoubleClick, {"dbl", "up left"}},
                      ActivationCase{"Context", QSystemTrayIcon::Context, {"down right", "up right"}},
                      ActivationCase{"MiddleClick", QSystemTrayIcon::MiddleClick, {"down middle", "up middle"}},
                      ActivationCase{"Unknown", QSystemTrayIcon::Unknown, {}}),
    [](const ::testing::TestParamInfo<ActivationCase>& info) { return std::string(info.param.name); });

// --- Clicks and double clicks ----------------------------------------------

struct ClickCase {
  const char* name;
  std::vector<int> messages;
  // When false, the event is left unset, which is not the same as an event that does nothing: the
  // component behaves differently without OnDblClick.
  bool withOnClick;
  bool withOnDblClick;
  int clicks;
  int doubleClicks;
};

void PrintTo(const ClickCase& row, std::ostream* out) { *out << row.name; }

class TrayClickTest : public TrayIconTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(TrayClickTest, FiresTheEventsOfTheSequence) {
  TWinTaskbar taskbar(&form_, Host());
  int clicks = 0;
  int doubleClicks = 0;
  if (GetParam().withOnClick) taskbar.OnClick = [&] { ++clicks; };
  if (GetParam().withOnDblClick) taskbar.OnDblClick = [&] { ++doubleClicks; };
  // The messages go to one component in order, so what a double click leaves behind can affect the
  // release that follows.
  for (const int message : GetParam().messages) taskbar.HandleCallback(message);
  EXPECT_EQ(clicks, GetParam().clicks);
  EXPECT_EQ(doubleClicks, GetParam().doubleClicks);
}

// Take 513, 514, 515, 514, 513, 514. The first release is a click, 515 the double click, the
// release after it is swallowed, and the last one is a click again: two and one. Without
// OnDblClick nothing is swallowed, so 513, 514, 515, 514 gives two clicks. A double click of the
// right or middle button fires OnDblClick as well, but must not swallow the left click that comes
// later.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrayClickTest,
    ::testing::Values(ClickCase{"Click", {513, 514}, true, true, 1, 0},
                      // The release that ends a double click is no click.
                      ClickCase{"DoubleClick", {515, 514}, true, true, 0, 1},
                      ClickCase{"ClickThenDoubleClick", {513, 514, 515, 514}, true, true, 1, 1},
                      ClickCase{"ClickAfterDoubleClick", {513, 514, 515, 514, 513, 514}, true, true, 2, 1},
                      ClickCase{"DoubleClickWithoutItsEvent", {513, 514, 515, 514}, true, false, 2, 0},
                      ClickCase{"RightAndMiddleButtons", {516, 517, 519, 520}, true, true, 0, 0},
                      ClickCase{"RightDoubleClickThenClick", {516, 517, 518, 517, 513, 514}, true, true, 1, 1},
                      ClickCase{"MiddleDoubleClickThenClick", {519, 520, 521, 520, 513, 514}, true, true, 1, 1}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(TrayIconTest, ClickAndDoubleClickBringTheOwnerForward) {
  QWidget other;
  QWidget* child = new QWidget(&form_);
  TWinTaskbar taskbar(child, Host());
  // The component's parent is a child widget, yet its owner form is the window around it, which is
  // the one to bring forward.
  EXPECT_EQ(taskbar.OwnerForm(), &form_);
  int clicks = 0;
  taskbar.OnClick = [&] { ++clicks; };
  // Does nothing, but has to be set: the component brings the window forward only when there is
  // something to handle the click.
  taskbar.OnDblClick = [] {};
  form_.show();

  for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
    // Another window takes the focus before each reason, so the form has to come forward twice and
    // cannot pass by still being active.
    ASSERT_TRUE(Activate(other));
    log_.handler(reason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form_; }, 2000)) << reason;
  }
  // Only the Trigger counts; the release that ends the double click is no click.
  EXPECT_EQ(clicks, 1);
}

// Counts the activations a window receives.
class ActivationCounter : public QObject {
 public:
  // Installs itself on the window, so creating the counter is all a test has to do. It counts from
  // that moment on.
  explicit ActivationCounter(QWidget& window) { window.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) ++count;
    // False lets the event go on to the window, so counting does not change its behaviour.
    return false;
  }
};

TEST_F(TrayIconTest, WithoutHandlersOrMenuNothingComesForward) {
  QWidget other;
  TWinTaskbar taskbar(&form_, Host());
  form_.show();
  ASSERT_TRUE(Activate(other));
  // Created after the form was shown and lost the focus to the other window, so the activation
  // from show() is not counted.
  ActivationCounter activations(form_);
  for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context,
                            QSystemTrayIcon::MiddleClick}) {
    log_.handler(reason);
  }
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // Activations are carried out in the order they were asked for: once this
  // one is through, one asked for the form would have arrived.
  QWidget third;
  // Waiting for a third window gives a late activation of the form time to arrive. A check
  // straight after the handlers could pass too early.
  ASSERT_TRUE(Activate(third));
  EXPECT_EQ(activations.count, 0);
}

TEST_F(TrayIconTest, RightPressShowsThePopupMenuAtTheCursor) {
  QMenu menu;
  menu.addAction("Salir");
  TWinTaskbar taskbar(&form_, Host());
  taskbar.SetPopUpMenu(&menu);
  form_.show();

  QCursor::setPos(QPoint(200, 150));
  // The menu is compared with the position the cursor really has, in case the platform did not
  // follow setPos exactly.
  const QPoint cursor = QCursor::pos();
  log_.handler(QSystemTrayIcon::MiddleClick);
  log_.handler(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(menu.isVisible()) << "only the right button opens the menu";

  log_.handler(QSystemTrayIcon::Context);
  // The menu may open after the handler has returned, so the test waits for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
  EXPECT_EQ(menu.pos(), cursor);
  // Closed here, so that no open popup is left to the end of the test.
  menu.close();
}

// The component does not own the menu. It has to notice when the menu is deleted elsewhere, or the
// right press would use a dangling pointer.
TEST_F(TrayIconTest, PopUpMenuIsClearedWhenTheMenuGoes) {
  TWinTaskbar taskbar(&form_, Host());
  auto* menu = new QMenu;
  taskbar.SetPopUpMenu(menu);
  ASSERT_EQ(taskbar.PopUpMenu(), menu);
  delete menu;
  EXPECT_EQ(taskbar.PopUpMenu(), nullptr);
  log_.handler(QSystemTrayIcon::Context);  // must not reach the deleted menu
}

// --- The QSystemTrayIcon host ----------------------------------------------

TEST_F(TrayIconTest, QtHostShowsChangesAndHidesTheTrayIcon) {
  TQtNotifyIconHost host;
  // The real tray icon inside the host, so the test can read what the host has set on it.
  QSystemTrayIcon& tray = host.TrayIcon();

  // A change to an icon that was never added puts it there.
  host.Modify(icons_.red, "Velamira");
  EXPECT_TRUE(tray.isVisible());
  EXPECT_EQ(icons_.Name(tray.icon()), "red");
  EXPECT_EQ(tray.toolTip(), "Velamira");

  host.Modify(icons_.blue, "Otra");
  EXPECT_EQ(icons_.Name(tray.icon()), "blue");
  EXPECT_EQ(tray.toolTip(), "Otra");

  host.Delete();
  EXPECT_FALSE(tray.isVisible());
  // Delete only takes the icon out of the tray; the host stays usable and can add it again.
  host.Add(icons_.red, "Velamira");
  EXPECT_TRUE(tray.isVisible());
}

TEST_F(TrayIconTest, TrayActivationsReachTheComponent) {
  auto host = std::make_unique<TQtNotifyIconHost>();
  // Taken before the host is moved into the component. The move passes on the pointer and leaves
  // the object where it is, so the reference holds for as long as the component keeps the host.
  QSystemTrayIcon& tray = host->TrayIcon();
  TWinTaskbar taskbar(&form_, std::move(host));
  int clicks = 0;
  int doubleClicks = 0;
  taskbar.OnClick = [&] { ++clicks; };
  taskbar.OnDblClick = [&] { ++doubleClicks; };
  taskbar.LoadIcon(icons_.red);
  taskbar.SetShowIcon(true);
  EXPECT_TRUE(tray.isVisible());

  // Emitting the signal by hand takes the whole path from QSystemTrayIcon through the host to the
  // component's events, without a real tray.
  emit tray.activated(QSystemTrayIcon::Trigger);
  emit tray.activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(doubleClicks, 1);
}

TEST_F(TrayIconTest, AHandlerMayDeleteTheComponent) {
  auto host = std::make_unique<TQtNotifyIconHost>();
  QSystemTrayIcon& tray = host->TrayIcon();
  // QPointer becomes null when the object is deleted, which lets the test check that without
  // touching freed memory.
  QPointer<TWinTaskbar> taskbar = new TWinTaskbar(&form_, std::move(host));
  int clicks = 0;
  taskbar->OnClick = [&] { ++clicks; };
  taskbar->OnDblClick = [&] { delete taskbar.data(); };
  taskbar->LoadIcon(icons_.red);
  taskbar->SetShowIcon(true);

  // A double click goes on with the release of the left button after OnDblClick. Here the handler
  // has deleted the component by then, so nothing that runs afterwards may use its members.
  emit tray.activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(taskbar.isNull());
  EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace velamira
