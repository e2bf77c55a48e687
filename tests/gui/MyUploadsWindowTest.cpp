// "Mis subidas": the list read from the history, what each button does to
// the selected upload, the keyboard, a delete that runs in the background,
// and the main menu's entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "GuiDoubles.h"
#include "MainDoubles.h"
#include "RawHttpPeer.h"
#include "SettingsDoubles.h"
#include "TestSupport.h"
#include "WebDoubles.h"
#include "app/Unit1.h"
#include "dialogs/DialogWidgets.h"
#include "dialogs/FormMisSubidas.h"
#include "platform/CurlHttpClient.h"
#include "platform/qt/services/BackgroundHttpClient.h"

namespace velamira {
namespace {

using guitest::Component;

// Ends in a slash because the paths of the links are appended to it directly.
const std::string kBase = "http://subidas.example:9000/";
const std::string kToken = "0123456789abcdef0123456789abcdef";

// With id "a1" the share link is the base plus "shots/a1" and the capture is named "a1.png". When
// deletable is false the delete link stays empty, which is how the window knows that the upload
// cannot be deleted from the list.
web::TUploadRecord Upload(const std::string& base, const std::string& id, std::int64_t time, bool deletable = true) {
  web::TUploadRecord record;
  record.time = time;
  record.shareUrl = base + "shots/" + id;
  if (deletable) record.deleteUrl = base + "shots/" + id + "/delete/" + kToken;
  record.captureName = id + ".png";
  return record;
}

// Dates in the list read the same wherever the test runs.
class UtcClock {
 public:
  // Copies the old value into a string, since the pointer from getenv may stop being valid once
  // setenv runs. tzset makes the C library take up the change.
  UtcClock() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Puts back what was there, so later tests in the same process see the zone they started with.
  ~UtcClock() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which is different from being set to an empty text: the
  // first is restored with unsetenv.
  std::optional<std::string> old_;
};

// Message boxes that also run `onShow` as each box comes up.
class WatchingMessages final : public IMessageBoxes {
 public:
  TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                  TMsgButtons buttons) override {
    // Runs before the box is recorded, so the hook sees the state of the window as the user would
    // when the box appears, and calls does not hold that box yet.
    if (onShow) onShow();
    return recorded.Show(owner, text, caption, icon, buttons);
  }
  void Answer(TMsgResult answer) { recorded.Answer(answer); }
  guitest::RecordingMessageBoxes recorded;
  // A reference into recorded, so it has to be declared after it. It lets the tests read calls as
  // they do with the plain recording double.
  std::vector<guitest::MessageBoxCall>& calls = recorded.calls;
  std::function<void()> onShow;
};

class MyUploadsWindowTest : public ::testing::Test {
 protected:
  MyUploadsWindowTest() {
    // Added from oldest to newest, the reverse of the order the window must show, so the list
    // cannot pass by copying the order of the file.
    for (const web::TUploadRecord& record : {kOldest, kOlder, kNewest}) {
      std::string error;
      // Fatal assertions cannot be used in a constructor, so a failed write is noted with
      // ADD_FAILURE and the setup goes on.
      if (!history_.Add(record, error)) ADD_FAILURE() << error;
    }
    // Built only after the history is filled. The last argument takes the place of the system
    // clipboard and keeps each copied text in copied_.
    window_.emplace(nullptr, history_, http_, messages_, shell_, test::ExampleService(kBase, "subidas.example"),
                    [this](const std::string& text) { copied_.push_back(text); });
  }

  template <typename T>
  T& Get(const char* name) {
    T* component = Component<T>(*window_, name);
    // A reference cannot stand for a missing component, so a wrong name throws, and the test
    // framework reports the exception as a failure of that test.
    if (component == nullptr) throw std::runtime_error(std::string("no component ") + name);
    return *component;
  }
  QTreeWidget& List() { return Get<QTreeWidget>("ListaSubidas"); }
  // Rows count from the top of the list: 0 is kNewest, 1 is kOlder and 2 is kOldest.
  void Select(int row) { List().setCurrentItem(List().topLevelItem(row)); }
  std::vector<std::string> Links() {
    std::vector<std::string> links;
    for (int i = 0; i < List().topLevelItemCount(); ++i)
      links.push_back(dialogs::ToUtf8(List().topLevelItem(i)->text(1)));
    return links;
  }

