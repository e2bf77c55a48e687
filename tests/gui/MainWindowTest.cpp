// The frame window: its shape, titles, modes, format menus, hot-key and
// start-up check, with the platform replaced by doubles.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <unistd.h>

#include "GuiDoubles.h"
#include "MainDoubles.h"
#include "SettingsDoubles.h"
#include "RawHttpPeer.h"
#include "TestSupport.h"
#include "app/AppException.h"
#include "app/Unit1.h"
#include "platform/CurlHttpClient.h"
#include "platform/qt/services/BackgroundHttpClient.h"
#include "capture/CapturePorts.h"
#include "dialogs/FormCapGuardada.h"
#include "dialogs/FormCreditos.h"
#include "dialogs/FormOpciones.h"

using namespace velamira;
using namespace velamira::guitest;

namespace {

// Records the showings instead of running a modal loop.
class RecordingPostCapture : public TFrmCapGuar {
 public:
  using TFrmCapGuar::TFrmCapGuar;
  // Keeps the Path() the dialog holds at the moment of showing and returns at once, so a click on
  // the capture button comes back to the test instead of waiting in a modal loop.
  void ShowModal() override { shownWith.push_back(Path()); }
  std::vector<std::string> shownWith;
};

// The doubles are a base class, so they are built before the windows that hold references to them
// and destroyed after them. A test changes a double's fields to set the scene and reads them back
// to see what the window did.
class MainWindow : public ::testing::Test, protected MainWindowDoubles {
 protected:
  // The fake file system starts with the capture folder in place, so a test that wants it missing
  // has to clear files.folders itself.
  void SetUp() override { files.folders.insert(folder); }

  // Kept apart from SetUp so that a test can first change what the doubles answer. Building the
  // main window already tries to register the hot-key, so hotKey.available, for one, has to be set
  // before this call.
  void Create() {
    main = std::make_unique<TFrmMain>(
        Services(files, settings), folder);
    options = std::make_unique<TFrmOpciones>(main.get(), main->State(), messages, clock, files);
    // The two callbacks lead from the dialog back to the main window, one to open the capture
    // folder and one to disable the last-capture entry. They capture the fixture and look up main
    // when called, so main has to be alive by then.
    postCapture = std::make_unique<RecordingPostCapture>(
        main.get(), main->State(), messages, shell, files, http, [this] { main->btn_abrirCarpClick(); },
        [this] { main->SetLastCaptureEnabled(false); });
    // Hands over plain pointers; the dialogs stay owned by the fixture.
    main->SetDialogs(options.get(), postCapture.get());
  }

  QToolButton* button(const char* name) { return Component<QToolButton>(*main, name); }
  QAction* action(const char* name) { return Component<QAction>(*main, name); }
  std::string title() { return main->windowTitle().toStdString(); }

