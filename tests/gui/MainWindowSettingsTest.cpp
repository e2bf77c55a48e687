// What the main window keeps between runs, through the real settings file in
// a temporary folder; the positioning aids; the help at start-up and the
// main window's links.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstring>
#include <iostream>

#include <algorithm>
#include <functional>
#include <optional>

#include "GuiDoubles.h"
#include "MainDoubles.h"
#include "TestSupport.h"
#include "app/FormTama.h"
#include "app/Unit1.h"
#include "app/WTaskBar.h"
#include "dialogs/FormAyuda.h"
#include "dialogs/LinkSettings.h"
#include "platform/qt/services/QtSettingsStore.h"

using namespace velamira;
using namespace velamira::guitest;

namespace {

// Counts the showings instead of running a modal loop; closing is up to the
// test.
class CountingHelp : public TFrmAyuda {
 public:
  using TFrmAyuda::TFrmAyuda;
  void ShowModal() override { ++shown; }
  int shown = 0;
};

// Runs `body` with the permissions of an ordinary user when the tests run as
// root, who could otherwise write anywhere.
void AsOrdinaryUser(const std::function<void()>& body) {
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  body();
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
}

class MainWindowSettings : public ::testing::Test, protected MainWindowDoubles {
 protected:
  void SetUp() override {
    files.folders.insert(folder);
    // Readable by the ordinary user of AsOrdinaryUser too.
    ::chmod(dir.Path().c_str(), 0755);
    settingsPath = QString::fromStdString(dir.Path() + "/Tessaluna/Velamira.conf");
  }

  // One start of the program: the main window and the dialogs the settings
  // touch, shown as main() shows them.
  void Start() {
    help.reset();
    sizeDialog.reset();
    main.reset();
    store = std::make_unique<TQtSettingsStore>(settingsPath);
    main = std::make_unique<TFrmMain>(
        Services(files, *store), folder);
    sizeDialog = std::make_unique<TFormTam>(main.get(), [this](int w, int h) { main->SetHoleSize(w, h); });
    help = std::make_unique<CountingHelp>(main.get(), *store, messages);
    TMainDialogs dialogs;
    dialogs.size = sizeDialog.get();
    dialogs.help = help.get();
    main->SetDialogs(dialogs);
    main->SetHotKeyNote(waylandSession);
    if (desktopShortcut) main->SetDesktopShortcut(desktopShortcut);
    help->SetWaylandNote(waylandSession);
    main->show();
    // The start-up check runs from the event loop once the settings are read.
    QApplication::processEvents();
    QTest::qWait(20);
  }

