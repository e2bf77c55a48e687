// The tray icon in a real notification area: trayer on the test's X server
// as the tray, the icon docking into it, real pointer clicks on it through
// xdotool, and the program going on as usual when there is no tray at all.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QRect>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "X11TestEnvironment.h"
#include "app/WTaskBar.h"
#include "assets/Assets.h"

namespace velamira {
namespace {

using x11test::ProcessEventsUntil;
using x11test::TestServer;

// trayer on the test server, stopped by its PID when the object goes.
class TTrayer {
 public:
  TTrayer() {
    pid_ = testsupport::xserver_detail::Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                               "--width", "100", "--height", "24", "--transparent", "false"},
                                              {}, TestServer().LogFile());
  }
  ~TTrayer() {
    testsupport::xserver_detail::Stop(pid_);
    // Qt learns of the tray's end from the server; wait for that, so that
    // the next test starts without a tray.
    ProcessEventsUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(5));
  }
  TTrayer(const TTrayer&) = delete;
  TTrayer& operator=(const TTrayer&) = delete;

  // Waits until Qt sees the tray and its panel window is on the screen.
  bool Ready() {
    ProcessEventsUntil([this] { return Gone() || (QSystemTrayIcon::isSystemTrayAvailable() && FindPanel()); });
    return !Gone() && QSystemTrayIcon::isSystemTrayAvailable() && !panelId_.empty();
  }

  // The panel window holding the icons, on the screen.
  const QRect& PanelGeometry() const { return panelGeometry_; }

  // How many windows of this program are inside the panel: 1 when the icon
  // is docked. (trayer may keep an emptied socket for a while, so windows
  // are told apart by their owner's name.)
  int OurWindowsInPanel() const {
    const auto tree = TestServer().Run({"xwininfo", "-id", panelId_, "-tree"}, std::chrono::seconds(5));
    if (!tree) return -1;
    const std::string ours = "\"" + QCoreApplication::applicationName().toStdString() + "\"";
    std::istringstream lines(*tree);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      const auto start = line.find_first_not_of(' ');
      if (start != std::string::npos && line.compare(start, 2, "0x") == 0 && line.find(ours) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

 private:
  // Whether trayer has exited (it is reaped then, and not stopped again).
  bool Gone() {
    if (pid_ > 0 && testsupport::xserver_detail::Exited(pid_)) pid_ = -1;
    return pid_ <= 0;
  }

  // Looks for trayer's panel in the root's window tree: a line such as
  //   0x200003 "panel": ("panel" "trayer")  100x24+1180+0  +1180+0
  bool FindPanel() {
    const auto tree = TestServer().Run({"xwininfo", "-root", "-tree"}, std::chrono::seconds(5));
    if (!tree) return false;
    std::istringstream lines(*tree);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("(\"panel\" \"trayer\")") == std::string::npos) continue;
      std::istringstream fields(line.substr(line.find(')') + 1));
      std::string size;
      std::string absolute;
      fields >> size >> absolute;
      int width = 0, height = 0, x = 0, y = 0;
      if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 ||
          std::sscanf(absolute.c_str(), "%d%d", &x, &y) != 2 || width <= 1 || height <= 1) {
        return false;
      }
      std::istringstream id(line);
      id >> panelId_;
      panelGeometry_ = QRect(x, y, width, height);
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  std::string panelId_;
  QRect panelGeometry_;
};

class TrayIconX11Test : public ::testing::Test {
 protected:
  TrayIconX11Test() {
    velamiraInitAssets();
    programIcon_ = QIcon(assets::kProgramIcon);
    auto host = std::make_unique<TQtNotifyIconHost>();
    tray_ = &host->TrayIcon();
    taskbar_ = std::make_unique<TWinTaskbar>(&form_, std::move(host));
    taskbar_->OnClick = [this] { ++clicks_; };
    taskbar_->OnDblClick = [this] { ++doubleClicks_; };
  }

  // As the main window sets its icon up.
  void ShowLikeTheMainWindow() {
    taskbar_->SetHint("Velamira");
    taskbar_->LoadIcon(programIcon_);
    taskbar_->SetShowIcon(true);
  }

  bool DockedIn(const TTrayer& trayer) {
    return ProcessEventsUntil([&] {
      const QRect icon = tray_->geometry();
      return !icon.isEmpty() && trayer.PanelGeometry().contains(icon) && trayer.OurWindowsInPanel() == 1;
    });
  }

  // Returns once every event the server has for this program so far is
  // handled: xdotool has exited, so its clicks are among them.
  static void HandlePendingEvents() {
    x11test::SyncWithServer();
    QApplication::processEvents();
  }