  // The closing slash matters: the open-folder test compares this exact string with the folder
  // that was created and the one that was opened.
  const std::string folder = "/capturas/";
  test::MemorySettingsStore settings;
  // Members are destroyed in reverse order, so both dialogs go before the main window whose
  // pointer and State() they were given. Keep main declared ahead of them.
  std::unique_ptr<TFrmMain> main;
  std::unique_ptr<TFrmOpciones> options;
  std::unique_ptr<RecordingPostCapture> postCapture;
};

// Checks that the size, the title, the hole and the window region agree with one another. The
// margins are 4 pixels at the left, right and bottom and 64 at the top, where the tool bar sits.
TEST_F(MainWindow, StartsInFrameModeWithAHoleInsideTheMargins) {
  Create();
  EXPECT_EQ(main->size(), QSize(459, 350));
  EXPECT_EQ(title(), "Velamira (451px x 282px captura con marco transparente)");
  // For a 459 x 350 window the right edge is 459 - 4 = 455 and the bottom is 350 - 4 = 346. The
  // hole is then 455 - 4 = 451 wide and 346 - 64 = 282 high, the figures in the title.
  EXPECT_EQ(main->State().hole, (TRect{4, 64, 455, 346}));
  EXPECT_TRUE(button("btn_marco")->isChecked());
  const QRegion region = main->CurrentRegion();
  EXPECT_TRUE(region.contains(QPoint(1, 1)));
  EXPECT_TRUE(region.contains(QPoint(100, 40))) << "the tool bar";
  EXPECT_TRUE(region.contains(QPoint(2, 200))) << "the left border";
  EXPECT_TRUE(region.contains(QPoint(200, 347))) << "the bottom border";
  EXPECT_FALSE(region.contains(QPoint(4, 64))) << "the hole's first pixel";
  // The right and bottom edges of the rectangle are exclusive, so the last pixel of the hole is
  // (454, 345), one less than 455 and 346 on each axis.
  EXPECT_FALSE(region.contains(QPoint(454, 345))) << "the hole's last pixel";
  EXPECT_EQ(main->State().captureCounter, 0);
  EXPECT_FALSE(action("Ultimacaptura1")->isEnabled());
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(MainWindow, ModesReshapeTheWindowAndRetitleIt) {
  Create();
  main->show();  // a hidden window is told of its new size only when shown
  button("btn_ventana")->click();
  EXPECT_EQ(title(), "Velamira (captura ventana activa. CTRL+F12)");
  EXPECT_EQ(main->State().mode, TCaptureMode::ActiveWindow);
  QRegion region = main->CurrentRegion();
  // In active-window mode what remains is the tool bar area: a point at height 30 is still in the
  // region, while the corner of the border and a point at height 100 are cut away.
  EXPECT_TRUE(region.contains(QPoint(10, 30)));
  EXPECT_FALSE(region.contains(QPoint(1, 1))) << "the outer border goes with the frame";
  EXPECT_FALSE(region.contains(QPoint(10, 100)));

  button("btn_pantalla_completa")->click();
  EXPECT_EQ(title(), "Velamira (captura pantalla completa)");
  EXPECT_EQ(main->State().mode, TCaptureMode::FullScreen);

  // A size change brings the frame back but keeps the mode.
  main->resize(600, 400);
  // The resize drops the mode text from the title, yet the full-screen button stays checked. The
  // region is the framed one again, this time with a hole computed from the new size.
  EXPECT_EQ(title(), "Velamira");
  EXPECT_TRUE(button("btn_pantalla_completa")->isChecked());
  EXPECT_TRUE(main->CurrentRegion().contains(QPoint(1, 1)));
  // At 600 x 400 the hole runs from (4, 64) to (596, 396), so (300, 200) falls inside it and must
  // not belong to the window.
  EXPECT_FALSE(main->CurrentRegion().contains(QPoint(300, 200)));

  button("btn_marco")->click();
  // The figures come from the current size, not the starting one: 600 - 8 = 592 and 400 - 64 - 4 =
  // 332.
  EXPECT_EQ(title(), "Velamira (592px x 332px captura con marco transparente)");
}

TEST_F(MainWindow, FormatEntriesOfEitherMenuSetTheFormatAndTheButton) {
  Create();
  // Here entry is the action triggered and mainEntry the one in the main menu that must end up
  // checked. They differ when the choice is made in the format menu, as with GIFparaimgenes1,
  // which has to check GIFImagen1.
  struct Case {
    const char* entry;
    const char* mainEntry;
    TOutputFormat format;
    const char* caption;
  };
  // The rows run in turn on one window, so each starts from the format the row before it left.
  // Repeated rows test choosing the current format again, which on a plain checkable action would
  // remove the check mark.
  const Case cases[] = {
      {"GIFparaimgenes1", "GIFImagen1", TOutputFormat::GIF, "GIF"},
      {"Copiaralportapapeles1", "Copiaralportapapeles1", TOutputFormat::Clipboard, "PP"},
      {"JPGFoto1", "JPGFoto1", TOutputFormat::JPG, "JPG"},
      {"JPGFoto1", "JPGFoto1", TOutputFormat::JPG, "JPG"},  // the checked entry again stays checked
      {"Copiaralportapapeles2", "Copiaralportapapeles1", TOutputFormat::Clipboard, "PP"},
      {"PNGsinprdida1", "PNGsinprdida1", TOutputFormat::PNG, "PNG"},
      {"GIFImagen1", "GIFImagen1", TOutputFormat::GIF, "GIF"},
      {"PNGsinprdida2", "PNGsinprdida1", TOutputFormat::PNG, "PNG"},
      {"PNGsinprdida2", "PNGsinprdida1", TOutputFormat::PNG, "PNG"},
  };
  for (const Case& c : cases) {
    action(c.entry)->trigger();
    EXPECT_EQ(main->State().format, c.format) << c.entry;
    EXPECT_TRUE(action(c.mainEntry)->isChecked()) << c.entry;
    EXPECT_EQ(button("btn_formato")->text().toStdString(), c.caption) << c.entry;
  }
  // The BMP actions exist in both menus but stay hidden, so the user cannot pick that format from
  // either.
  EXPECT_FALSE(action("BMP1")->isVisible());
  EXPECT_FALSE(action("BMP2")->isVisible());
}

// What the user sees in each menu, in order: PNG right after GIF, in the main
// menu as one more radio entry of the format group.
TEST_F(MainWindow, PngIsListedAfterGifInBothFormatMenus) {
  Create();
  // Collects at most count visible captions in menu order. With 5, only the start of the main menu
  // is compared; with 10, more than the four entries expected, an extra visible entry in the
  // format menu would make the comparison fail.
  auto visibleCaptions = [](const QMenu* menu, int count) {
    std::vector<std::string> captions;
    for (QAction* a : menu->actions()) {
      if (a->isVisible() && static_cast<int>(captions.size()) < count) captions.push_back(a->text().toStdString());
    }
    return captions;
  };
  EXPECT_EQ(visibleCaptions(main->MainMenu(), 5),
            (std::vector<std::string>{"- Formato de archivo a capturar -", "JPG (para fotos)", "GIF (para imágenes)",
                                      "PNG (sin pérdida)", "Copiar al portapapeles"}));
  EXPECT_EQ(visibleCaptions(main->FormatMenu(), 10),
            (std::vector<std::string>{"JPG (para fotos)", "GIF (para imágenes)", "PNG (sin pérdida)",
                                      "Copiar al portapapeles"}));
  QAction* png = action("PNGsinprdida1");
  EXPECT_TRUE(png->isCheckable());
  ASSERT_NE(png->actionGroup(), nullptr);
  // Sharing one exclusive group is what makes the check marks move: triggering PNG clears JPG
  // without any code doing so by hand.
  EXPECT_EQ(png->actionGroup(), action("JPGFoto1")->actionGroup());
  EXPECT_TRUE(png->actionGroup()->isExclusive());
  EXPECT_FALSE(action("PNGsinprdida2")->isCheckable()) << "the format menu shows no check marks";

  png->trigger();
  EXPECT_FALSE(action("JPGFoto1")->isChecked());
  EXPECT_EQ(main->State().format, TOutputFormat::PNG);
}

// The menu holds the mouse while open, so the button never learns that the
// pointer left it for the menu entry.
TEST_F(MainWindow, TheFormatButtonIsNotLeftLitAfterAChoice) {
  Create();
  main->show();
  QToolButton* format = button("btn_formato");
  // The real pointer is moved as well as the simulated one, because the test depends on where the
  // cursor is when the button works out whether it is still under it.
  QCursor::setPos(format->mapToGlobal(format->rect().center()));
  QTest::mouseMove(format);
  format->setAttribute(Qt::WA_UnderMouse, true);  // as the Enter the pointer brought
  auto* menu = Component<QMenu>(*main, "PopupMenuFormatos");
  // Sends a press with no release. The menu has to be open when the call returns, which also shows
  // that it is popped up without waiting for the choice.
  QTest::mousePress(format, Qt::LeftButton);
  ASSERT_TRUE(menu->isVisible());

  QCursor::setPos(menu->mapToGlobal(QPoint(menu->width() / 2, menu->height() / 2)));
  action("GIFparaimgenes1")->trigger();
  // Triggering an action from code does not close the menu that holds it, so the menu is hidden by
  // hand, as a real click on the entry would do.
  menu->hide();

  EXPECT_EQ(button("btn_formato")->text(), "GIF");
  // Two separate states could leave the button lit, the hover flag and the pressed look, so both
  // are checked once the menu is gone.
  EXPECT_FALSE(format->testAttribute(Qt::WA_UnderMouse));
  EXPECT_FALSE(format->isDown());
}

TEST_F(MainWindow, HotKeyHeldElsewhereIsReportedAndTheButtonStillCaptures) {
  // Set before Create, because the registration is tried, and its failure reported, while the
  // window is being built.
  hotKey.available = false;
  Create();
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text, "No se pudo registrar la hot-key CTRL+F12 porque está siendo usada por otra aplicación.");
  EXPECT_EQ(messages.calls[0].caption, "Hot-key no activada");
  EXPECT_EQ(messages.calls[0].icon, TMsgIcon::Warning);
  EXPECT_FALSE(main->HotKeyActive());

  // Choosing the clipboard keeps the capture away from the file system; the result is counted by
  // the clipboard double. Several tests below do the same.
  action("Copiaralportapapeles1")->trigger();
  button("btn_capturar")->click();
  EXPECT_EQ(clipboard.images, 1);
}

// A capture would empty the share link that the running upload is about to
// store, for a file the dialog no longer shows.
TEST_F(MainWindow, TheHotKeyIsIgnoredWhileAnUploadRuns) {
  Create();
  action("Copiaralportapapeles1")->trigger();
  postCapture->BeginUploading();
  hotKey.Press();
  // The press during the upload is dropped, not kept for later: after EndUploading one more press
  // brings the counter to 1, where a kept press would have made it 2.
  EXPECT_EQ(main->State().captureCounter, 0);
  postCapture->EndUploading();
  hotKey.Press();
  EXPECT_EQ(main->State().captureCounter, 1);
}

TEST_F(MainWindow, HotKeyPressRunsTheCaptureCommand) {
  Create();
  action("Copiaralportapapeles1")->trigger();
  // Calls the handler directly with an identifier that is not the window's own, which
  // hotKey.Press() would not do.
  main->WMHotKey(501);
  EXPECT_EQ(clipboard.images, 0) << "other identifiers are ignored";
  hotKey.Press();
  EXPECT_EQ(clipboard.images, 1);
  // The copied image has the size of the hole, 451 x 282, not that of the whole window, 459 x 350.
  EXPECT_EQ(clipboard.lastWidth, 451);
  EXPECT_EQ(clipboard.lastHeight, 282);
  EXPECT_EQ(main->State().captureCounter, 1);
  EXPECT_EQ(sound.plays, 1);
  ASSERT_FALSE(messages.calls.empty());
  EXPECT_EQ(messages.calls.back().text, "La imagen fue copiada al portapapeles.");
  EXPECT_EQ(messages.calls.back().caption, "Captura realizada");
  EXPECT_TRUE(action("Ultimacaptura1")->isEnabled());
  EXPECT_EQ(title(), "Velamira (451px x 282px captura con marco transparente)") << "the title is restored";
}

TEST_F(MainWindow, FileCaptureOpensThePostCaptureDialogOnTheNewFile) {
  // A writable array, since mkdtemp replaces the X characters in place with the name it has
  // chosen.
  char dir[] = "/tmp/velamira-main-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  TPosixFileSystem real;
  // Builds the windows by hand instead of with Create, which ties them to the fake file system.
  // This test needs the capture to be written to disk, so the window and both dialogs share the
  // real one.
  main = std::make_unique<TFrmMain>(
      Services(real, settings), dir);
  options = std::make_unique<TFrmOpciones>(main.get(), main->State(), messages, clock, real);
  postCapture = std::make_unique<RecordingPostCapture>(main.get(), main->State(), messages, shell, real, http,
                                                       [] {}, [] {});
  main->SetDialogs(options.get(), postCapture.get());
  screen.foregroundTitle = "Bloc de notas";
  button("btn_capturar")->click();
  // No format was chosen, so the capture is a JPG. The name carries the clock double's date and
  // time without leading zeros: the minutes are 7 and the seconds 9, not 07 and 09.
  const std::string expected = std::string(dir) + "/5-3-2014 14.7.9 1.jpg";
  ASSERT_EQ(postCapture->shownWith, std::vector<std::string>{expected});
  EXPECT_TRUE(real.FileExists(expected));
  // The folder was passed without a closing slash and the state adds it, so a file name can be
  // appended directly.
  EXPECT_EQ(main->State().captureFolder, std::string(dir) + "/");
  // The file goes first, because rmdir removes only an empty folder.
  std::remove(expected.c_str());
  ::rmdir(dir);
}

TEST_F(MainWindow, StartUpCheckOffersToShowWindowContentsWhileDragging) {
  drag.on = false;
  Create();
  messages.Answer(TMsgResult::Yes);
  // Calls the timer's handler directly instead of waiting for it. Create itself asks nothing even
  // with the option off, so the single box counted next comes from this call.
  main->TimerINITimer();
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text,
            "Velamira detectó que la opción de Windows \"Mostrar contenido de la ventana mientras se arrastra\" "
            "no está activada.\r\nVelamira es mucho más fácil de usar si activas esta opción. ¿Deseas activarla?");
  EXPECT_EQ(messages.calls[0].caption, "Velamira");
  EXPECT_EQ(messages.calls[0].buttons, TMsgButtons::YesNo);
  EXPECT_EQ(drag.switchedOn, 1);