  void WriteSettingsFile(const QByteArray& content) {
    QDir().mkpath(QFileInfo(settingsPath).absolutePath());
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  QRect centred() const {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return QRect(area.center() - QPoint(459 / 2, 350 / 2), QSize(459, 350));
  }

  std::string title() { return main->windowTitle().toStdString(); }
  QAction* action(const char* name) { return Component<QAction>(*main, name); }
  QString formatCaption() { return Component<QToolButton>(*main, "btn_formato")->text(); }

  testsupport::TempDir dir;
  QString settingsPath;
  const std::string folder = "/capturas/";
  std::unique_ptr<TQtSettingsStore> store;
  std::unique_ptr<TFrmMain> main;
  std::unique_ptr<TFormTam> sizeDialog;
  std::unique_ptr<CountingHelp> help;
  bool waylandSession = false;
  IDesktopShortcut* desktopShortcut = nullptr;
};

TEST_F(MainWindowSettings, FirstRunShowsTheDesignAndTheHelp) {
  Start();
  EXPECT_EQ(main->geometry(), centred());
  EXPECT_EQ(formatCaption(), "JPG");
  EXPECT_EQ(main->State().captureFolder, folder);
  EXPECT_EQ(help->shown, 1);
  EXPECT_FALSE(help->NoShowHelpTicked());
  EXPECT_FALSE(QFile::exists(settingsPath)) << "nothing is written before the close";
}

TEST_F(MainWindowSettings, EverythingComesBackAfterARestart) {
  struct Case {
    const char* entry;
    const char* code;
    const char* caption;
  };
  for (const Case& c : {Case{"Copiaralportapapeles1", "CLI", "PP"}, Case{"GIFImagen1", "GIF", "GIF"},
                        Case{nullptr, "BMP", "BMP"}, Case{"PNGsinprdida2", "PNG", "PNG"}}) {
    Start();
    files.folders.insert("/home/u/Mis capturas/");
    main->State().captureFolder = "/home/u/Mis capturas/";
    if (c.entry) {
      action(c.entry)->trigger();
    } else {
      main->SelectFormat(TOutputFormat::BMP);  // its entries are hidden: only a stored code selects it
    }
    main->setGeometry(37, 21, 300, 222);
    EXPECT_TRUE(main->close());
    help->done(QDialog::Accepted);  // stores the flag, as closing the help does

    QSettings written(settingsPath, QSettings::IniFormat);
    EXPECT_EQ(written.value("left").toInt(), 37);
    EXPECT_EQ(written.value("top").toInt(), 21);
    EXPECT_EQ(written.value("width").toInt(), 300);
    EXPECT_EQ(written.value("height").toInt(), 222);
    EXPECT_EQ(written.value("carpetaCapturas").toString(), "/home/u/Mis capturas/");
    EXPECT_EQ(written.value("UltimoFormato").toString(), c.code);
    EXPECT_EQ(written.value("mostrarAyuda").toInt(), 1);

    Start();
    EXPECT_EQ(main->geometry(), QRect(37, 21, 300, 222)) << c.code;
    EXPECT_EQ(main->State().captureFolder, "/home/u/Mis capturas/");
    EXPECT_EQ(formatCaption(), c.caption);
    EXPECT_EQ(title(), "Velamira (292px x 154px captura con marco transparente)");
    EXPECT_EQ(help->shown, 1) << "the stored flag asks for the help";
    QFile::remove(settingsPath);
  }
}

TEST_F(MainWindowSettings, TheHelpFlagAcrossTwoStarts) {
  Start();
  ASSERT_EQ(help->shown, 1);
  help->SetNoShowHelpTicked(true);
  help->done(QDialog::Accepted);
  main->close();

  Start();
  EXPECT_EQ(help->shown, 0);
  EXPECT_TRUE(help->NoShowHelpTicked()) << "the box starts from the stored flag";

  // Opened again with F1 and closed with the box unticked.
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  QTest::keyClick(main.get(), Qt::Key_F1);
  EXPECT_EQ(help->shown, 1);
  help->SetNoShowHelpTicked(false);
  help->done(QDialog::Rejected);
  Start();
  EXPECT_EQ(help->shown, 1);
}

// In a Wayland session the hot-key only works in X11 windows: the first start
// there says how to bind the capture command instead, and the quick help
// keeps saying it. On X11 neither shows.
TEST_F(MainWindowSettings, TheWaylandNoteComesOnceAndTheHelpRepeatsIt) {
  const auto notes = [this] {
    return std::count_if(messages.calls.begin(), messages.calls.end(),
                         [](const MessageBoxCall& c) { return c.text == kWaylandHotKeyNote; });
  };
  const auto helpText = [this] {
    return Component<QPlainTextEdit>(*help, "Memo1")->toPlainText().toStdString();
  };

  Start();
  EXPECT_EQ(notes(), 0) << "not on X11";
  EXPECT_EQ(helpText().find("velamira --capture"), std::string::npos);
  main->close();

  waylandSession = true;
  Start();
  ASSERT_EQ(notes(), 1);
  const MessageBoxCall& note = *std::find_if(messages.calls.begin(), messages.calls.end(),
                                             [](const MessageBoxCall& c) { return c.text == kWaylandHotKeyNote; });
  EXPECT_EQ(note.caption, "Velamira");
  EXPECT_EQ(note.icon, TMsgIcon::Information);
  for (const char* command : {"velamira --capture", "velamira --record toggle"}) {
    EXPECT_NE(std::string(kWaylandHotKeyNote).find(command), std::string::npos) << command;
    EXPECT_NE(helpText().find(command), std::string::npos) << command;
  }
  EXPECT_EQ(QSettings(settingsPath, QSettings::IniFormat).value("avisoWayland").toInt(), 1);
  main->close();

  Start();
  EXPECT_EQ(notes(), 1) << "once only";
  EXPECT_NE(helpText().find("velamira --capture"), std::string::npos) << "the help still has it";
}

// A settings file of any shape never stops the program: reading applies what
// comes before the first unusable value, and the next close writes a sound
// file.
// Where the desktop binds CTRL+F12 itself the note has no reason to be; where
// it cannot, or refuses, the note comes, once, saying why when it tried. The
// start-up check waits for the desktop to say whether it binds shortcuts.
TEST_F(MainWindowSettings, TheWaylandNoteComesWhereTheDesktopDoesNotBindTheKey) {
  using TState = IDesktopShortcut::TState;
  struct TCase {
    const char* name;
    std::vector<TState> states;  // after the start-up check
    int notes;
    bool bound;
  };
  const TCase cases[] = {
      {"bound", {TState::Binding, TState::Bound}, 0, true},
      {"no backend", {TState::Unavailable}, 1, false},
      {"refused", {TState::Binding, TState::Failed}, 1, false},
  };
  waylandSession = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settingsPath);
    messages.calls.clear();
    FakeDesktopShortcut desktop;
    desktop.reason = "se rechazó el atajo de teclado";
    desktopShortcut = &desktop;
    Start();
    ASSERT_EQ(desktop.starts, 1);
    EXPECT_EQ(help->shown, 0) << "the first run's help waits for the desktop";
    EXPECT_TRUE(messages.calls.empty());
    for (TState state : c.states) {
      desktop.Settle(state, desktop.reason);
      QTest::qWait(10);
    }
    EXPECT_EQ(help->shown, 1);
    const std::string helpText = Component<QPlainTextEdit>(*help, "Memo1")->toPlainText().toStdString();
    EXPECT_NE(helpText.find("velamira --capture"), std::string::npos) << "the help always has the command";
    EXPECT_EQ(helpText.find("El escritorio registró CTRL + F12") != std::string::npos, c.bound) << helpText;
    ASSERT_EQ(int(messages.calls.size()), c.notes);
    if (c.notes == 1) {
      const std::string& text = messages.calls[0].text;
      EXPECT_NE(text.find(kWaylandHotKeyNote), std::string::npos);
      EXPECT_EQ(text.find("se rechazó el atajo") != std::string::npos, c.states.back() == TState::Failed) << text;
    }
    main->close();
    Start();
    desktop.Settle(c.states.back(), desktop.reason);
    QTest::qWait(10);
    EXPECT_EQ(int(messages.calls.size()), c.notes) << "once only";
    help.reset();
    sizeDialog.reset();
    main.reset();
    desktopShortcut = nullptr;
  }
}

