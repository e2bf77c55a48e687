// The post-capture dialog's upload over a real HTTP client, against a peer
// on loopback that answers each way a service or a network can: what the
// user is told, whether the dialog closes, what is cached and what opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QTest>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "GuiDoubles.h"
#include "RawHttpPeer.h"
#include "TestSupport.h"
#include "WebDoubles.h"
#include "app/BusyRequest.h"
#include "dialogs/FormCapGuardada.h"
#include "platform/CurlHttpClient.h"
#include "platform/qt/services/BackgroundHttpClient.h"
#include "web/ShareActions.h"

namespace velamira {
namespace {

using testsupport::PeerAction;

// Remembers how the dialog looked while the request was under way.
class WatchingClient final : public IHttpClient {
 public:
  // Keeps a reference, so the wrapped client has to outlive this one; the fixture below meets that
  // because curl_ sits in its base class and is built before http_.
  explicit WatchingClient(IHttpClient& inner) : inner_(inner) {}
  // Goes through Exchange, so the hook also fires for a caller that wants just the body.
  std::string Post(const THttpPost& request) override { return Exchange(request).body; }
  THttpReply Exchange(const THttpPost& request) override {
    // The hook runs on the calling thread before the inner client is asked, so it sees the dialog
    // already switched to its uploading look while nothing has reached the peer yet.
    if (watch) watch();
    return inner_.Exchange(request);
  }
  std::function<void()> watch;