  // Set again so that this round starts from the same state as the first, whatever the Yes did to
  // it. A No must then leave switchedOn at 1.
  drag.on = false;
  messages.Answer(TMsgResult::No);
  main->TimerINITimer();
  EXPECT_EQ(drag.switchedOn, 1);

  drag.on = true;
  main->TimerINITimer();
  EXPECT_EQ(messages.calls.size(), 2u) << "nothing to ask when the option is on";
}

TEST_F(MainWindow, AlwaysOnTopReappliesTheModeAndTheHotKey) {
  Create();
  // Create has already registered the hot-key, so the test counts from here and expects exactly
  // one more registration.
  const int before = hotKey.registrations;
  action("Siemprearriba1")->trigger();
  // Changing the flags of a shown or hidden window can make Qt rebuild its native window, so the
  // mask, the title and the hot-key are each checked again after the switch.
  EXPECT_TRUE(main->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(hotKey.registrations, before + 1);
  EXPECT_TRUE(main->HotKeyActive());
  EXPECT_FALSE(main->CurrentRegion().contains(QPoint(100, 100))) << "the hole is still there";
  EXPECT_EQ(title(), "Velamira (451px x 282px captura con marco transparente)");

  // Full-screen captures hide the window: it leaves the top, and the menu says so.
  button("btn_pantalla_completa")->click();
  EXPECT_FALSE(action("Siemprearriba1")->isChecked());
  EXPECT_FALSE(main->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(title(), "Velamira (captura pantalla completa)");
}

TEST_F(MainWindow, ActiveWindowModeRefusesWhenTheFrameWindowIsInFront) {
  Create();
  button("btn_ventana")->click();
  // The refusal rests on the window the screen double names as being in front. Giving it the main
  // window's own id stands for a click made on the capture button itself.
  screen.foregroundId = static_cast<std::uint64_t>(main->winId());
  button("btn_capturar")->click();
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text,
            "Para usar el modo de captura de ventana activa debes pulsar las teclas CTRL + F12 estando en la ventana "
            "que deseas capturar.");
  EXPECT_EQ(main->State().captureCounter, 0);

  // The window manager already names another window, though Qt may not
  // have heard of the switch yet.
  screen.foregroundId = main->winId() + 1;
  action("Copiaralportapapeles1")->trigger();
  button("btn_capturar")->click();
  // The refused attempt left the counter at 0, so this second one is capture number 1 and accounts
  // for the single window copy.
  EXPECT_EQ(main->State().captureCounter, 1);
  EXPECT_EQ(screen.windowCopies, 1);
}

TEST_F(MainWindow, OpenFolderRecreatesAMissingFolder) {
  Create();
  // Takes away the folder that SetUp put there, so the command has to create it before it asks the
  // shell to open it.
  files.folders.clear();
  action("Abrircarpetacapturas1")->trigger();
  EXPECT_EQ(files.createdFolders.back(), folder);
  EXPECT_EQ(shell.opened, std::vector<std::string>{folder});
}

// In a Wayland session the desktop's shortcut captures too; should a press
// also reach the X11 grab, it is the same press.
TEST_F(MainWindow, TheDesktopsShortcutCapturesOnceForOnePress) {
  Create();
  // Must come before show(), because the shortcut is started when the window comes up and is given
  // that window's id.
  main->SetDesktopShortcut(&desktop);
  action("Copiaralportapapeles1")->trigger();
  main->show();
  ASSERT_EQ(desktop.starts, 1) << "started when the window comes up";
  EXPECT_EQ(desktop.parentWindow, static_cast<std::uint64_t>(main->winId()));
  desktop.Settle(IDesktopShortcut::TState::Bound);
  desktop.Press();
  EXPECT_EQ(clipboard.images, 1);
  // Follows the desktop's press at once, within kSamePress, so it counts as the same press and the
  // image count stays at 1.
  hotKey.Press();
  EXPECT_EQ(clipboard.images, 1) << "the grab's echo of the same press";
  // Waits 100 ms longer than the span in which two presses are taken as one, so the next press
  // from the grab stands on its own.
  QTest::qWait(int(THotKeyPresses::kSamePress.count()) + 100);
  hotKey.Press();
  EXPECT_EQ(clipboard.images, 2) << "a press of its own";
  main->close();
}

TEST_F(MainWindow, LastCaptureEntryReportsAMissingFile) {
  Create();
  // A clipboard capture enables the last-capture entry without leaving a file behind, which is how
  // this test gets an entry whose file is missing.
  action("Copiaralportapapeles1")->trigger();
  hotKey.Press();
  ASSERT_TRUE(action("Ultimacaptura1")->isEnabled());
  // Removes the box shown by the capture, so that the count below covers the click on the entry
  // alone.
  messages.calls.clear();
  action("Ultimacaptura1")->trigger();
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text, "El archivo no existe o fue borrado");
  EXPECT_FALSE(action("Ultimacaptura1")->isEnabled());
}