// The first run's windows (the question on dragging, the quick help) open
// once the desktop shortcut's request is out, never before it and never
// inside the desktop's callback, where a modal window held the request back
// for as long as the user read the help; nor do they wait for the answer.
TEST_F(MainWindowSettings, FirstRunWindowsOpenOnceTheShortcutRequestIsOut) {
  using TState = IDesktopShortcut::TState;
  waylandSession = true;
  drag.on = false;
  messages.Answer(TMsgResult::No);
  FakeDesktopShortcut desktop;
  desktopShortcut = &desktop;
  Start();
  ASSERT_EQ(desktop.starts, 1);
  QTest::qWait(20);
  EXPECT_EQ(help->shown, 0) << "still checking whether the desktop binds shortcuts";
  EXPECT_TRUE(messages.calls.empty());

  desktop.Settle(TState::Binding);
  EXPECT_EQ(help->shown, 0) << "not inside the desktop's callback";
  EXPECT_TRUE(messages.calls.empty());
  QTest::qWait(10);
  EXPECT_EQ(desktop.State(), TState::Binding) << "no answer was needed";
  ASSERT_EQ(messages.calls.size(), 1u) << "the question on dragging, and no note while the desktop binds";
  EXPECT_NE(messages.calls[0].text.find("mientras se arrastra"), std::string::npos);
  EXPECT_EQ(help->shown, 1);

  // The key the desktop really bound reaches the help.
  desktop.trigger = "Meta+Shift+C";
  desktop.Settle(TState::Bound);
  QTest::qWait(10);
  const std::string helpText = Component<QPlainTextEdit>(*help, "Memo1")->toPlainText().toStdString();
  EXPECT_NE(helpText.find("El escritorio registró Meta+Shift+C"), std::string::npos) << helpText;
  EXPECT_EQ(help->shown, 1);
  EXPECT_EQ(messages.calls.size(), 1u);
  help.reset();
  sizeDialog.reset();
  main.reset();
  desktopShortcut = nullptr;
}