 private:
  IHttpClient& inner_;
};

// How many of this process's descriptors refer to `path`.
int OpenDescriptorsOf(const std::string& path) {
  // Compares link targets as plain text, so `path` must be spelled as the kernel reports it:
  // absolute and with symbolic links resolved. A file opened twice counts as 2.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error_code overload keeps a descriptor that vanishes between the listing and the read
    // from throwing; it yields an empty path, which simply does not match.
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// The length is taken from the body's byte count, so an empty body announces 0 and "OK " announces
// 3, and stray line breaks or high bytes in a body still arrive as part of it.
std::string Ok200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// `extra` goes in as raw header text, so each line in it must bring its own \r\n. The body is a
// fixed "OK", which leaves the status code as what sets these replies apart.
std::string Status(int code, const char* reason, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra + "Content-Length: 2\r\n\r\nOK";
}

enum class Peer { Answers, Refuses, Resets, Closes, Stalls };

// In the table below, a 200 reply leaves the dialog open even when its body is rejected with an
// error box, while another status or a failed connection shows the box and closes the dialog.
// `closes` is therefore not a copy of `errorBox`.
struct Row {
  const char* name;
  Peer peer;
  std::string reply;  // for Peer::Answers, the raw reply
  bool errorBox;
  bool closes;
  const char* cached;  // and opened, when not empty
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of a dump of its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What every upload test records, and the real client.
class UploadFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  TMainWindowState state_;
  guitest::RecordingMessageBoxes messages_;
  guitest::RecordingShell shell_;
  guitest::FakeFileSystem files_;
  TCurlHttpClient curl_;
};

// UploadFixture already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class UploadOverHttpTest : public UploadFixture, public ::testing::WithParamInterface<Row> {
 protected:
  WatchingClient http_{curl_};
};

TEST_P(UploadOverHttpTest, TellsTheUserAndCachesOnlyAWebAddress) {
  const Row& row = GetParam();
  // Just one of the two gets filled, depending on the row. Both live in the test body so that the
  // chosen end stays up until the last check.
  std::optional<testsupport::RawHttpPeer> peer;
  std::optional<testsupport::RefusingPort> refusing;
  std::string base;
  switch (row.peer) {
    case Peer::Answers:
      peer.emplace(PeerAction::Reply(row.reply));
      break;
    case Peer::Resets:
      peer.emplace(PeerAction::ResetMidRequest());
      break;
    case Peer::Closes:
      peer.emplace(PeerAction::CloseWithoutReply());
      break;
    case Peer::Stalls:
      peer.emplace(PeerAction::Stall());
      break;
    case Peer::Refuses:
      refusing.emplace();
      break;
  }
  base = peer ? peer->Url("/") : refusing->Url("/");

  web::TServiceSettings service = web::BuiltInServiceSettings();
  service.baseUrl = base;
  service.hostName = "subidas.example";
  // Keeps the stalling row short: the peer never answers it, so the time-out has to end the
  // request.
  service.uploadTimeoutMs = 1000;
  const std::string path = dir_.File("captura.jpg");
  std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0 pixels";
  // The capture exists in two places: real bytes on disk, which the descriptor count relies on,
  // and an entry in the fake file system handed to the dialog.
  files_.files.insert(path);

  TFrmCapGuar dialog(nullptr, state_, messages_, shell_, files_, http_, {}, {}, service);
  dialog.SetPath(path);
  dialog.show();
  QString captionDuring;
  int panelLeftDuring = 0;
  int heldDuring = 0;
  http_.watch = [&] {
    captionDuring = dialog.windowTitle();
    panelLeftDuring = guitest::Component<QWidget>(dialog, "PanelSubiendo")->x();
  };
  // Wraps the hook set just above. The init capture copies the old function before the assignment
  // replaces it; reading http_.watch by reference inside the body would make the hook call itself
  // without end.
  http_.watch = [&, watch = http_.watch] {
    watch();
    heldDuring = OpenDescriptorsOf(path);
  };
  // The click returns after the request has ended and the dialog has dealt with the outcome, so
  // the checks can follow directly without waiting.
  QTest::mouseClick(guitest::Component<QAbstractButton>(dialog, "btnSubir"), Qt::LeftButton);
  // heldDuring starts at 0, so this also fails if the hook never ran.
  EXPECT_EQ(heldDuring, 1) << "the file is read while the request goes out";

  EXPECT_EQ(captionDuring, "Subiendo imagen...");
  // The panel's position tells the two states apart: x is 8 during the request and 333 at rest.
  EXPECT_EQ(panelLeftDuring, 8);
  // Back at rest, whatever happened.
  EXPECT_EQ(dialog.windowTitle(), "Velamira");
  EXPECT_EQ(guitest::Component<QWidget>(dialog, "PanelSubiendo")->x(), 333);

  if (row.errorBox) {
    // An assertion rather than an expectation, because the lines after it index the first call.
    ASSERT_EQ(messages_.calls.size(), 1u);
    EXPECT_EQ(messages_.calls[0].text, "Ocurrió un error al subir el archivo a subidas.example");
    EXPECT_EQ(messages_.calls[0].icon, TMsgIcon::Error);
    EXPECT_EQ(messages_.calls[0].owner, static_cast<QWidget*>(&dialog));
  } else {
    EXPECT_TRUE(messages_.calls.empty());
  }
  EXPECT_EQ(dialog.isVisible(), !row.closes);
  // Compares contents, not pointers; for a rejected reply this demands that the cached address is
  // still empty.
  EXPECT_EQ(state_.shareUrl, row.cached);
  if (*row.cached != '\0')
    EXPECT_EQ(shell_.opened, std::vector<std::string>{row.cached});
  else
    EXPECT_TRUE(shell_.opened.empty());
  // The refused row has no peer to count. For the others, one connection also shows that a reset,
  // an early close or a time-out is not retried.
  if (peer) {
    EXPECT_EQ(peer->Connections(), 1) << "no second request, no redirect followed";
  }
  EXPECT_EQ(OpenDescriptorsOf(path), 0) << "the capture is let go once the request ends";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UploadOverHttpTest,
    ::testing::Values(Row{"OkUrl", Peer::Answers, Ok200("OK http://s.example/shots/1"), false, false,
                          "http://s.example/shots/1"},
                      Row{"OkUrlHttp10UntilClose", Peer::Answers, "HTTP/1.0 200 OK\r\n\r\nOK https://s.example/shots/2",
                          false, false, "https://s.example/shots/2"},
                      Row{"OkAlone", Peer::Answers, Ok200("OK"), true, false, ""},
                      Row{"OkAndSeparator", Peer::Answers, Ok200("OK "), true, false, ""},
                      Row{"LowerCase", Peer::Answers, Ok200("ok http://s.example/shots/1"), true, false, ""},
                      Row{"LeadingBlank", Peer::Answers, Ok200(" OK http://s.example/shots/1"), true, false, ""},
                      Row{"EmptyBody", Peer::Answers, Ok200(""), true, false, ""},
                      Row{"HtmlErrorPageWith200", Peer::Answers, Ok200("<html><body><h1>Error 500</h1></body></html>"),
                          true, false, ""},
                      Row{"LocalPath", Peer::Answers, Ok200("OK /home/ana/.ssh/id_rsa"), true, false, ""},
                      Row{"FileUrl", Peer::Answers, Ok200("OK file:///etc/passwd"), true, false, ""},
                      Row{"Javascript", Peer::Answers, Ok200("OK javascript:alert(1)"), true, false, ""},
                      Row{"Smb", Peer::Answers, Ok200("OK smb://server/share"), true, false, ""},
                      Row{"ControlByteInUrl", Peer::Answers, Ok200("OK http://s.example/shots/1\x1b]8;;x"), true,
                          false, ""},
                      Row{"LineBreakInUrl", Peer::Answers, Ok200("OK http://s.example/shots/1\r\nhttp://evil.example"),
                          true, false, ""},
                      Row{"ByteAbove7EInUrl", Peer::Answers, Ok200("OK http://s.example/shots/\xff"), true, false, ""},
                      Row{"UrlLongerThan2048", Peer::Answers, Ok200("OK http://s.example/" + std::string(2040, 'a')),
                          true, false, ""},
                      Row{"Moved301", Peer::Answers,
                          Status(301, "Moved Permanently", "Location: http://s.example/shots/9\r\n"), true, true, ""},
                      Row{"NotFound404", Peer::Answers, Status(404, "Not Found"), true, true, ""},
                      Row{"ServerError500", Peer::Answers, Status(500, "Internal Server Error"), true, true, ""},
                      Row{"ConnectionRefused", Peer::Refuses, "", true, true, ""},
                      Row{"ResetMidRequest", Peer::Resets, "", true, true, ""},
                      Row{"ClosedBeforeReply", Peer::Closes, "", true, true, ""},
                      Row{"StallsPastTheTimeOut", Peer::Stalls, "", true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The request runs off the interface thread: events are served while it
// lasts, so the work below, queued before the click, runs in the middle of
// the upload.
class BackgroundUploadTest : public UploadFixture {
 protected:
  // Hands service_ to the dialog, so a test that needs a deadline or a delete time-out sets it
  // before calling this; those two are left as found.
  void SetUpDialog(const std::string& base) {
    service_.baseUrl = base;
    service_.hostName = "subidas.example";
    service_.uploadTimeoutMs = 1000;
    path_ = dir_.File("captura.jpg");
    std::ofstream(path_, std::ios::binary) << "\xFF\xD8\xFF\xE0 pixels";
    files_.files.insert(path_);
    dialog_.emplace(nullptr, state_, messages_, shell_, files_, http_, [] {}, [] {}, service_);
    dialog_->SetPath(path_);
    dialog_->show();
  }
  // Only posts the work and returns; it runs once something serves events, which here is the
  // request started by the next click. Work that captures locals by reference must therefore run
  // before the test body ends.
  void DuringTheUpload(std::function<void()> work) {
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  }
  void ClickUpload() { QTest::mouseClick(guitest::Component<QAbstractButton>(*dialog_, "btnSubir"), Qt::LeftButton); }
  // Covers the three things an upload changes: the caption, the panel's position and the open
  // capture file.
  void ExpectAtRest() {
    EXPECT_EQ(dialog_->windowTitle(), "Velamira");
    EXPECT_EQ(guitest::Component<QWidget>(*dialog_, "PanelSubiendo")->x(), 333);
    EXPECT_EQ(OpenDescriptorsOf(path_), 0);
  }

  // Members are destroyed in reverse order, so dialog_, declared last, goes before the client, the
  // settings and the fixture's doubles that it was given.
  TBackgroundHttpClient http_{curl_};
  web::TServiceSettings service_ = web::BuiltInServiceSettings();
  std::string path_;
  std::optional<TFrmCapGuar> dialog_;
};

// Each byte restarts the read time-out; only the deadline stops a server
// that would otherwise hold the upload for as long as it likes.
TEST_F(BackgroundUploadTest, ATricklingServerIsStoppedByTheDeadline) {
  // The full reply would be a success with an acceptable address, like the OkUrl row, so the error
  // box expected below can only come from the transfer being cut short.
  testsupport::RawHttpPeer peer({PeerAction::Trickle("HTTP/1.0 200 OK\r\n\r\nOK http://s.example/shots/1", 100)});
  // Longer than the 1000 ms time-out that SetUpDialog sets, so the two limits stay distinct.
  service_.uploadDeadlineMs = 1500;
  SetUpDialog(peer.Url("/"));

  ClickUpload();

  ASSERT_EQ(messages_.calls.size(), 1u);
  EXPECT_EQ(messages_.calls[0].text, "Ocurrió un error al subir el archivo a subidas.example");
  EXPECT_EQ(state_.shareUrl, "");
  EXPECT_TRUE(shell_.opened.empty());
  ExpectAtRest();
}

enum class CancelBy { Escape, CloseBox };

class CancelledUpload : public BackgroundUploadTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(CancelledUpload, EndsQuietlyWithTheDialogOpenAndAtRest) {
  testsupport::RawHttpPeer peer({PeerAction::Stall()});
  service_.uploadTimeoutMs = 60000;  // only the cancel can end it in time
  SetUpDialog(peer.Url("/"));
  // Without this flag, a hook that never ran would leave the checks on its results meaningless.
  bool ran = false;
  QString captionDuring;
  int panelLeftDuring = 0;
  bool deleteAsked = false;
  DuringTheUpload([&] {
    ran = true;
    captionDuring = dialog_->windowTitle();
    panelLeftDuring = guitest::Component<QWidget>(*dialog_, "PanelSubiendo")->x();
    // Everything but the cancel is ignored meanwhile.
    QTest::mouseClick(guitest::Component<QAbstractButton>(*dialog_, "btnEliminar"), Qt::LeftButton);
    // Space presses a focused button, so this tries the keyboard route too; the single connection
    // checked at the end shows that no second upload began. With nothing focused, the key goes to
    // the dialog itself.
    QTest::keyClick(dialog_->focusWidget() ? dialog_->focusWidget() : &*dialog_, Qt::Key_Space);
    // Noted before the cancel, so a question raised by the delete button is not confused with a
    // box raised by cancelling.
    deleteAsked = !messages_.calls.empty();
    peer.Request(0);  // the request is out before the user gives up
    if (GetParam() == CancelBy::Escape) {
      QTest::keyClick(&*dialog_, Qt::Key_Escape);
    } else {
      // During an upload, closing counts as a cancel: the dialog is expected to be still visible
      // afterwards, just as with Escape.
      dialog_->close();
    }
  });

  ClickUpload();

  ASSERT_TRUE(ran) << "events were served while the request ran";
  EXPECT_EQ(captionDuring, "Subiendo imagen...");
  EXPECT_EQ(panelLeftDuring, 8);
  EXPECT_FALSE(deleteAsked);
  // The message is evaluated only when the check fails, that is, when there is a first call to
  // show.
  EXPECT_TRUE(messages_.calls.empty()) << messages_.calls[0].text;
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(state_.shareUrl, "");
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_TRUE(std::filesystem::exists(path_));
  ExpectAtRest();
  EXPECT_EQ(peer.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelledUpload, ::testing::Values(CancelBy::Escape, CancelBy::CloseBox),
                         [](const auto& info) { return info.param == CancelBy::Escape ? "Escape" : "CloseBox"; });

// A loopback port nobody listens on now, for a peer whose replies must
// name its own address.
int FreePort() { return testsupport::RefusingPort().Port(); }

// The upload names its delete link in a header; the delete runs off the
// interface thread like the upload, Escape abandons it, and the history
// follows what really happened.
TEST_F(BackgroundUploadTest, TheWebDeleteRunsInTheBackgroundAndCanBeCancelled) {
  // The port is picked before the peer exists because the upload reply, written in advance, has to
  // contain the peer's own address.
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string deleteUrl = base + "shots/ab12/delete/0123456789abcdef0123456789abcdef";
  const std::string uploadBody = "OK " + base + "shots/ab12";
  const std::string uploadReply = "HTTP/1.1 200 OK\r\nX-Delete-Url: " + deleteUrl + "\r\nContent-Length: " +
                                  std::to_string(uploadBody.size()) + "\r\n\r\n" + uploadBody;
  // One action per connection, in order: the upload succeeds, the first delete stalls and the
  // second delete succeeds. This gives the three connections counted at the end.
  testsupport::RawHttpPeer peer({PeerAction::Reply(uploadReply), PeerAction::Stall(),
                                 PeerAction::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK")},
                                port);
  service_.deleteTimeoutMs = 60000;  // only the cancel can end the stalled one in time
  SetUpDialog(base);
  web::TUploadHistory history(dir_.File("datos/Velamira/subidas.txt"));
  dialog_->SetUploadHistory(&history);
  // Loads the history again on each call, so the checks see what is stored at that moment.
  const auto listed = [&] {
    std::vector<web::TUploadRecord> records;
    std::string error;
    EXPECT_TRUE(history.Load(records, error)) << error;
    return records;
  };

  ClickUpload();
  ASSERT_EQ(state_.shareUrl, base + "shots/ab12") << (messages_.calls.empty() ? "" : messages_.calls[0].text);
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].deleteUrl, deleteUrl);
  struct stat info {};
  ASSERT_EQ(::stat(history.Path().c_str(), &info), 0);
  // The mask drops the file type bits. The history holds delete links, and 0600 lets nobody but
  // its owner read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto* button = guitest::Component<QAbstractButton>(*dialog_, "btnBorrarWeb");
  ASSERT_TRUE(button->isVisible());

  // Abandoned with Escape while the service stalls.
  bool ran = false;
  QString captionDuring;
  // Despite the helper's name, the work runs during the delete here, because that is the next
  // request to serve events.
  DuringTheUpload([&] {
    ran = true;
    captionDuring = dialog_->windowTitle();
    // Requests are counted from 0 and the upload was the first, so 1 is the delete about to be
    // abandoned.
    peer.Request(1);
    QTest::keyClick(&*dialog_, Qt::Key_Escape);
  });
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ran) << "events were served while the delete ran";
  EXPECT_EQ(captionDuring, "Borrando de la web...");
  // The successful upload showed no box, so the one call is the question asked before deleting.
  ASSERT_EQ(messages_.calls.size(), 1u) << "only the question: a cancel is quiet";
  EXPECT_EQ(messages_.calls[0].caption, "Borrar de la web");
  EXPECT_TRUE(dialog_->isVisible());
  ExpectAtRest();
  EXPECT_TRUE(button->isVisible());
  // The service never confirmed the delete, so the record stays and the button remains available
  // for another try.
  EXPECT_EQ(listed().size(), 1u);
  const testsupport::RecordedRequest cancelled = peer.Request(1);
  // rfind with position 0 can match only at the start, so this reads as "begins with". The path is
  // the one from the X-Delete-Url header, sent as a POST.
  EXPECT_EQ(cancelled.bytes.rfind("POST /shots/ab12/delete/0123456789abcdef0123456789abcdef HTTP/1.0\r\n", 0), 0u);

  // Asked again, and done.
  QTest::mouseClick(button, Qt::LeftButton);
  // The second try asks its question again, so the outcome is looked for in the last call, not at
  // a fixed index.
  EXPECT_EQ(messages_.calls.back().text, "La captura se borró de subidas.example. Se quitó de «Mis subidas».");
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(button->isVisible());
  // The cached address goes along with the history record, since it would now lead to a deleted
  // capture.
  EXPECT_EQ(state_.shareUrl, "");
  EXPECT_EQ(peer.Connections(), 3);
}

}  // namespace
}  // namespace velamira

namespace velamira {
namespace {

// The update check, stalled by its service: the busy pointer shows while it
// runs, Escape in any window abandons it without a word, and the pointer is
// back for whatever comes next.
TEST(UpdateCheckOverHttp, ShowsThatItRunsAndEscapeStopsIt) {
  testsupport::RawHttpPeer peer({PeerAction::Stall()});
  TCurlHttpClient curl;
  TBackgroundHttpClient background(curl);
  // Three layers, each holding the one before: curl does the transfer, the background client keeps
  // events flowing and the outer one shows the busy pointer. The declaration order destroys them
  // from the outside in.
  TBusyHttpClient http(background);
  guitest::RecordingMessageBoxes messages;
  guitest::RecordingShell shell;
  web::TServiceSettings service = test::ExampleService(peer.Url("/"), "subidas.example");
  // Long enough that Escape, not the time-out, is what ends the stalled check.
  service.updateTimeoutMs = 60000;
  // A bare window that the check is never told about, which shows that Escape need not go to a
  // particular dialog.
  QWidget window;
  window.show();

  bool ran = false;
  // Stays empty if no override pointer was set, so the later comparison fails instead of matching
  // some default shape.
  std::optional<Qt::CursorShape> during;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        ran = true;
        // Has to be read before Escape is sent, because the pointer is taken back once the check
        // ends.
        if (const QCursor* cursor = QApplication::overrideCursor()) during = cursor->shape();
        peer.Request(0);
        QTest::keyClick(&window, Qt::Key_Escape);
      },
      Qt::QueuedConnection);
  // Returns when the check is over; the work queued above runs inside this call.
  web::CheckForUpdates(service, http, messages, shell, nullptr);

  ASSERT_TRUE(ran);
  EXPECT_EQ(during, Qt::BusyCursor);
  // Qt keeps override pointers on a stack, so null here means that what was pushed has also been
  // popped.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(messages.calls.empty()) << "a check stopped by the user says nothing";
  EXPECT_TRUE(shell.opened.empty());
  EXPECT_EQ(peer.Connections(), 1);
}

}  // namespace
}  // namespace velamira