TEST_F(MainWindow, RightClickOnTheToolBarOpensTheMainMenu) {
  Create();
  main->show();
  QWidget* bar = Component<QWidget>(*main, "Panel1");
  // The event carries the same point twice, in the panel's coordinates and on the screen.
  // sendEvent delivers it before returning, so the menu can be checked on the next line.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 20), bar->mapToGlobal(QPoint(300, 20)));
  QApplication::sendEvent(bar, &event);
  EXPECT_TRUE(main->MainMenu()->isVisible());
  main->MainMenu()->hide();
  ASSERT_FALSE(main->MainMenu()->actions().isEmpty());
  EXPECT_EQ(main->MainMenu()->actions().first()->text().toStdString(), "- Formato de archivo a capturar -");
}

TEST(AppExceptionBox, ShowsTheErrorAndAsksWhetherToEnd) {
  RecordingMessageBoxes messages;
  messages.Answer(TMsgResult::No);
  // The return value is the user's answer: false for No, to keep running, and true for Yes, to end
  // the program.
  EXPECT_FALSE(AppException(messages, "boom"));
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text, "boom\r\nOcurrió un error no esperado! :-( ¿Cerrar el programa?");
  EXPECT_EQ(messages.calls[0].caption, "Error no esperado");
  EXPECT_EQ(messages.calls[0].icon, TMsgIcon::Error);
  EXPECT_EQ(messages.calls[0].buttons, TMsgButtons::YesNo);
  messages.Answer(TMsgResult::Yes);
  EXPECT_TRUE(AppException(messages, "boom"));
}