TEST_F(MainWindowSettings, DamagedSettingsFiles) {
  QByteArray garbage;
  for (int i = 0; i < 4096; ++i) garbage.append(static_cast<char>((i * 7919) % 256));
  const QByteArray full = "[General]\ntop=10\nleft=20\nwidth=300\nheight=200\ncarpetaCapturas=/capturas/\n";
  struct Case {
    const char* name;
    QByteArray content;
    QRect geometry;  // empty: the centred design
    const char* caption;
    bool help;
  };
  const Case cases[] = {
      {"binary garbage", garbage, {}, "JPG", false},
      {"empty file", "", {}, "JPG", false},
      {"left not a number", "[General]\ntop=10\nleft=abc\nwidth=300\n", {centred().x(), 10, 459, 350}, "JPG", false},
      {"top beyond 32 bits", "[General]\ntop=99999999999\nleft=20\n", {}, "JPG", false},
      {"folder is a list", "[General]\ntop=10\nleft=20\nwidth=300\nheight=200\ncarpetaCapturas=a,b\nUltimoFormato=GIF\n",
       {20, 10, 300, 200}, "JPG", false},
      {"format is binary", full + "UltimoFormato=@ByteArray(GIF)\nmostrarAyuda=1\n", {20, 10, 300, 200}, "JPG", false},
      {"flag is text", full + "UltimoFormato=GIF\nmostrarAyuda=true\n", {20, 10, 300, 200}, "GIF", false},
      {"lower-case code", full + "UltimoFormato=gif\nmostrarAyuda=1\n", {20, 10, 300, 200}, "JPG", true},
      {"broken section", "[General\ntop=10\n[General]\nleft=20\nwidth=300\nheight=200\n", {20, 10, 300, 200},
       "JPG", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own for each case: a rewrite within the same instant
    // could otherwise be taken for the file already read.
    settingsPath = QString::fromStdString(dir.Path() + "/" + std::to_string(++n) + "/Velamira.conf");
    WriteSettingsFile(c.content);
    Start();
    EXPECT_EQ(main->geometry(), c.geometry.isEmpty() ? centred() : c.geometry);
    EXPECT_EQ(formatCaption(), c.caption);
    EXPECT_EQ(help->shown, c.help ? 1 : 0);
    EXPECT_TRUE(messages.calls.empty());

    main->move(5, 6);
    main->close();
    EXPECT_TRUE(messages.calls.empty()) << "a damaged file is replaced";
    QSettings written(settingsPath, QSettings::IniFormat);
    EXPECT_EQ(written.value("left").toInt(), 5);
    EXPECT_EQ(written.value("top").toInt(), 6);
  }
}

// Values that would hide the window or give it a size of gigabytes.
TEST_F(MainWindowSettings, StoredGeometryNeverHidesOrBloatsTheWindow) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QByteArray content;
  };
  const Case cases[] = {
      {"huge size", "[General]\ntop=10\nleft=20\nwidth=30000\nheight=30000\n"},
      {"far off", "[General]\ntop=-100000\nleft=-100000\nwidth=300\nheight=200\n"},
      {"smallest edges", "[General]\ntop=-2147483648\nleft=-2147483648\nwidth=300\nheight=200\n"},
      {"saved on a larger screen", "[General]\ntop=1200\nleft=3000\nwidth=3840\nheight=2100\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settingsPath = QString::fromStdString(dir.Path() + "/g" + std::to_string(++n) + "/Velamira.conf");
    WriteSettingsFile(c.content);
    Start();
    const QRect g = main->geometry();
    EXPECT_TRUE(area.contains(QRect(g.topLeft(), QSize(g.width(), 64)))) << "title strip and tool bar on screen";
    EXPECT_LE(g.width(), area.width());
    EXPECT_LE(g.height(), area.height());
  }
}