  // Declared first, so the zone is UTC before the window formats a date and is restored after the
  // window is gone.
  UtcClock utc_;
  const web::TUploadRecord kOldest = Upload(kBase, "a1", 1394028429);
  // One day and one hour after kOldest: 05/03/2014 14:07 becomes 06/03/2014 15:07. It is the one
  // record without a delete link.
  const web::TUploadRecord kOlder = Upload(kBase, "b2", 1394028429 + 86400 + 3600, false);  // an older service's
  const web::TUploadRecord kNewest = Upload(kBase, "c3", 1420070399);
  testsupport::TempDir dir_;
  web::TUploadHistory history_{dir_.File("subidas.txt")};
  test::ScriptedHttpClient http_;
  WatchingMessages messages_;
  guitest::RecordingShell shell_;
  std::vector<std::string> copied_;
  // Declared last so that it is destroyed first, while the history, the client and the other
  // doubles it was given still exist.
  std::optional<TFrmMisSubidas> window_;
};

TEST_F(MyUploadsWindowTest, ListsTheUploadsNewestFirstWithTheirDateAndLink) {
  window_->show();
  EXPECT_EQ(window_->windowTitle(), "Mis subidas");
  EXPECT_EQ(List().headerItem()->text(0), "Fecha");
  EXPECT_EQ(List().headerItem()->text(1), "Enlace");
  ASSERT_EQ(List().topLevelItemCount(), 3);
  // The time is one second before the new year in UTC. In a zone ahead of UTC it would read as
  // 2015, which is why the fixture fixes the zone.
  EXPECT_EQ(List().topLevelItem(0)->text(0), "31/12/2014 23:59");
  EXPECT_EQ(List().topLevelItem(1)->text(0), "06/03/2014 15:07");
  EXPECT_EQ(List().topLevelItem(2)->text(0), "05/03/2014 14:07");
  EXPECT_EQ(Links(), (std::vector<std::string>{kNewest.shareUrl, kOlder.shareUrl, kOldest.shareUrl}));
  EXPECT_FALSE(Get<QLabel>("LabelVacia").isVisible());
  // The newest is selected, and the note names its capture.
  EXPECT_EQ(List().currentItem(), List().topLevelItem(0));
  EXPECT_EQ(Get<QLabel>("LabelNota").text(), "c3.png");
  // Every control inside the window.
  for (QWidget* child : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Only direct children are compared, because geometry() is relative to the parent; for a
    // deeper child it could not be set against the window's own rectangle.
    if (child->isVisible()) EXPECT_TRUE(window_->rect().contains(child->geometry())) << child->objectName().toStdString();
  }

  // Read again each time it is shown: an upload made meanwhile is there,
  // in its place by date even when the file holds it last.
  window_->hide();
  std::string error;
  // One second later than kNewest, so it goes to the top. The record added next is 60 seconds
  // later than kOldest, so it belongs just above it, although it is the last one written.
  ASSERT_TRUE(history_.Add(Upload(kBase, "d4", 1420070400), error));
  ASSERT_TRUE(history_.Add(Upload(kBase, "e5", 1394028429 + 60), error));
  window_->Refresh();
  EXPECT_EQ(Links(), (std::vector<std::string>{kBase + "shots/d4", kNewest.shareUrl, kOlder.shareUrl,
                                               kBase + "shots/e5", kOldest.shareUrl}));
}

TEST_F(MyUploadsWindowTest, AnEmptyOrUnreadableListSaysSo) {
  testsupport::TempDir other;
  web::TUploadHistory empty(other.File("subidas.txt"));
  TFrmMisSubidas window(nullptr, empty, http_, messages_, shell_, test::ExampleService(kBase, "subidas.example"));
  // Shown first, because isVisible() is false for any child of a window that is not on screen.
  window.show();
  EXPECT_TRUE(Component<QLabel>(window, "LabelVacia")->isVisible());
  EXPECT_EQ(Component<QLabel>(window, "LabelVacia")->text(),
            "Todavía no subiste ninguna captura.\nLas que subas aparecerán aquí, con su enlace.");
  // These three need a selected upload, and an empty list has none. Closing does not depend on the
  // selection and stays enabled.
  for (const char* name : {"btnCopiar", "btnAbrir", "btnBorrarWeb"}) {
    EXPECT_FALSE(Component<QPushButton>(window, name)->isEnabled()) << name;
  }
  EXPECT_TRUE(Component<QPushButton>(window, "btnCerrar")->isEnabled());

  web::TUploadHistory unreadable(other.Path());  // a folder where the file should be
  // Never shown: the note is already filled in when the constructor returns. The failure goes into
  // that note and opens no message box.
  TFrmMisSubidas broken(nullptr, unreadable, http_, messages_, shell_);
  EXPECT_EQ(Component<QLabel>(broken, "LabelNota")->text().toStdString().rfind(
                "No se pudo leer la lista de subidas: no se pudo leer " + other.Path(), 0),
            0u);
  EXPECT_TRUE(messages_.calls.empty());
}

TEST_F(MyUploadsWindowTest, CopyAndOpenActOnTheSelectedUpload) {
  window_->show();
  // Picks the last row rather than the one selected at the start, so a button that ignored the
  // selection would be noticed.
  Select(2);
  QTest::mouseClick(&Get<QPushButton>("btnCopiar"), Qt::LeftButton);
  EXPECT_EQ(copied_, std::vector<std::string>{kOldest.shareUrl});
  EXPECT_EQ(Get<QLabel>("LabelNota").text().toStdString(), "Enlace copiado: " + kOldest.shareUrl);
  QTest::mouseClick(&Get<QPushButton>("btnAbrir"), Qt::LeftButton);
  EXPECT_EQ(shell_.opened, std::vector<std::string>{kOldest.shareUrl});
  EXPECT_TRUE(messages_.calls.empty());
  // Copying and opening use the link kept in the list, so neither sends anything to the service.
  EXPECT_TRUE(http_.posts.empty());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(MyUploadsWindowTest, AnUploadWithoutADeleteLinkCannotBeDeletedFromHere) {
  window_->show();
  Select(1);
  // The missing link disables the delete button alone. The note and the tool tip both give the
  // reason, and selecting a row that has a link enables the button again.
  EXPECT_FALSE(Get<QPushButton>("btnBorrarWeb").isEnabled());
  EXPECT_TRUE(Get<QPushButton>("btnCopiar").isEnabled());
  EXPECT_NE(Get<QLabel>("LabelNota").text().indexOf("no dio un enlace para borrarla"), -1);
  EXPECT_NE(List().topLevelItem(1)->toolTip(1).indexOf("no se puede borrar desde aquí"), -1);
  Select(0);
  EXPECT_TRUE(Get<QPushButton>("btnBorrarWeb").isEnabled());
}

TEST_F(MyUploadsWindowTest, DeletingAsksThenTakesTheUploadOffTheList) {
  window_->show();
  Select(2);
  messages_.Answer(TMsgResult::No);
  QTest::mouseClick(&Get<QPushButton>("btnBorrarWeb"), Qt::LeftButton);
  ASSERT_EQ(messages_.calls.size(), 1u);
  EXPECT_EQ(messages_.calls[0].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_EQ(messages_.calls[0].owner, static_cast<QWidget*>(&*window_));
  EXPECT_TRUE(http_.posts.empty());
  EXPECT_EQ(List().topLevelItemCount(), 3);

  // While the request runs the window says so and takes no input.
  QString captionDuring;
  bool listEnabledDuring = true;
  // Runs inside the client's post, the one moment at which the double lets the test look at the
  // window in its busy state.
  http_.duringPost = [&] {
    captionDuring = window_->windowTitle();
    listEnabledDuring = List().isEnabled();
  };
  http_.Reply("OK");
  int rowsWhenTold = -1;
  // Runs for each box, so the value left is that of the last one: 3 rows at the question, then 2
  // at the message that the upload was deleted.
  messages_.onShow = [&] { rowsWhenTold = List().topLevelItemCount(); };
  QTest::mouseClick(&Get<QPushButton>("btnBorrarWeb"), Qt::LeftButton);
  ASSERT_EQ(http_.posts.size(), 1u);
  EXPECT_EQ(http_.posts[0].url, kOldest.deleteUrl);
  EXPECT_EQ(captionDuring, "Borrando de la web...");
  EXPECT_FALSE(listEnabledDuring);
  EXPECT_EQ(window_->windowTitle(), "Mis subidas");
  EXPECT_TRUE(List().isEnabled());
  EXPECT_EQ(messages_.calls.back().text, "La captura se borró de subidas.example. Se quitó de «Mis subidas».");
  EXPECT_EQ(rowsWhenTold, 2) << "the list is up to date by the time the user is told";
  EXPECT_EQ(Links(), (std::vector<std::string>{kNewest.shareUrl, kOlder.shareUrl}));
  // The selection stays where it was, on the last row now.
  EXPECT_EQ(List().currentItem(), List().topLevelItem(1));
  // The rows shown and the records held must stay equal in number, since a row that stood for
  // another record would make a button act on the wrong upload.
  EXPECT_EQ(List().topLevelItemCount(), static_cast<int>(window_->Records().size()));
}

TEST_F(MyUploadsWindowTest, WorksFromTheKeyboard) {
  window_->show();
  window_->activateWindow();
  // Focus and key handling depend on the window being active, and activation may come later than
  // the request, hence the wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*window_));
  // The list first, marked as the other dialogs mark their focus.
  EXPECT_EQ(window_->focusWidget(), &List());
  auto* mark = window_->findChild<dialogs::TFocusMark*>();
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->Target(), &List());

  // The arrows choose, Enter opens and nothing else.
  QTest::keyClick(&List(), Qt::Key_Down);
  QTest::keyClick(&List(), Qt::Key_Down);
  EXPECT_EQ(List().currentItem(), List().topLevelItem(2));
  QTest::keyClick(&List(), Qt::Key_Up);
  EXPECT_EQ(List().currentItem(), List().topLevelItem(1));
  QTest::keyClick(&List(), Qt::Key_Return);
  EXPECT_EQ(shell_.opened, std::vector<std::string>{kOlder.shareUrl});
  EXPECT_TRUE(copied_.empty());
  EXPECT_TRUE(window_->isVisible());

  // Delete asks first; its answer to Enter is No.
  QTest::keyClick(&List(), Qt::Key_Up);
  messages_.Answer(TMsgResult::No);
  QTest::keyClick(&List(), Qt::Key_Delete);
  ASSERT_EQ(messages_.calls.size(), 1u);
  EXPECT_EQ(messages_.calls[0].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_TRUE(http_.posts.empty());

  // Tab walks the buttons; Escape closes.
  QTest::keyClick(&List(), Qt::Key_Tab);
  EXPECT_EQ(window_->focusWidget(), &Get<QPushButton>("btnCopiar"));
  EXPECT_EQ(mark->Target(), &Get<QPushButton>("btnCopiar"));
  // Sent to the button that has the focus, not to the window, to show that Escape closes the
  // dialog from there too.
  QTest::keyClick(window_->focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), QDialog::Rejected);
}

// Over a real client in the background: the window repaints and takes
// Escape as the cancel while the service stalls.
TEST(MyUploadsOverHttp, EscapeAbandonsAStalledDelete) {
  testsupport::RawHttpPeer peer({testsupport::PeerAction::Stall()});
  testsupport::TempDir dir;
  web::TUploadHistory history(dir.File("subidas.txt"));
  const std::string base = peer.Url("/");
  std::string error;
  ASSERT_TRUE(history.Add(Upload(base, "a1", 1394028429), error)) << error;
  TCurlHttpClient curl;
  TBackgroundHttpClient http(curl);
  guitest::RecordingMessageBoxes messages;
  guitest::RecordingShell shell;
  web::TServiceSettings service = test::ExampleService(base, "subidas.example");
  // One minute, far longer than the test should take, so that the wait is ended by Escape and not
  // by the time limit.
  service.deleteTimeoutMs = 60000;
  TFrmMisSubidas window(nullptr, history, http, messages, shell, service);
  window.show();

  bool ran = false;
  QString captionDuring;
  bool buttonEnabledDuring = true;
  // Queued before the click, because the click does not return until the delete is over. The steps
  // inside therefore run while the request is pending.
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        ran = true;
        captionDuring = window.windowTitle();
        buttonEnabledDuring = Component<QPushButton>(window, "btnBorrarWeb")->isEnabled();
        peer.Request(0);
        // A click meanwhile goes nowhere.
        QTest::mouseClick(Component<QPushButton>(window, "btnCerrar"), Qt::LeftButton);
        QTest::keyClick(&window, Qt::Key_Escape);
      },
      Qt::QueuedConnection);
  QTest::mouseClick(Component<QPushButton>(window, "btnBorrarWeb"), Qt::LeftButton);