TEST(DefaultCaptureFolder, PicturesFolderOrBesideTheProgram) {
  FakeFileSystem files;
  files.folders.insert("/home/ana/Imágenes");
  // The pictures folder exists, so the captures get a folder of their own inside it. That inner
  // folder need not exist yet.
  EXPECT_EQ(defaultCaptureFolder("/home/ana/Imágenes", "/opt/velamira", files), "/home/ana/Imágenes/Capturas Velamira/");
  // A pictures folder that is missing, or an empty name as in the next case, falls back to a
  // folder beside the program. A program path that already ends in a slash does not get a second
  // one.
  EXPECT_EQ(defaultCaptureFolder("/home/ana/Fotos", "/opt/velamira", files), "/opt/velamira/capturas/");
  EXPECT_EQ(defaultCaptureFolder("", "/opt/velamira/", files), "/opt/velamira/capturas/");
}

}  // namespace

TEST_F(MainWindow, ACaptureEmptiesTheShareLinkSoTheNextClickUploadsTheNewFile) {
  testsupport::TempDir dir;
  TPosixFileSystem real;
  main = std::make_unique<TFrmMain>(Services(real, settings), dir.Path());
  options = std::make_unique<TFrmOpciones>(main.get(), main->State(), messages, clock, real);
  postCapture = std::make_unique<RecordingPostCapture>(main.get(), main->State(), messages, shell, real, http,
                                                       [] {}, [] {});
  main->SetDialogs(options.get(), postCapture.get());

  button("btn_capturar")->click();
  http.Reply("OK http://127.0.0.1:8642/shots/uno");
  postCapture->btnSubirClick();
  // The link is still in the state from the upload before, so the click opens the browser without
  // another post. That is why one post is expected after two clicks.
  postCapture->SpeedButtonTwitterClick();  // served by the cached link
  ASSERT_EQ(http.posts.size(), 1u);
  EXPECT_NE(http.posts[0].body.find(postCapture->shownWith.at(0)), std::string::npos);

  button("btn_capturar")->click();
  // The new capture must clear the link. If the old one stayed, the next upload click could be
  // served by it and the second picture would never be sent.
  EXPECT_EQ(main->State().shareUrl, "");
  http.Reply("OK http://127.0.0.1:8642/shots/dos");
  postCapture->btnSubirClick();
  ASSERT_EQ(http.posts.size(), 2u);
  ASSERT_EQ(postCapture->shownWith.size(), 2u);
  EXPECT_NE(http.posts[1].body.find("filename=\"" + postCapture->shownWith[1] + "\""), std::string::npos);
  EXPECT_EQ(shell.opened, (std::vector<std::string>{"http://127.0.0.1:8642/shots/uno",
                                                    "https://twitter.com/home?status=http://127.0.0.1:8642/shots/uno",
                                                    "http://127.0.0.1:8642/shots/dos"}));
}