// A folder, a FIFO or a link to one in the file's place: SettingsPaths.
TEST_F(MainWindowSettings, AnUnreadableFileIsPassedOver) {
  WriteSettingsFile("[General]\ntop=10\nleft=20\nwidth=300\nheight=200\nmostrarAyuda=1\n");
  ::chmod(settingsPath.toLocal8Bit().constData(), 0);
  AsOrdinaryUser([&] { Start(); });
  EXPECT_EQ(main->geometry(), centred());
  EXPECT_EQ(help->shown, 0) << "not a first run";
}

TEST_F(MainWindowSettings, AReadOnlySettingsFolderReportsAndStillCloses) {
  QDir().mkpath(QString::fromStdString(dir.Path() + "/Tessaluna"));
  ::chmod((dir.Path() + "/Tessaluna").c_str(), 0555);
  AsOrdinaryUser([&] {
    Start();
    EXPECT_TRUE(main->close());
  });
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text,
            "No se pudieron guardar tus preferencias en su archivo de configuración. Tal vez no tengas los "
            "permisos necesarios, o el disco esté lleno. :-(");
  EXPECT_EQ(messages.calls[0].caption, "Error guardando configuración");
  EXPECT_EQ(messages.calls[0].icon, TMsgIcon::Error);
  EXPECT_FALSE(main->isVisible());
  EXPECT_FALSE(QFile::exists(settingsPath));
}

TEST_F(MainWindowSettings, ALegacyFileIsImportedOnceAndApplied) {
  const QString ini = QString::fromStdString(dir.Path() + "/capturas/Velamira.ini");
  std::string legacyFolder = dir.Path() + "/capturas/";
  QDir().mkpath(QString::fromStdString(legacyFolder));
  {
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\ntop=30\nleft=40\nwidth=350\nheight=250\ncarpetaCapturas=/no/such/folder/\n"
               "UltimoFormato=GIF\n");
  }
  TPosixFileSystem real;
  store = std::make_unique<TQtSettingsStore>(settingsPath);
  main = std::make_unique<TFrmMain>(
      Services(real, *store),
      legacyFolder);
  help = std::make_unique<CountingHelp>(main.get(), *store, messages);
  TMainDialogs dialogs;
  dialogs.help = help.get();
  main->SetDialogs(dialogs);
  main->show();
  QTest::qWait(20);
  EXPECT_FALSE(QFile::exists(ini));
  EXPECT_EQ(main->geometry(), QRect(40, 30, 350, 250));
  EXPECT_EQ(main->State().captureFolder, legacyFolder) << "the stored folder does not exist";
  EXPECT_EQ(formatCaption(), "GIF");
  EXPECT_EQ(help->shown, 0);
}

