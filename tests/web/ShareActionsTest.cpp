// The upload step, the share buttons and the update check, driven with
// doubles that write one journal, so that the order of what the user sees
// is checked too.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PortDoubles.h"
#include "TestSupport.h"
#include "WebDoubles.h"
#include "web/ShareActions.h"

namespace velamira::web {
namespace {

using Journal = std::vector<std::string>;

// Each call becomes one word in a journal shared with the message box, shell and HTTP doubles. A
// single comparison of that journal therefore checks both what happened and in which order across
// all of them.
class JournalDialog final : public IUploadDialog {
 public:
  explicit JournalDialog(Journal& journal) : journal_(journal) {}
  std::string Path() override { return path; }
  // The double's own address serves as the window handle, so a test can compare a box's owner with
  // &dialog_ and see that the box belongs to this dialog.
  void* Owner() override { return this; }
  void BeginUploading() override { journal_.push_back("begin"); }
  void EndUploading() override { journal_.push_back("end"); }
  void Close() override { journal_.push_back("close"); }
  void DisableLastCapture() override { journal_.push_back("disable"); }
  // Read anew at each Path() call, so a test can point the same dialog at another file between two
  // runs.
  std::string path;

 private:
  // A reference, not a copy: the journal has to outlive the double, and clearing it in a test
  // clears it for the other doubles too.
  Journal& journal_;
};

// Keeps two records of a box: its text in the journal, for the order among other events, and its
// full arguments in boxes, for checks of owner, caption, icon and buttons.
class JournalMessages final : public IMessageBoxes {
 public:
  explicit JournalMessages(Journal& journal) : journal_(journal) {}
  TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                  TMsgButtons buttons) override {
    journal_.push_back("box:" + text);
    boxes.push_back({owner, text, caption, icon, buttons});
    // The scripted answer reaches only a Yes/No question. A box with just an OK button returns Ok
    // even while answer is No, as a real one would.
    return buttons == TMsgButtons::YesNo ? answer : TMsgResult::Ok;
  }
  // Grows for the whole test, even when the journal is cleared between runs. That is why later
  // checks look at back(), while boxes[0] is the first box since the test began.
  std::vector<guitest::MessageBoxCall> boxes;
  TMsgResult answer = TMsgResult::Yes;

 private:
  Journal& journal_;
};

// Opens nothing on the desktop. The target is written down unchanged, so the tests compare the
// complete link, character for character.
class JournalShell final : public IShell {
 public:
  explicit JournalShell(Journal& journal) : journal_(journal) {}
  void Open(const std::string& target) override { journal_.push_back("open:" + target); }

 private:
  Journal& journal_;
};

// The address has a port and a folder, so the tests notice if either gets lost: an upload must go
// to /v/shots/ and the update check to /v/version.php. The second argument is the name that the
// error texts show to the user.
TServiceSettings TestService() { return test::ExampleService("http://subidas.example:9000/v/", "subidas.example"); }

// Written as the journal holds it, with the "box:" that JournalMessages puts before each text.
const char kUploadError[] = "box:Ocurrió un error al subir el archivo a subidas.example";

// Runs the real TShareActions against the doubles, with a real file on disk. A test scripts the
// reply, calls Run() and then compares the journal, the cached link and the recorded requests.
class ShareActionsTest : public ::testing::Test {
 protected:
  // The capture has to exist in two places: files_ answers whether it is present, while its bytes
  // are read from the real disk. Tests make the two disagree on purpose, to tell a missing file
  // from one that is present but cannot be opened.
  ShareActionsTest() {
    dialog_.path = dir_.File("captura 1.jpg");
    // The unnamed stream is closed at the end of this statement, so the bytes are on disk before
    // any test body starts.
    std::ofstream(dialog_.path, std::ios::binary) << "\xFF\xD8\xFF\xE0 pixels";
    files_.files.insert(dialog_.path);
    // Called from inside the request, so "post" between "begin" and "end" proves that the dialog
    // shows the upload as running for as long as the request lasts.
    http_.duringPost = [this] { journal_.push_back("post"); };
  }