// The check runs off the interface thread: the window serves events while a
// server trickles its reply, a second click meanwhile sends nothing, and the
// deadline ends the wait however steadily the bytes come.
TEST_F(MainWindow, AnUpdateCheckNeverBlocksTheWindow) {
  testsupport::RawHttpPeer peer({testsupport::PeerAction::Trickle("HTTP/1.0 200 OK\r\n\r\nOK http://s.example/v3", 100)});
  TCurlHttpClient curl;
  TBackgroundHttpClient background(curl);
  // Built here instead of with Create, because the client has to be the background one. The window
  // is declared after it and so is destroyed first.
  TFrmMain window(TMainServices{screen, clipboard, messages, shell, sound, hotKey, drag, files, clock, writer, settings,
                                background},
                  folder);
  web::TServiceSettings service = web::BuiltInServiceSettings();
  service.baseUrl = peer.Url("/");
  service.hostName = "novedades.example";
  // The two limits differ: the peer keeps sending, so a limit on silence alone might never be
  // reached, while the deadline of 1500 ms covers the whole exchange.
  service.updateTimeoutMs = 1000;
  service.updateDeadlineMs = 1500;
  window.SetServiceSettings(service);
  QAction* check = Component<QAction>(window, "Chequearactualizaciones1");
  bool served = false;
  // Queued now but run only when events are processed. The trigger() below does not return until
  // the check has ended, so served can be true only if the window kept handling events meanwhile.
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        served = true;
        check->trigger();  // a second click while the first check runs
      },
      Qt::QueuedConnection);

  check->trigger();

  EXPECT_TRUE(served);
  EXPECT_EQ(peer.Connections(), 1);
  // One connection and one box for two clicks: the second click is dropped without a message. The
  // link in the partial reply is never opened either.
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text, "Ocurrió un error al conectar con novedades.example");
  EXPECT_TRUE(shell.opened.empty());
}