  // Fatal, because the values checked below were set by the queued steps and mean nothing if those
  // never ran.
  ASSERT_TRUE(ran);
  EXPECT_EQ(captionDuring, "Borrando de la web...");
  EXPECT_FALSE(buttonEnabledDuring);
  EXPECT_EQ(messages.calls.size(), 1u) << "the question only: a cancel is quiet";
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.Deleting());
  EXPECT_EQ(window.windowTitle(), "Mis subidas");
  EXPECT_TRUE(Component<QPushButton>(window, "btnBorrarWeb")->isEnabled());
  // The service never confirmed the delete, so the record stays in the list and can be tried
  // again.
  EXPECT_EQ(window.Records().size(), 1u);
  EXPECT_EQ(peer.Connections(), 1);
}

// Records ShowModal instead of running a modal loop.
class ModalRecordingWindow : public TFrmMisSubidas {
 public:
  using TFrmMisSubidas::TFrmMisSubidas;
  // Counts the calls and returns at once, so triggering the menu entry does not leave the test
  // waiting for the window to close.
  void ShowModal() override { ++modalShows; }
  int modalShows = 0;
};

class MainMenuEntry : public ::testing::Test, protected guitest::MainWindowDoubles {
 protected:
  test::MemorySettingsStore store;
};

TEST_F(MainMenuEntry, OpensMyUploads) {
  testsupport::TempDir dir;
  web::TUploadHistory history(dir.File("subidas.txt"));
  TFrmMain main(Services(files, store), "/capturas/");
  // Declared after main, whose address it is given, so it is destroyed before it.
  ModalRecordingWindow window(&main, history, http, messages, shell);
  TMainDialogs dialogs;
  // Only this dialog is set; the others keep their defaults, as the entry under test needs no
  // other.
  dialogs.uploads = &window;
  main.SetDialogs(dialogs);
  QAction* entry = Component<QAction>(main, "Missubidas1");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), "Mis subidas...");
  EXPECT_TRUE(entry->isEnabled());
  EXPECT_TRUE(main.MainMenu()->actions().contains(entry));
  entry->trigger();
  // The entry must open the very window that was handed over, and open it once.
  EXPECT_EQ(window.modalShows, 1);
}

}  // namespace
}  // namespace velamira