  // Stands for one click on a share button. The link in cache_ survives from one call to the next,
  // so a second call in the same test sends nothing unless the test empties it first.
  std::string Run(TShareTarget target, const std::string& mediaExtension = "jpg") {
    actions_.Run(target, dialog_, cache_, mediaExtension);
    return cache_;
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The journal comes before the doubles that refer to it, and actions_ comes last
  // because it is built from them.
  testsupport::TempDir dir_;
  Journal journal_;
  JournalDialog dialog_{journal_};
  JournalMessages messages_{journal_};
  JournalShell shell_{journal_};
  guitest::FakeFileSystem files_;
  test::ScriptedHttpClient http_;
  std::string cache_;
  // The fixed clock makes the multipart boundary predictable: 5 March 2014, 14:07:09 and 45 ms
  // give 03 05 14 14 07 09 045, that is month, day, two-digit year, time, and milliseconds in
  // three digits.
  TShareActions actions_{TestService(), http_,  messages_,
                         shell_,        files_, [] { return TBoundaryTime{2014, 3, 5, 14, 7, 9, 45}; }};
};

TEST_F(ShareActionsTest, AnUploadPostsTheFileAndOpensItsLink) {
  http_.Reply("OK http://subidas.example:9000/v/shots/ab12");
  Run(TShareTarget::Upload);

  // The link is opened only after "end", when the dialog is back at rest, and a successful upload
  // does not close the dialog.
  EXPECT_EQ(journal_, (Journal{"begin", "post", "end", "open:http://subidas.example:9000/v/shots/ab12"}));
  EXPECT_EQ(cache_, "http://subidas.example:9000/v/shots/ab12");
  ASSERT_EQ(http_.posts.size(), 1u);
  const test::RecordedPost& post = http_.posts[0];
  EXPECT_EQ(post.url, "http://subidas.example:9000/v/shots/");
  // Four minutes, against the 30 seconds that the update check is given.
  EXPECT_EQ(post.readTimeoutMs, 240000);
  // Headers are checked by position, so adding or reordering one breaks the checks below even if
  // the request stays valid.
  ASSERT_EQ(post.headers.size(), 7u);
  EXPECT_EQ(post.headers[1].value, "multipart/form-data; boundary=--------030514140709045");
  // The announced length must count the whole body in bytes, part headers and closing boundary
  // included, not just the image.
  EXPECT_EQ(post.headers[2].value, std::to_string(post.body.size()));
  EXPECT_NE(post.body.find("filename=\"" + dialog_.path + "\"\r\n"), std::string::npos);
  // Inside the body a boundary line has two dashes more than the header's value, ten instead of
  // eight here, and the last one also ends in two dashes.
  EXPECT_NE(post.body.find("\r\n\r\n\xFF\xD8\xFF\xE0 pixels\r\n----------030514140709045--\r\n"), std::string::npos);
}

struct ReplyRow {
  const char* name;
  bool fails;         // the request itself fails
  const char* reply;  // otherwise, the reply body
  Journal journal;    // after the upload button's click
  const char* cached;
};

// Takes WithParamInterface rather than TestWithParam because ShareActionsTest already derives from
// ::testing::Test, and a second Test base would be ambiguous.
class UploadReplyTest : public ShareActionsTest, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(UploadReplyTest, OnlyAWebAddressAfterOKIsCachedAndOpened) {
  const ReplyRow& row = GetParam();
  cache_ = "";
  if (row.fails)
    http_.Fail();
  else
    http_.Reply(row.reply);
  Run(TShareTarget::Upload);
  EXPECT_EQ(journal_, row.journal);
  EXPECT_EQ(cache_, row.cached);
  // Rows that succeed have no boxes and skip this loop. The journal comparison above is what
  // proves that none was shown.
  for (const auto& box : messages_.boxes) {
    EXPECT_EQ(box.caption, "Velamira");
    EXPECT_EQ(box.icon, TMsgIcon::Error);
    EXPECT_EQ(box.owner, &dialog_);
  }
}

// A reply arrived but held no usable link: the user sees the error and the dialog stays open. Only
// a request that fails outright adds "close", as the RequestFails row shows.
const Journal kStays = {"begin", "post", "end", kUploadError};

// The accepted rows show what is flexible: a tab may follow OK, and the scheme may be in capitals,
// which are kept as sent. The refused ones show what is not: OK must be in capitals and at the
// very start. In BadEscape, g is no hexadecimal digit; in BadPort, 70000 is above the highest
// port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadReplyTest,
    ::testing::Values(ReplyRow{"Url",
                               false,
                               "OK http://s.example/shots/1",
                               {"begin", "post", "end", "open:http://s.example/shots/1"},
                               "http://s.example/shots/1"},
                      ReplyRow{"HttpsInCapitals",
                               false,
                               "OK\tHTTPS://S.example/x?a=1&b=2",
                               {"begin", "post", "end", "open:HTTPS://S.example/x?a=1&b=2"},
                               "HTTPS://S.example/x?a=1&b=2"},
                      ReplyRow{"OKAlone", false, "OK", kStays, ""},
                      ReplyRow{"OKAndSeparator", false, "OK ", kStays, ""},
                      ReplyRow{"LowerCase", false, "ok http://s.example/1", kStays, ""},
                      ReplyRow{"LeadingBlank", false, " OK http://s.example/1", kStays, ""},
                      ReplyRow{"Empty", false, "", kStays, ""},
                      ReplyRow{"HtmlErrorPage", false, "<html><body>500</body></html>", kStays, ""},
                      ReplyRow{"LocalPath", false, "OK /home/ana/secreto.txt", kStays, ""},
                      ReplyRow{"FileUrl", false, "OK file:///etc/passwd", kStays, ""},
                      ReplyRow{"Javascript", false, "OK javascript:alert(1)", kStays, ""},
                      ReplyRow{"Smb", false, "OK smb://server/share", kStays, ""},
                      // What the desktop could not open is no link, and a
                      // service that ends its reply as a line still works.
                      ReplyRow{"Blank", false, "OK http://s.example/a b", kStays, ""},
                      ReplyRow{"Quote", false, "OK http://s.example/a\"b", kStays, ""},
                      ReplyRow{"AngleBracket", false, "OK http://s.example/<b>", kStays, ""},
                      ReplyRow{"BadEscape", false, "OK http://s.example/%g1", kStays, ""},
                      ReplyRow{"BadPort", false, "OK http://s.example:70000/1", kStays, ""},
                      ReplyRow{"EndsWithALineBreak",
                               false,
                               "OK http://s.example/shots/1\r\n",
                               {"begin", "post", "end", "open:http://s.example/shots/1"},
                               "http://s.example/shots/1"},
                      // Back at rest, then the box, then the dialog closes.
                      ReplyRow{"RequestFails", true, "", {"begin", "post", "end", kUploadError, "close"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each upload is written down with its share link and, where the service
// gave one of its own, the link that takes it back.
TEST_F(ShareActionsTest, AnUploadIsWrittenDownWithItsDeleteLinkFromTheServiceOnly) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The form a delete link must have: the service's own address, the shot, then /delete/ and the
  // token. The rows below change one part at a time.
  const std::string own = "http://subidas.example:9000/v/shots/ab12/delete/" + token;
  struct Row {
    const char* name;
    std::vector<THttpHeader> headers;
    std::string kept;
  };
  // The header's name matches in any letter case, but its link is kept only if it points to the
  // configured host and port. AnotherPort names no port, which for http means 80 and not 9000. A
  // link that is turned down leaves the field empty and the upload still succeeds.
  const Row rows[] = {
      {"OlderService", {}, ""},
      {"OwnLink", {{"X-Delete-Url", own}}, own},
      {"AnyLetterCase", {{"x-delete-url", own}}, own},
      {"AnotherHost", {{"X-Delete-Url", "http://evil.example:9000/v/shots/ab12/delete/" + token}}, ""},
      {"AnotherPort", {{"X-Delete-Url", "http://subidas.example/v/shots/ab12/delete/" + token}}, ""},
      {"NotADeleteLink", {{"X-Delete-Url", "http://subidas.example:9000/v/shots/ab12"}}, ""},
  };
  // The test does not create the folder datos, so the first upload written down has to.
  TUploadHistory history(dir_.File("datos/subidas.txt"));
  // The same moment as the fixture's clock, in seconds since 1970: 5 March 2014, 14:07:09 UTC.
  actions_.SetHistory(&history, [] { return std::int64_t{1394028429}; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the second row would find the first row's link in the cache, send nothing and
    // never see its own headers.
    cache_.clear();
    http_.Reply("OK http://subidas.example:9000/v/shots/ab12", row.headers);
    Run(TShareTarget::Upload);
    EXPECT_EQ(cache_, "http://subidas.example:9000/v/shots/ab12");
    // The last field is the bare file name: the folder of the capture is not written down.
    const TUploadRecord expected{1394028429, "http://subidas.example:9000/v/shots/ab12", row.kept, "captura 1.jpg"};
    EXPECT_EQ(actions_.LastUpload(), expected);
    std::vector<TUploadRecord> records;
    std::string error;
    ASSERT_TRUE(history.Load(records, error)) << error;
    ASSERT_FALSE(records.empty());
    // New records go to the end of the file, so the last one read belongs to this row.
    EXPECT_EQ(records.back(), expected);
  }
  EXPECT_TRUE(messages_.boxes.empty());

  // A failed upload is not written down, nor does it replace the last one.
  http_.Fail();
  // Emptied so that the click really makes a request. With the old link still cached, the scripted
  // failure would never be reached.
  cache_.clear();
  Run(TShareTarget::Upload);
  EXPECT_EQ(actions_.LastUpload().shareUrl, "http://subidas.example:9000/v/shots/ab12");
  std::vector<TUploadRecord> records;
  std::string error;
  ASSERT_TRUE(history.Load(records, error));
  // One record for each row above, so the failed upload added none.
  EXPECT_EQ(records.size(), std::size(rows));
}

TEST_F(ShareActionsTest, AnUploadThatCannotBeWrittenDownIsStillShared) {
  TUploadHistory history(dir_.Path());  // a folder where the file should be
  actions_.SetHistory(&history);
  const std::string deleteUrl = "http://subidas.example:9000/v/shots/ab12/delete/0123456789abcdef0123456789abcdef";
  http_.Reply("OK http://subidas.example:9000/v/shots/ab12", {{"X-Delete-Url", deleteUrl}});
  Run(TShareTarget::Upload);

  // Begin, post, end, the warning and the opened link. The warning comes before the browser, and
  // it does not stop the link from being opened.
  ASSERT_EQ(journal_.size(), 5u);
  // rfind with position 0 tests for a prefix. The text goes on with details of the read error,
  // which the test leaves open.
  EXPECT_EQ(journal_[3].rfind("box:La captura se subió, pero no se pudo anotar en «Mis subidas»: no se pudo leer ", 0),
            0u)
      << journal_[3];
  EXPECT_NE(journal_[3].find("hazlo ahora desde esta ventana."), std::string::npos);
  EXPECT_EQ(messages_.boxes[0].icon, TMsgIcon::Warning);
  EXPECT_EQ(journal_[4], "open:http://subidas.example:9000/v/shots/ab12");
  EXPECT_EQ(actions_.LastUpload().deleteUrl, deleteUrl) << "still offered by the dialog";
}

TEST_F(ShareActionsTest, AMissingFileIsReportedAndNothingIsSent) {
  // Only the fake file system forgets the capture; the real file is still on disk. The box
  // therefore shows that presence is asked of files_, before anything is read.
  files_.files.clear();
  Run(TShareTarget::Twitter);
  EXPECT_EQ(journal_, (Journal{"box:El archivo no existe o fue borrado", "disable"}));
  EXPECT_EQ(messages_.boxes[0].icon, TMsgIcon::Warning);
  EXPECT_TRUE(http_.posts.empty());

  // A link already cached still serves every button.
  journal_.clear();
  // The file is still missing here, so this passes only if the cache is looked at before the file.
  cache_ = "http://s.example/shots/1";
  Run(TShareTarget::Twitter);
  EXPECT_EQ(journal_, (Journal{"open:https://tw.example/home?status=http://s.example/shots/1"}));
}

// The refusal depends on the end of the name and comes before "begin". The dialog is neither
// closed nor disabled, and no request is made.
TEST_F(ShareActionsTest, BitmapsAreRefusedWhateverTheLetterCase) {
  for (const char* name : {"a.bmp", "a.BMP", "a.Bmp"}) {
    SCOPED_TRACE(name);
    journal_.clear();
    dialog_.path = dir_.File(name);
    files_.files.insert(dialog_.path);
    std::ofstream(dialog_.path) << "BM";
    Run(TShareTarget::Upload);
    EXPECT_EQ(journal_, (Journal{"box:Para subir el archivo a Internet la captura debe ser en formato JPG, GIF o PNG"}));
    EXPECT_EQ(messages_.boxes.back().icon, TMsgIcon::Warning);
  }
  EXPECT_TRUE(http_.posts.empty());

  // Every other name is sent, even one that only mentions .bmp.
  for (const char* name : {"a.bmp.jpg", "a.png", "sin extension", "a.jpeg"}) {
    SCOPED_TRACE(name);
    dialog_.path = dir_.File(name);
    files_.files.insert(dialog_.path);
    std::ofstream(dialog_.path) << "x";
    // Each name needs an empty cache to cause a request of its own. The four posts counted after
    // the loop rely on it.
    cache_.clear();
    http_.Reply("OK http://s.example/1");
    Run(TShareTarget::Upload);
    EXPECT_EQ(cache_, "http://s.example/1");
  }
  EXPECT_EQ(http_.posts.size(), 4u);
}

// The file is opened before "begin", so the dialog never shows an upload that could not start. The
// user reads the same text as for a failed request, and the dialog closes in both cases.
TEST_F(ShareActionsTest, AFileThatCannotBeOpenedClosesTheDialogBeforeAnyRequest) {
  dialog_.path = dir_.Path();  // a folder: present, but no file to read
  files_.files.insert(dialog_.path);
  Run(TShareTarget::Facebook);
  EXPECT_EQ(journal_, (Journal{kUploadError, "close"}));
  EXPECT_TRUE(http_.posts.empty());
}

// A build without a service, before the user names one: every button says
// so and sends nothing; where the options can be opened, naming a service
// there lets the same click go on.
TEST_F(ShareActionsTest, WithoutAServiceTheButtonsExplainAndOfferTheOptions) {
  // An empty address is what counts as having no service. The capture itself is present and
  // readable, so nothing else can explain the refusal.
  actions_.SetSettings(test::ExampleService("", ""));
  const std::string explained = "box:Para subir y compartir capturas";

  // No way to open the options: told where to go.
  Run(TShareTarget::Upload);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].rfind(explained, 0), 0u) << journal_[0];
  EXPECT_NE(journal_[0].find("«Servicio web (subir y compartir)»"), std::string::npos);
  EXPECT_EQ(messages_.boxes.back().buttons, TMsgButtons::Ok);
  EXPECT_EQ(messages_.boxes.back().owner, &dialog_);

  // Offered, and declined.
  int prompts = 0;
  // Stands for opening the options window. It changes no settings, so accepting the offer leads
  // back to a click that still has no service and must end without a request.
  actions_.SetServicePrompt([&](void* owner) {
    ++prompts;
    EXPECT_EQ(owner, &dialog_);
  });
  // Declining must not open the options: prompts stays at 0 while the question itself was asked
  // with Yes and No buttons.
  messages_.answer = TMsgResult::No;
  Run(TShareTarget::Facebook);
  EXPECT_EQ(messages_.boxes.back().buttons, TMsgButtons::YesNo);
  EXPECT_EQ(prompts, 0);
  // Accepted, but no address named.
  messages_.answer = TMsgResult::Yes;
  Run(TShareTarget::Twitter);
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(http_.posts.empty());
  EXPECT_TRUE(cache_.empty());

  // Accepted, and named: the click goes on to the new service.
  journal_.clear();
  // The settings are replaced while Run() is still under way. The click can go on only if the
  // service is looked up again after the prompt returns, not taken from a copy made before it.
  actions_.SetServicePrompt([&](void*) { actions_.SetSettings(TestService()); });
  http_.Reply("OK http://subidas.example:9000/v/shots/cd34");
  Run(TShareTarget::Upload);
  ASSERT_EQ(http_.posts.size(), 1u);
  EXPECT_EQ(http_.posts[0].url, "http://subidas.example:9000/v/shots/");
  EXPECT_EQ(journal_.back(), "open:http://subidas.example:9000/v/shots/cd34");
}

// Nine clicks share one request. The first fills the cache, and the later ones only build their
// own link around it.
TEST_F(ShareActionsTest, OneUploadServesEveryButtonUntilTheCacheIsEmptied) {
  http_.Reply("OK http://s.example/shots/1?x=1&y=2");
  const std::string url = "http://s.example/shots/1?x=1&y=2";
  Run(TShareTarget::Upload);
  Run(TShareTarget::Facebook);
  Run(TShareTarget::Google);
  Run(TShareTarget::Twitter);
  // The extension is used for Pinterest's media link, which is the cached link plus a dot and this
  // text.
  Run(TShareTarget::Pinterest, "jpg");
  Run(TShareTarget::Pinterest, "gif");
  Run(TShareTarget::Pinterest, "png");
  Run(TShareTarget::LinkedIn);
  Run(TShareTarget::Facebook);
  // Shown before each Facebook link, not just the first, so it appears twice in the journal below.
  const std::string notice =
      "box:Si Facebook no muestra la imagen a la primera vez intenta recargar (F5) la ventana de tu navegador.";
  EXPECT_EQ(
      journal_,
      (Journal{
          "begin", "post", "end", "open:" + url, notice, "open:https://fb.example/sharer/sharer.php?u=" + url,
          "open:https://g.example/share?url=" + url, "open:https://tw.example/home?status=" + url,
          "open:https://pin.example/pin/create/button/?description=Screenshot&url=" + url + "&media=" + url + ".jpg",
          "open:https://pin.example/pin/create/button/?description=Screenshot&url=" + url + "&media=" + url + ".gif",
          "open:https://pin.example/pin/create/button/?description=Screenshot&url=" + url + "&media=" + url + ".png",
          "open:https://li.example/shareArticle?mini=true&url=" + url + "&title=Screenshot&summary=&source=", notice,
          "open:https://fb.example/sharer/sharer.php?u=" + url}));
  EXPECT_EQ(http_.posts.size(), 1u);
  const auto& facebookBox = messages_.boxes.back();
  EXPECT_EQ(facebookBox.caption, "ATENCIÓN");
  EXPECT_EQ(facebookBox.icon, TMsgIcon::Information);
  EXPECT_EQ(facebookBox.buttons, TMsgButtons::Ok);

  // "ERROR" in the cache counts as empty, as does a cleared cache.
  for (const char* cached : {"ERROR", ""}) {
    // A cached "ERROR" must lead to a new upload and be replaced by the new link, not be shared as
    // if it were one.
    cache_ = cached;
    http_.Reply("OK http://s.example/shots/2");
    Run(TShareTarget::Google);
    EXPECT_EQ(cache_, "http://s.example/shots/2");
  }
  // One from the nine clicks above and one for each of the two values in the loop.
  EXPECT_EQ(http_.posts.size(), 3u);
}

// A failure leaves the cache empty, so the next click uploads again, even for another button.
// Facebook's reload notice is absent from the first journal because there was no link to open.
TEST_F(ShareActionsTest, AFailedUploadOpensNothingAndAskesAgainNextTime) {
  http_.Fail();
  Run(TShareTarget::Facebook);
  EXPECT_EQ(journal_, (Journal{"begin", "post", "end", kUploadError, "close"}));
  http_.Reply("OK http://s.example/shots/3");
  journal_.clear();
  Run(TShareTarget::Twitter);
  EXPECT_EQ(journal_,
            (Journal{"begin", "post", "end", "open:https://tw.example/home?status=http://s.example/shots/3"}));
}

struct UpdateRow {
  const char* name;
  bool fails;
  const char* reply;
  // Matters only to the rows that ask about a new version; the other boxes have no question to
  // answer.
  TMsgResult answer;
  Journal journal;
  TMsgIcon icon;
};

// Needs none of the fixture above: CheckForUpdates is a free function that uses no dialog, no file
// and no cached link.
class UpdateCheckTest : public ::testing::TestWithParam<UpdateRow> {};

TEST_P(UpdateCheckTest, TellsTheUserAndOffersOnlyWebPages) {
  const UpdateRow& row = GetParam();
  Journal journal;
  JournalMessages messages(journal);
  JournalShell shell(journal);
  messages.answer = row.answer;
  test::ScriptedHttpClient http;
  if (row.fails)
    http.Fail();
  else
    http.Reply(row.reply);
  // Any address will do as the owner, since it is only passed through to the box and compared
  // there.
  int owner = 0;
  CheckForUpdates(TestService(), http, messages, shell, &owner, [] { return TBoundaryTime{2014, 3, 5, 14, 7, 9, 45}; });

  EXPECT_EQ(journal, row.journal);
  // Every outcome gives exactly one box, including being up to date, so the user who asked is
  // never left without an answer.
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0].owner, &owner);
  EXPECT_EQ(messages.boxes[0].caption, "Velamira");
  EXPECT_EQ(messages.boxes[0].icon, row.icon);
  ASSERT_EQ(http.posts.size(), 1u);
  EXPECT_EQ(http.posts[0].url, "http://subidas.example:9000/v/version.php");
  EXPECT_EQ(http.posts[0].readTimeoutMs, 30000);
  EXPECT_NE(http.posts[0].body.find("name=\"version\"\r\n\r\n200\r\n"), std::string::npos);
}

// For replies that arrived but are neither a bare OK nor OK with a web address. An unreachable
// service has a text of its own, in the first row below.
const char kConnectError[] =
    "box:No se pudo saber si hay una versión nueva: subidas.example respondió algo que no se entiende.";
const char kNewVersion[] = "box:Hay una nueva versión disponible! ¿Ir a la web?";

// A bare OK means up to date here, while the same reply to an upload is an error because a link
// was expected. The page is opened only after a Yes, as NewerYes and NewerNo show with the same
// reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, UpdateCheckTest,
    ::testing::Values(
        UpdateRow{"Unreachable",
                  true,
                  "",
                  TMsgResult::Ok,
                  {"box:Ocurrió un error al conectar con subidas.example"},
                  TMsgIcon::Error},
        UpdateRow{"UpToDate", false, "OK ", TMsgResult::Ok, {"box:Ya tienes la última versión"}, TMsgIcon::Information},
        UpdateRow{
            "UpToDateBare", false, "OK", TMsgResult::Ok, {"box:Ya tienes la última versión"}, TMsgIcon::Information},
        UpdateRow{"LowerCase", false, "ok ", TMsgResult::Ok, {kConnectError}, TMsgIcon::Error},
        UpdateRow{"ErrorPage", false, "<html>Not found</html>", TMsgResult::Ok, {kConnectError}, TMsgIcon::Error},
        UpdateRow{"NotAWebPage", false, "OK javascript:alert(1)", TMsgResult::Ok, {kConnectError}, TMsgIcon::Error},
        UpdateRow{"LocalPath", false, "OK /usr/bin/xterm", TMsgResult::Ok, {kConnectError}, TMsgIcon::Error},
        UpdateRow{"NewerYes",
                  false,
                  "OK https://velamira.example/descargas",
                  TMsgResult::Yes,
                  {kNewVersion, "open:https://velamira.example/descargas"},
                  TMsgIcon::Information},
        UpdateRow{"NewerNo",
                  false,
                  "OK https://velamira.example/descargas",
                  TMsgResult::No,
                  {kNewVersion},
                  TMsgIcon::Information}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velamira::web