TEST_F(MainWindow, UpdateCheckRunsFromTheMenuAndFromTheAboutLink) {
  Create();
  QAction* check = action("Chequearactualizaciones1");
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isEnabled());
  // An OK with nothing after it means there is no newer version; a reply that announces one
  // carries its link after the OK.
  http.Reply("OK ");
  check->trigger();
  ASSERT_EQ(http.posts.size(), 1u);
  EXPECT_EQ(http.posts[0].url, "http://127.0.0.1:8642/version.php");
  ASSERT_EQ(messages.calls.size(), 1u);
  EXPECT_EQ(messages.calls[0].text, "Ya tienes la última versión");
  EXPECT_EQ(messages.calls[0].owner, nullptr) << "the main window owns the box";

  // The About dialog's link clicks the same entry; the About stays open.
  TFormAcerca about(main.get(), shell, [check] { check->trigger(); });
  // Shown without a modal loop, so the test can click the link itself and then check that the
  // dialog is still open.
  about.show();
  about.Label5Click();  // unanswered: the service cannot be reached
  ASSERT_EQ(messages.calls.size(), 2u);
  EXPECT_EQ(messages.calls[1].text, "Ocurrió un error al conectar con 127.0.0.1:8642");
  EXPECT_EQ(messages.calls[1].owner, nullptr);
  EXPECT_TRUE(about.isVisible());
}