  // Clicks `button` `times` times at `at`. Each call starts afresh: it first lets the
  // double-click interval pass since the clicks of the call before, which
  // may have been in an earlier test at the same place.
  void Click(const QPoint& at, int times, int button = 1) {
    static QElapsedTimer lastClick;
    if (lastClick.isValid()) {
      const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
      ProcessEventsUntil([&] { return lastClick.elapsed() > interval + 100; });
    }
    std::vector<std::string> command{"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click"};
    if (times > 1) command.insert(command.end(), {"--repeat", std::to_string(times), "--delay", "80"});
    command.push_back(std::to_string(button));
    ASSERT_TRUE(TestServer().Run(command));
    lastClick.start();
    HandlePendingEvents();
  }

  QWidget form_;
  QIcon programIcon_;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<TWinTaskbar> taskbar_;
  int clicks_ = 0;
  int doubleClicks_ = 0;
};

TEST_F(TrayIconX11Test, DocksAndTakesClicks) {
  TTrayer trayer;
  ASSERT_TRUE(trayer.Ready()) << TestServer().Log();
  // The form is behind another window of the program when the icon is
  // clicked.
  QWidget other;
  for (QWidget* window : {static_cast<QWidget*>(&form_), &other}) {
    window->resize(200, 100);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == window; }));
  }

  ShowLikeTheMainWindow();
  ASSERT_TRUE(DockedIn(trayer)) << "icon at " << tray_->geometry().x() << "," << tray_->geometry().y();
  EXPECT_EQ(tray_->toolTip(), "Velamira");
  const QPoint middle = tray_->geometry().center();

  Click(middle, 1);
  EXPECT_TRUE(ProcessEventsUntil([&] { return clicks_ == 1; }));
  EXPECT_EQ(doubleClicks_, 0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &form_; }))
      << "the click did not bring the form forward";

  // The first press of a double click is a click of its own; the release
  // that ends the double click is none.
  Click(middle, 2);
  EXPECT_TRUE(ProcessEventsUntil([&] { return doubleClicks_ == 1; }));
  HandlePendingEvents();
  EXPECT_EQ(doubleClicks_, 1);
  EXPECT_EQ(clicks_, 2);

  taskbar_.reset();
  EXPECT_TRUE(ProcessEventsUntil([&] { return trayer.OurWindowsInPanel() == 0; }))
      << "the icon stays in the tray after the component is gone";
}

TEST_F(TrayIconX11Test, RightClickOpensThePopUpMenuWhenThereIsOne) {
  TTrayer trayer;
  ASSERT_TRUE(trayer.Ready()) << TestServer().Log();
  ShowLikeTheMainWindow();
  ASSERT_TRUE(DockedIn(trayer));
  const QPoint middle = tray_->geometry().center();

  Click(middle, 1, 3);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(clicks_ + doubleClicks_, 0);

  QMenu menu;
  menu.addAction("Salir");
  taskbar_->SetPopUpMenu(&menu);
  Click(middle, 1, 3);
  EXPECT_TRUE(ProcessEventsUntil([&] { return menu.isVisible(); }));
  EXPECT_EQ(clicks_ + doubleClicks_, 0);
  menu.close();
}

TEST_F(TrayIconX11Test, IconSetWhileShownDocks) {
  TTrayer trayer;
  ASSERT_TRUE(trayer.Ready()) << TestServer().Log();

  taskbar_->SetShowIcon(true);
  HandlePendingEvents();
  EXPECT_EQ(trayer.OurWindowsInPanel(), 0) << "an empty icon was docked";

  taskbar_->SetIcon(programIcon_);
  ASSERT_TRUE(DockedIn(trayer));
  Click(tray_->geometry().center(), 1);
  EXPECT_TRUE(ProcessEventsUntil([&] { return clicks_ == 1; }));
}

TEST_F(TrayIconX11Test, WithoutATrayEverythingGoesOn) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  ShowLikeTheMainWindow();
  HandlePendingEvents();
  EXPECT_TRUE(taskbar_->ShowIcon());
  EXPECT_TRUE(tray_->geometry().isEmpty());

  // A tray that starts later, as a desktop panel may after the program,
  // takes the icon in.
  TTrayer trayer;
  ASSERT_TRUE(trayer.Ready()) << TestServer().Log();
  EXPECT_TRUE(DockedIn(trayer));

  taskbar_->SetShowIcon(false);
  EXPECT_TRUE(ProcessEventsUntil([&] { return trayer.OurWindowsInPanel() == 0; }));
}

}  // namespace
}  // namespace velamira