TEST_F(MainWindowSettings, ArrowKeysSelectTheFrameAndMoveOrResize) {
  Start();
  const QRect start = main->geometry();
  Component<QToolButton>(*main, "btn_ventana")->click();
  QTest::keyClick(main.get(), Qt::Key_A);
  EXPECT_TRUE(Component<QToolButton>(*main, "btn_marco")->isChecked()) << "any key brings the frame back";
  EXPECT_EQ(main->geometry(), start);
  // The Ctrl of CTRL+F12 pressed here must not change the mode to capture.
  Component<QToolButton>(*main, "btn_pantalla_completa")->click();
  QTest::keyClick(main.get(), Qt::Key_Control, Qt::ControlModifier);
  EXPECT_TRUE(Component<QToolButton>(*main, "btn_pantalla_completa")->isChecked());

  QTest::keyClick(main.get(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(main->geometry(), start.translated(0, -1));
  QTest::keyClick(main.get(), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(main->geometry(), start.translated(1, -1));
  QTest::keyClick(main.get(), Qt::Key_Up);
  EXPECT_EQ(main->size(), QSize(459, 349));
  EXPECT_EQ(title(), "Velamira (451px x 281px captura con marco transparente)");
  QTest::keyClick(main.get(), Qt::Key_Left);
  QTest::keyClick(main.get(), Qt::Key_Down);
  QTest::keyClick(main.get(), Qt::Key_Down);
  EXPECT_EQ(main->geometry(), QRect(start.topLeft() + QPoint(1, -1), QSize(458, 351)));
  EXPECT_EQ(title(), "Velamira (450px x 283px captura con marco transparente)");
}

// A compositor that scales our window for its output gives copies in the
// output's pixels: the title and the presets count in those.
TEST_F(MainWindowSettings, OnAScaledWaylandOutputSizesCountTheOutputsPixels) {
  screen.copyScale = 2.0;
  Start();
  EXPECT_EQ(title(), "Velamira (902px x 564px captura con marco transparente)");
  action("N320x2401")->trigger();
  EXPECT_EQ(main->size(), QSize(168, 188));
  EXPECT_EQ(title(), "Velamira (320px x 240px captura con marco transparente)");
}

TEST_F(MainWindowSettings, PresetAndTypedSizes) {
  Start();
  action("N320x2401")->trigger();
  EXPECT_EQ(main->size(), QSize(328, 308));
  EXPECT_EQ(title(), "Velamira (320px x 240px captura con marco transparente)");
  Component<QToolButton>(*main, "btn_pantalla_completa")->click();
  action("N160x1601")->trigger();
  EXPECT_EQ(main->size(), QSize(168, 228));
  EXPECT_TRUE(Component<QToolButton>(*main, "btn_pantalla_completa")->isChecked()) << "the mode stays";

  struct Typed {
    const char* width;
    const char* height;
    QSize expected;
  };
  for (const Typed& t : {Typed{"451", "282", {459, 350}}, Typed{"0", "100", {459, 350}},
                         Typed{"", "100", {459, 350}}, Typed{"100", "-3", {459, 350}}}) {
    main->resize(459, 350);
    sizeDialog->SpinAncho->findChild<QLineEdit*>()->setText(t.width);
    sizeDialog->SpinAlto->findChild<QLineEdit*>()->setText(t.height);
    sizeDialog->BitBtn1Click();
    EXPECT_EQ(main->size(), t.expected) << t.width << " x " << t.height;
  }
  main->resize(459, 350);
  sizeDialog->SpinAncho->setValue(200);
  sizeDialog->SpinAlto->setValue(100);
  sizeDialog->BitBtn1Click();
  EXPECT_EQ(main->size(), QSize(208, 168));
}

TEST_F(MainWindowSettings, LinksAndTheTrayIcon) {
  Start();
  action("Msprogramas1")->trigger();
  auto* like = Component<QLabel>(*main, "Label1");
  ASSERT_NE(like, nullptr);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(like, &enter);
  EXPECT_TRUE(like->font().underline());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(like, &leave);
  EXPECT_FALSE(like->font().underline());
  QTest::mouseClick(like, Qt::LeftButton);
  EXPECT_EQ(shell.opened, (std::vector<std::string>{links::kProgramsPage, links::kSocialPage}));
  EXPECT_EQ(like->toolTip(), "Velamira en Facebook");

  TWinTaskbar* tray = main->Taskbar();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->Hint(), "Velamira");
  EXPECT_TRUE(tray->ShowIcon());
  EXPECT_FALSE(tray->Icon().isNull());
  EXPECT_EQ(tray->PopUpMenu(), nullptr);
  // A right click on it does nothing: no menu comes up.
  tray->HandleCallback(TCustomWinTaskbar::kRightButtonDown);
  tray->HandleCallback(TCustomWinTaskbar::kRightButtonUp);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace

namespace {

// What lies where the settings file goes, made in the test's folder: no real
// device node is ever touched; a FIFO and a socket stand in for one.
enum class TPlace { Fifo, LinkToFifo, Socket, Folder, DanglingLink, LinkToPlainFile, HugeGarbage, ManyGarbageLines };

struct TSettingsPathCase {
  const char* name;
  TPlace place;
};

void PrintTo(const TSettingsPathCase& c, std::ostream* out) { *out << c.name; }

class SettingsPaths : public MainWindowSettings, public ::testing::WithParamInterface<TSettingsPathCase> {
 protected:
  // A settings file of its own that the program wrote: the values of a
  // 333-pixel-wide frame.
  static QByteArray Ours() { return "[General]\ntop=40\nleft=50\nwidth=333\nheight=250\nmostrarAyuda=0\n"; }

  void Make(TPlace place) {
    const QString folderPath = QFileInfo(settingsPath).absolutePath();
    QDir().mkpath(folderPath);
    other = QString::fromStdString(dir.Path() + "/elsewhere");
    const QByteArray path = QFile::encodeName(settingsPath), target = QFile::encodeName(other);
    switch (place) {
      case TPlace::Fifo:
        ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
        break;
      case TPlace::LinkToFifo:
        ASSERT_EQ(::mkfifo(target.constData(), 0644), 0);
        ASSERT_EQ(::symlink(target.constData(), path.constData()), 0);
        break;
      case TPlace::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), static_cast<qsizetype>(sizeof(address.sun_path)));
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        break;
      }
      case TPlace::Folder:
        ASSERT_TRUE(QDir().mkpath(settingsPath));
        break;
      case TPlace::DanglingLink:
        ASSERT_EQ(::symlink(target.constData(), path.constData()), 0);
        break;
      case TPlace::LinkToPlainFile: {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Ours());
        file.close();
        ASSERT_EQ(::symlink(target.constData(), path.constData()), 0);
        break;
      }
      case TPlace::HugeGarbage: {
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, '\x9c');
        for (int i = 0; i < 50; ++i) file.write(block);
        break;
      }
      case TPlace::ManyGarbageLines: {
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray lines = Ours();
        for (int i = 0; i < 400000; ++i) lines += "basura" + QByteArray::number(i) + "=x\n";
        file.write(lines);
        break;
      }
    }
  }

  QString other;
};