// A build without a service: the check says so and offers the options,
// and goes on when the user names a service there.
TEST_F(MainWindow, AnUpdateCheckWithoutAServiceOffersTheOptions) {
  Create();
  web::TServiceSettings none = web::BuiltInServiceSettings();
  // Both the address and the host name are emptied to stand for a build with no service.
  none.baseUrl.clear();
  none.hostName.clear();
  main->SetServiceSettings(none);
  QAction* check = action("Chequearactualizaciones1");
  check->trigger();
  ASSERT_EQ(messages.calls.size(), 1u);
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // message begins with these words.
  EXPECT_EQ(messages.calls[0].text.rfind("Para subir y compartir capturas (y para buscar actualizaciones)", 0), 0u);
  EXPECT_TRUE(http.posts.empty());

  int prompts = 0;
  // Without a prompt the first check could only tell the user. With one set, the box becomes a
  // Yes/No question, and the settings stored inside the prompt are read again afterwards: the post
  // goes to the newly named service in the same click.
  main->SetServicePrompt([&](void*) {
    ++prompts;
    web::TServiceSettings named = none;
    named.baseUrl = "https://mio.example/";
    named.hostName = "mio.example";
    main->SetServiceSettings(named);
  });
  http.Reply("OK ");
  check->trigger();
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(messages.calls[1].buttons, TMsgButtons::YesNo);
  ASSERT_EQ(http.posts.size(), 1u);
  EXPECT_EQ(http.posts[0].url, "https://mio.example/version.php");
  EXPECT_EQ(messages.calls.back().text, "Ya tienes la última versión");
}
