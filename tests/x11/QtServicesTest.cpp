// The Qt backends that need a running application: message boxes answered
// as a user would, what the shell agrees to open, the camera sound without
// an audio device.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QObject>
#include <QResource>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "X11TestEnvironment.h"
#include "platform/qt/Platform.h"
#include "platform/qt/services/QtMessageBoxes.h"
#include "platform/qt/services/QtSettingsStore.h"
#include "platform/qt/services/QtShell.h"
#include "platform/qt/services/QtSoundPlayer.h"
#include "platform/qt/x11/X11DragFullWindows.h"

namespace velamira::x11test {
namespace {

// --- Message boxes -----------------------------------------------------------

struct TSeenBox {
  // Stays false when no modal box came up, and the other fields then hold only their defaults; it
  // also marks that the box has had its answer.
  bool shown = false;
  QString title;
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QWidget* parent = nullptr;
  bool modal = false;
};

// Shows a box through `boxes` and, once it is up, notes what it shows and
// answers it with `answer`.
TMsgResult ShowAndAnswer(TQtMessageBoxes& boxes, void* owner, const std::string& text, const std::string& caption,
                         TMsgIcon icon, TMsgButtons buttons, const std::function<void(QMessageBox&)>& answer,
                         TSeenBox& seen) {
  // Show does not come back until the box is closed, so the answer has to come from a timer that
  // fires in the box's own event loop. The timer is local and stops when this function returns,
  // which keeps its references to `seen` and `answer` valid.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The timer goes on firing while the box closes; the check on seen.shown keeps a second tick
    // from noting and answering the same box again.
    if (box == nullptr || !box->isVisible() || seen.shown) return;
    seen.shown = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.format = box->textFormat();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    // The order of the buttons depends on the style and the desktop, so the texts are compared
    // sorted: "No" comes before "Sí" wherever each one is drawn.
    seen.buttons.sort();
    seen.parent = box->parentWidget();
    seen.modal = box->isModal();
    // Comes last, because the answer may close the box; everything noted above is read while it is
    // still up.
    answer(*box);
  });
  // Started before Show, which blocks. Until the box is visible the ticks find nothing and return.
  poll.start(10);
  return boxes.Show(owner, text, caption, icon, buttons);
}

// The box must have the button `which`: QMessageBox::button gives null for one it lacks, so each
// case clicks only a button of its own set.
void Click(QMessageBox& box, QMessageBox::StandardButton which) { box.button(which)->click(); }

// Enter as the user presses it: to whichever control has the focus.
void PressEnter(QMessageBox& box) {
  // With no focused control the key goes to the box itself, where QDialog's own key handling turns
  // Enter into a click on the default button. Either way the result shows which button was made
  // the default.
  QWidget* target = box.focusWidget() != nullptr ? box.focusWidget() : &box;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent delivers the key at once within the process, without the X server or the window
  // manager, and does not take ownership, so an event on the stack will do.
  QApplication::sendEvent(target, &press);
}