// Whatever lies there, the program starts on its defaults or its values,
// says what it could not do, never replaces what is not a plain settings
// file, and keeps a link where the user put one.
TEST_P(SettingsPaths, StartAndCloseWithoutHangingOrReplacingWhatIsThere) {
  const TPlace place = GetParam().place;
  Make(place);
  const qint64 sizeBefore = QFileInfo(settingsPath).size();
  QElapsedTimer clock;
  clock.start();
  Start();
  const qint64 started = clock.restart();
  EXPECT_TRUE(main->close());
  std::cout << "[ timing   ] start " << started << " ms, close " << clock.elapsed() << " ms\n";

  const QByteArray path = QFile::encodeName(settingsPath);
  struct stat info {};
  ASSERT_EQ(::lstat(path.constData(), &info), 0);
  struct stat reached {};
  const bool leads = ::stat(path.constData(), &reached) == 0;
  auto values = [](const QString& file) {
    QSettings read(file, QSettings::IniFormat);
    return std::make_pair(read.value("width").toInt(), read.allKeys().size());
  };
  switch (place) {
    case TPlace::Fifo:
    case TPlace::LinkToFifo:
    case TPlace::Socket:
    case TPlace::Folder: {
      // Told at start, and again when the values are lost at close.
      ASSERT_EQ(messages.calls.size(), 2u);
      EXPECT_NE(messages.calls[0].text.find("no puede leer ni guardar sus preferencias"), std::string::npos);
      EXPECT_EQ(messages.calls[0].icon, TMsgIcon::Warning);
      EXPECT_EQ(messages.calls[1].caption, "Error guardando configuración");
      EXPECT_EQ(S_ISLNK(info.st_mode), place == TPlace::LinkToFifo) << "the link stays";
      ASSERT_TRUE(leads);
      EXPECT_EQ(S_ISFIFO(reached.st_mode), place == TPlace::Fifo || place == TPlace::LinkToFifo);
      EXPECT_EQ(S_ISSOCK(reached.st_mode), place == TPlace::Socket);
      EXPECT_EQ(S_ISDIR(reached.st_mode), place == TPlace::Folder);
      break;
    }
    case TPlace::DanglingLink:
    case TPlace::LinkToPlainFile: {
      EXPECT_TRUE(messages.calls.empty()) << messages.calls.front().text;
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
      // The values went where the link leads.
      const auto [width, count] = values(other);
      EXPECT_EQ(width, place == TPlace::LinkToPlainFile ? 333 : main->width());
      EXPECT_GE(count, 6);
      break;
    }
    case TPlace::HugeGarbage:
    case TPlace::ManyGarbageLines: {
      // Set aside whole, never parsed; the program writes a small file anew.
      ASSERT_EQ(messages.calls.size(), 1u);
      EXPECT_NE(messages.calls[0].text.find("dañado"), std::string::npos);
      EXPECT_EQ(QFileInfo(settingsPath + QString::fromUtf8(".dañado")).size(), sizeBefore);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_LT(info.st_size, 1024);
      EXPECT_EQ(values(settingsPath).first, main->width());
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, SettingsPaths,
    ::testing::Values(TSettingsPathCase{"Fifo", TPlace::Fifo}, TSettingsPathCase{"LinkToFifo", TPlace::LinkToFifo},
                      TSettingsPathCase{"Socket", TPlace::Socket}, TSettingsPathCase{"Folder", TPlace::Folder},
                      TSettingsPathCase{"DanglingLink", TPlace::DanglingLink},
                      TSettingsPathCase{"LinkToPlainFile", TPlace::LinkToPlainFile},
                      TSettingsPathCase{"HugeGarbage", TPlace::HugeGarbage},
                      TSettingsPathCase{"ManyGarbageLines", TPlace::ManyGarbageLines}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys the program does not know are dropped when it writes: a damaged file
// shrinks back to the program's own values.
TEST_F(MainWindowSettings, UnknownKeysAreDroppedWhenTheSettingsAreWritten) {
  WriteSettingsFile("[General]\ntop=40\nleft=50\nwidth=333\nheight=250\nmostrarAyuda=0\nservicioWeb=https://a.example/\n"
                    "basura=1\n[Otra]\nclave=2\n");
  Start();
  EXPECT_EQ(main->width(), 333);
  EXPECT_TRUE(main->close());
  QSettings written(settingsPath, QSettings::IniFormat);
  QStringList keys = written.allKeys();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"UltimoFormato", "carpetaCapturas", "height", "left", "mostrarAyuda", "servicioWeb",
                               "top", "width"}));
}

}  // namespace