TEST(MessageBoxes, AnswersComeFromTheButtonsEscapeAndClosing) {
  const struct {
    const char* name;
    TMsgButtons buttons;
    TMsgIcon icon;
    std::function<void(QMessageBox&)> answer;
    TMsgResult expected;
    QStringList texts;
    QMessageBox::Icon qtIcon;
  } cases[] = {
      {"Sí", TMsgButtons::YesNo, TMsgIcon::Question, [](QMessageBox& b) { Click(b, QMessageBox::Yes); },
       TMsgResult::Yes, {"No", "Sí"}, QMessageBox::Question},
      {"No", TMsgButtons::YesNo, TMsgIcon::Warning, [](QMessageBox& b) { Click(b, QMessageBox::No); },
       TMsgResult::No, {"No", "Sí"}, QMessageBox::Warning},
      {"Escape on Sí/No", TMsgButtons::YesNo, TMsgIcon::Question,
       [](QMessageBox& b) {
         // Sent to the box and not to a button, since QMessageBox itself looks for the button that
         // stands for Escape. On a box with Yes and No the expected answer is No, the same as for
         // closing it.
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&b, &escape);
       },
       TMsgResult::No, {"No", "Sí"}, QMessageBox::Question},
      {"closed on Sí/No", TMsgButtons::YesNo, TMsgIcon::None, [](QMessageBox& b) { b.close(); }, TMsgResult::No,
       {"No", "Sí"}, QMessageBox::NoIcon},
      {"Enter on Sí/No", TMsgButtons::YesNo, TMsgIcon::Question, [](QMessageBox& b) { PressEnter(b); },
       TMsgResult::Yes, {"No", "Sí"}, QMessageBox::Question},
      // A question whose "Sí" cannot be undone.
      {"Enter on Sí/No, No first", TMsgButtons::YesNoDefaultNo, TMsgIcon::Question,
       [](QMessageBox& b) { PressEnter(b); }, TMsgResult::No, {"No", "Sí"}, QMessageBox::Question},
      {"Sí on Sí/No, No first", TMsgButtons::YesNoDefaultNo, TMsgIcon::Question,
       [](QMessageBox& b) { Click(b, QMessageBox::Yes); }, TMsgResult::Yes, {"No", "Sí"}, QMessageBox::Question},
      {"Aceptar", TMsgButtons::Ok, TMsgIcon::Error, [](QMessageBox& b) { Click(b, QMessageBox::Ok); },
       TMsgResult::Ok, {"Aceptar"}, QMessageBox::Critical},
      {"closed on Aceptar", TMsgButtons::Ok, TMsgIcon::Information, [](QMessageBox& b) { b.close(); },
       TMsgResult::Ok, {"Aceptar"}, QMessageBox::Information},
  };
  TQtMessageBoxes boxes;
  QWidget owner;
  owner.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSeenBox seen;
    // The text carries tags so that a box guessing its format would show bold type; the checks
    // below want them unchanged and the format plain. The accents and the dash show that the UTF-8
    // strings reach Qt intact.
    const TMsgResult result = ShowAndAnswer(boxes, &owner, "¿Borrar <b>captura</b>.png?", "Velamira — aviso", c.icon,
                                            c.buttons, c.answer, seen);
    // Stops here when no box was seen, as the comparisons below would only be reading defaults.
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(seen.title, QStringLiteral("Velamira — aviso"));
    EXPECT_EQ(seen.text, QStringLiteral("¿Borrar <b>captura</b>.png?"));
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, c.qtIcon);
    EXPECT_EQ(seen.buttons, c.texts);
    EXPECT_EQ(seen.parent, &owner);
    EXPECT_TRUE(seen.modal);
  }
}

TEST(MessageBoxes, WithoutAnOwnerTheActiveWindowOwnsTheBox) {
  QWidget main;
  main.resize(300, 200);
  main.show();
  // The window must be mapped and exposed before the window manager is asked to activate it.
  ASSERT_TRUE(ProcessEventsUntil([&] { return main.windowHandle() && main.windowHandle()->isExposed(); }));
  ASSERT_TRUE(TestServer().Run({"xdotool", "windowactivate", "--sync", std::to_string(main.winId())}));
  // xdotool's --sync waits for the X server's side of the activation; Qt learns of it from events
  // that still have to be processed, hence this second wait.
  ASSERT_TRUE(ProcessEventsUntil([&] { return main.isActiveWindow(); }));
  TQtMessageBoxes boxes;
  TSeenBox seen;
  const TMsgResult result = ShowAndAnswer(boxes, nullptr, "Hecho", "Velamira", TMsgIcon::Information, TMsgButtons::Ok,
                                          [](QMessageBox& b) { Click(b, QMessageBox::Ok); }, seen);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(result, TMsgResult::Ok);
  // No owner was passed, so the parent can only have come from the window that was active when
  // Show was called.
  EXPECT_EQ(seen.parent, &main);
}

// --- Shell -------------------------------------------------------------------

class TUrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  // Called by name through Qt's meta-object system, which is why it must be a slot of a Q_OBJECT
  // class and why the .moc file is included at the end.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST(Shell, OpensLocalPathsAndWebAndMailAddressesOnly) {
  // Every scheme that could come through is caught before a real handler.
  const QStringList schemes = {"file", "http", "https", "mailto", "ftp", "javascript", "smb", "data", "vnd.x"};
  TUrlRecorder recorder;
  // The handlers are global to the application and keep a pointer to the recorder, so they are
  // unset at the end of the test, before it is destroyed.
  for (const QString& scheme : schemes) QDesktopServices::setUrlHandler(scheme, &recorder, "open");

  const struct {
    std::string target;
    QString expected;  // empty: nothing is opened
  } cases[] = {
      {"/home/ana/Imágenes/Velamira", QUrl::fromLocalFile(QStringLiteral("/home/ana/Imágenes/Velamira")).toString()},
      {"/tmp/a b#c?.png", QUrl::fromLocalFile(QStringLiteral("/tmp/a b#c?.png")).toString()},
      {"https://example.org/velamira?v=1", QStringLiteral("https://example.org/velamira?v=1")},
      {"http://example.org", QStringLiteral("http://example.org")},
      {"HTTPS://EXAMPLE.ORG/", QStringLiteral("https://example.org/")},
      {"mailto:soporte@example.org?subject=Hola", QStringLiteral("mailto:soporte@example.org?subject=Hola")},
      {"file:///etc/passwd", QString()},
      {"ftp://example.org/x", QString()},
      {"javascript:alert(1)", QString()},
      {"smb://servidor/recurso", QString()},
      {"data:text/html,hola", QString()},
      {"vnd.x:anything", QString()},
      {"http:///sin-servidor", QString()},
      {"capturas/relativa.png", QString()},
      {"", QString()},
  };
  TQtShell shell;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    recorder.urls.clear();
    shell.Open(c.target);
    if (c.expected.isEmpty()) {
      // The message is evaluated only when the check fails, that is when there is a first URL, so
      // front() is not called on an empty vector.
      EXPECT_TRUE(recorder.urls.empty()) << recorder.urls.front().toString().toStdString();
    } else {
      ASSERT_EQ(recorder.urls.size(), 1u);
      EXPECT_EQ(recorder.urls.front().toString(), c.expected);
    }
  }
  // A local path comes back as exactly that file.
  recorder.urls.clear();
  shell.Open("/tmp/a b#c?.png");
  ASSERT_EQ(recorder.urls.size(), 1u);
  // Read as a URL, the path would lose "#c?.png" to the fragment; toLocalFile gives the whole name
  // back only if it was converted as a local path.
  EXPECT_EQ(recorder.urls.front().toLocalFile(), QStringLiteral("/tmp/a b#c?.png"));

  for (const QString& scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

// --- Camera sound ------------------------------------------------------------

// A short 16-bit mono WAV file.
std::string WriteWav(const std::string& path) {
  const std::uint32_t rate = 22050;
  // A twentieth of a second: 22050 / 20 gives 1102 samples, or 2204 bytes of sound.
  const std::uint32_t samples = rate / 20;
  std::vector<std::int16_t> data(samples);
  // A square wave, 25 samples high and 25 low; 22050 / 50 makes it 441 Hz.
  for (std::uint32_t i = 0; i < samples; ++i) data[i] = static_cast<std::int16_t>((i % 50 < 25) ? 8000 : -8000);
  // The bytes go out in the machine's own order, which matches the little-endian order of WAV on a
  // little-endian machine.
  const auto u32 = [](std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [](std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 36 of header still to come plus 2204
  // of samples is 2240, for a file of 2248 bytes.
  u32(out, 36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(out, 16);
  u16(out, 1);
  u16(out, 1);
  u32(out, rate);
  // Bytes per second, then bytes per sample frame and bits per sample: one channel of two bytes
  // gives 44100, 2 and 16.
  u32(out, rate * 2);
  u16(out, 2);
  u16(out, 16);
  out.write("data", 4);
  u32(out, samples * 2);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(samples * 2));
  return path;
}

bool NoWindowAppeared() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Hidden top-level widgets do not count; a visible one of any kind does, so a test using this
    // must have no window of its own on show.
    if (widget->isVisible()) return false;
  }
  return QApplication::activeModalWidget() == nullptr;
}

// The WAV file packed as a Qt resource at `resourcePath`, with Qt's own
// resource compiler; whether it could be registered.
bool RegisterWavResource(const std::string& wav, const std::string& resourceDir, const QString& rccFile) {
  const std::string qrc = TestServer().Home() + "/sound.qrc";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // rcc reads it. Prefix and alias together make the name, here ":/prueba/camara.wav".
  std::ofstream(qrc) << "<RCC><qresource prefix=\"/" << resourceDir << "\"><file alias=\"camara.wav\">" << wav
                     << "</file></qresource></RCC>\n";
  const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
  const auto compiled =
      TestServer().Run({rcc.toStdString(), "--binary", "-o", rccFile.toStdString(), qrc});
  // A failed compilation ends it here, without trying to register a file that may not exist.
  return compiled && QResource::registerResource(rccFile);
}

TEST(SoundPlayer, LoadsFromFilesAndResourcesAndPlaysWithoutAnAudioDevice) {
  const std::string wav = WriteWav(TestServer().Home() + "/camara.wav");
  const QString rccFile = QString::fromStdString(TestServer().Home() + "/sound.rcc");
  ASSERT_TRUE(RegisterWavResource(wav, "prueba", rccFile));
  for (const std::string& source : {wav, std::string(":/prueba/camara.wav")}) {
    SCOPED_TRACE(source);
    // Asked to play before the sound has loaded, and after.
    TQtSoundPlayer player(source);
    player.PlayCamera();
    // Waits for either outcome, so that a sound that fails to load ends the wait and is reported
    // by the next check instead of by a timeout.
    ASSERT_TRUE(ProcessEventsUntil([&] { return player.Loaded() || player.Failed(); }));
    EXPECT_TRUE(player.Loaded());
    player.PlayCamera();
    player.PlayCamera();
    QApplication::processEvents();
    EXPECT_TRUE(NoWindowAppeared());
  }
  // After the loop, when the player that read from the resource has been destroyed.
  QResource::unregisterResource(rccFile);
}

TEST(SoundPlayer, AMissingSoundIsSilence) {
  for (const std::string& source : {std::string(":/sounds/no-such.wav"), TestServer().Home() + "/no-such.wav"}) {
    SCOPED_TRACE(source);
    TQtSoundPlayer player(source);
    // Checked straight after construction with no events processed: a missing source has to be
    // noticed by the constructor itself.
    EXPECT_TRUE(player.Failed());
    EXPECT_FALSE(player.Loaded());
    player.PlayCamera();
    QApplication::processEvents();
    EXPECT_TRUE(NoWindowAppeared());
  }
}

// --- The rest ----------------------------------------------------------------

TEST(DragFullWindows, IsAlwaysOnUnderX11) {
  TX11DragFullWindows option;
  EXPECT_TRUE(option.IsOn());
  option.SwitchOn();
  EXPECT_TRUE(option.IsOn());
}

TEST(Platform, MakesEveryServiceOnTheApplicationsDisplay) {
  // Declared before the platform, and so destroyed after it, since the platform is made with a
  // reference to these settings.
  TQtSettingsStore settings(QString::fromStdString(TestServer().Home() + "/Velamira.conf"));
  // The sound file does not exist, yet the sound service must still be made: a missing sound is
  // silence and not a missing service.
  TPlatform platform = MakeX11Platform(*qApp, settings, TestServer().Home() + "/no-such.wav");
  ASSERT_TRUE(platform.screen && platform.clipboard && platform.messages && platform.shell && platform.sound &&
              platform.hotKey && platform.dragFullWindows);
  // The services work on the test server: a copy of the whole screen has its
  // size, and the hot-key is free to take.
  const TBitmap screen = platform.screen->CopyPrimaryScreen();
  EXPECT_EQ(screen.Width(), 1280);
  EXPECT_EQ(screen.Height(), 800);
  EXPECT_TRUE(platform.hotKey->Register([] {}));
}

}  // namespace
}  // namespace velamira::x11test

#include "QtServicesTest.moc"
