// Taking an upload back: the question, the request, each answer a service
// can give, what the user is told and what the history keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PortDoubles.h"
#include "RawHttpPeer.h"
#include "TestSupport.h"
#include "WebDoubles.h"
#include "platform/CurlHttpClient.h"
#include "web/UploadDeletion.h"

namespace velamira::web {
namespace {

using Journal = std::vector<std::string>;

const std::string kToken = "0123456789abcdef0123456789abcdef";
const char kHost[] = "subidas.example:8080";

class JournalProgress final : public IDeleteProgress {
 public:
  explicit JournalProgress(Journal& journal) : journal_(journal) {}
  void* Owner() override { return this; }
  void BeginDeleting() override { journal_.push_back("begin"); }
  void EndDeleting() override { journal_.push_back("end"); }

 private:
  Journal& journal_;
};

class JournalMessages final : public IMessageBoxes {
 public:
  explicit JournalMessages(Journal& journal) : journal_(journal) {}
  TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                  TMsgButtons buttons) override {
    journal_.push_back(buttons == TMsgButtons::Ok ? "box" : "question");
    boxes.push_back({owner, text, caption, icon, buttons});
    return buttons == TMsgButtons::Ok ? TMsgResult::Ok : answer;
  }
  std::vector<guitest::MessageBoxCall> boxes;
  TMsgResult answer = TMsgResult::Yes;

 private:
  Journal& journal_;
};

TUploadRecord Upload(const std::string& base, const std::string& id) {
  TUploadRecord record;
  record.time = 1394028429;
  record.shareUrl = base + "shots/" + id;
  record.deleteUrl = base + "shots/" + id + "/delete/" + kToken;
  record.captureName = id + ".png";
  return record;
}

class UploadDeletionTest : public ::testing::Test {
 protected:
  UploadDeletionTest() {
    http_.duringPost = [this] { journal_.push_back("post"); };
    deletion_.SetHistory(&history_);
    std::string error;
    for (const TUploadRecord& record : {kFirst, kSecond}) {
      if (!history_.Add(record, error)) ADD_FAILURE() << error;
    }
  }

  std::vector<TUploadRecord> Listed() {
    std::vector<TUploadRecord> records;
    std::string error;
    EXPECT_TRUE(history_.Load(records, error)) << error;
    return records;
  }

  const std::string kBase = "http://subidas.example:8080/v/";
  const TUploadRecord kFirst = Upload(kBase, "ab12");
  const TUploadRecord kSecond = Upload(kBase, "cd34");
  testsupport::TempDir dir_;
  TUploadHistory history_{dir_.File("subidas.txt")};
  Journal journal_;
  JournalProgress progress_{journal_};
  JournalMessages messages_{journal_};
  test::ScriptedHttpClient http_;
  TUploadDeletion deletion_{test::ExampleService(kBase, kHost), http_, messages_};
};

struct AnswerRow {
  const char* name;
  std::function<void(test::ScriptedHttpClient&)> answer;
  TDeleteOutcome outcome;
  const char* told;  // the box after the request; empty for none
  TMsgIcon icon;
};
void PrintTo(const AnswerRow& row, std::ostream* out) { *out << row.name; }

class DeleteAnswerTest : public UploadDeletionTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(DeleteAnswerTest, TellsTheUserAndKeepsTheHistoryInStep) {
  const AnswerRow& row = GetParam();
  row.answer(http_);

  EXPECT_EQ(deletion_.Delete(kFirst, progress_), row.outcome);

  // Asked first, then the request, back at rest before anything is said.
  Journal expected = {"question", "begin", "post", "end"};
  if (*row.told != '\0') expected.push_back("box");
  EXPECT_EQ(journal_, expected);
  ASSERT_EQ(http_.posts.size(), 1u);
  EXPECT_EQ(http_.posts[0].url, kFirst.deleteUrl);
  EXPECT_EQ(http_.posts[0].body, "");
  if (*row.told != '\0') {
    ASSERT_EQ(messages_.boxes.size(), 2u);
    EXPECT_EQ(messages_.boxes[1].text, row.told);
    EXPECT_EQ(messages_.boxes[1].caption, "Velamira");
    EXPECT_EQ(messages_.boxes[1].icon, row.icon);
    EXPECT_EQ(messages_.boxes[1].owner, &progress_);
  }
  const bool forgotten = row.outcome == TDeleteOutcome::Deleted || row.outcome == TDeleteOutcome::Gone;
  const std::vector<TUploadRecord> left =
      forgotten ? std::vector<TUploadRecord>{kSecond} : std::vector<TUploadRecord>{kFirst, kSecond};
  EXPECT_EQ(Listed(), left);
}

const char kFailed[] = "Ocurrió un error al borrar la captura de subidas.example:8080";
const char kGone[] =
    "Esta captura ya no existe en subidas.example:8080, o el enlace para borrarla no es válido. Se quitó de «Mis "
    "subidas».";
const char kTooMany[] = "subidas.example:8080 recibió demasiadas solicitudes. Inténtalo de nuevo ";

INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteAnswerTest,
    ::testing::Values(
        AnswerRow{"Deleted", [](auto& h) { h.Reply("OK"); }, TDeleteOutcome::Deleted,
                  "La captura se borró de subidas.example:8080. Se quitó de «Mis subidas».", TMsgIcon::Information},
        AnswerRow{"DeletedWithLineBreak", [](auto& h) { h.Reply("OK\r\n"); }, TDeleteOutcome::Deleted,
                  "La captura se borró de subidas.example:8080. Se quitó de «Mis subidas».", TMsgIcon::Information},
        AnswerRow{"NotFound", [](auto& h) { h.Refuse(404); }, TDeleteOutcome::Gone, kGone, TMsgIcon::Warning},
        AnswerRow{"GoneFor410", [](auto& h) { h.Refuse(410); }, TDeleteOutcome::Gone, kGone, TMsgIcon::Warning},
        AnswerRow{"TooManyForSeconds", [](auto& h) { h.Refuse(429, {{"retry-after", " 30 "}}); },
                  TDeleteOutcome::Failed,
                  "subidas.example:8080 recibió demasiadas solicitudes. Inténtalo de nuevo en 30 segundos.",
                  TMsgIcon::Warning},
        AnswerRow{"TooManyUntilADate",
                  [](auto& h) { h.Refuse(429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}); },
                  TDeleteOutcome::Failed, "subidas.example:8080 recibió demasiadas solicitudes. Inténtalo de nuevo "
                                          "más tarde.",
                  TMsgIcon::Warning},
        AnswerRow{"TooManyWithoutRetryAfter", [](auto& h) { h.Refuse(429); }, TDeleteOutcome::Failed,
                  "subidas.example:8080 recibió demasiadas solicitudes. Inténtalo de nuevo más tarde.",
                  TMsgIcon::Warning},
        AnswerRow{"ServerError", [](auto& h) { h.Refuse(500); }, TDeleteOutcome::Failed, kFailed, TMsgIcon::Error},
        AnswerRow{"Forbidden", [](auto& h) { h.Refuse(403); }, TDeleteOutcome::Failed, kFailed, TMsgIcon::Error},
        AnswerRow{"Unreachable", [](auto& h) { h.Fail(); }, TDeleteOutcome::Failed, kFailed, TMsgIcon::Error},
        AnswerRow{"NotOK", [](auto& h) { h.Reply("ERROR"); }, TDeleteOutcome::Failed, kFailed, TMsgIcon::Error},
        AnswerRow{"OKWithSomethingElse", [](auto& h) { h.Reply("OK http://s.example/x"); }, TDeleteOutcome::Failed,
                  kFailed, TMsgIcon::Error},
        AnswerRow{"EmptyBody", [](auto& h) { h.Reply(""); }, TDeleteOutcome::Failed, kFailed, TMsgIcon::Error},
        AnswerRow{"CancelledByTheUser", [](auto& h) { h.Cancelled(); }, TDeleteOutcome::Kept, "", TMsgIcon::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadDeletionTest, AsksWithNoAsTheAnswerToEnter) {
  messages_.answer = TMsgResult::No;
  EXPECT_EQ(deletion_.Delete(kFirst, progress_), TDeleteOutcome::Kept);

  EXPECT_EQ(journal_, Journal{"question"});
  const auto& question = messages_.boxes.at(0);
  EXPECT_EQ(question.caption, "Borrar de la web");
  EXPECT_EQ(question.icon, TMsgIcon::Question);
  EXPECT_EQ(question.buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_EQ(question.owner, &progress_);
  EXPECT_NE(question.text.find("¿Borrar esta captura de subidas.example:8080?"), std::string::npos);
  EXPECT_NE(question.text.find(kFirst.shareUrl), std::string::npos) << "the user sees which upload";
  EXPECT_EQ(Listed().size(), 2u);
}

// Nothing is asked and nothing is sent where the link cannot be used.
TEST_F(UploadDeletionTest, PostsOnlyToTheServiceInUse) {
  struct Row {
    const char* name;
    TUploadRecord record;
    TServiceSettings service;
    const char* told;
    TMsgIcon icon;
  };
  TUploadRecord noLink = kFirst;
  noLink.deleteUrl.clear();
  TUploadRecord elsewhere = Upload("http://evil.example:8080/v/", "ab12");
  const Row rows[] = {
      {"OlderService", noLink, test::ExampleService(kBase, kHost),
       "Esta subida no se puede borrar desde Velamira: el servicio web no dio un enlace para borrarla.",
       TMsgIcon::Information},
      {"AnotherHost", elsewhere, test::ExampleService(kBase, kHost),
       "Esta subida no es del servicio web elegido ahora (subidas.example:8080), así que no se borra desde aquí. "
       "Para borrarla, vuelve a elegir en las opciones el servicio al que la subiste.",
       TMsgIcon::Warning},
      {"ServiceChangedSince", kFirst, test::ExampleService("https://otro.example/", "otro.example"),
       "Esta subida no es del servicio web elegido ahora (otro.example), así que no se borra desde aquí. Para "
       "borrarla, vuelve a elegir en las opciones el servicio al que la subiste.",
       TMsgIcon::Warning},
      {"NoService", kFirst, test::ExampleService("", ""),
       "Para borrar esta subida, elige en las opciones el servicio web al que la subiste.", TMsgIcon::Warning},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    messages_.boxes.clear();
    journal_.clear();
    deletion_.SetSettings(row.service);
    EXPECT_EQ(deletion_.Delete(row.record, progress_), TDeleteOutcome::Failed);
    EXPECT_EQ(journal_, Journal{"box"});
    EXPECT_EQ(messages_.boxes.at(0).text, row.told);
    EXPECT_EQ(messages_.boxes.at(0).icon, row.icon);
  }
  EXPECT_TRUE(http_.posts.empty());
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(UploadDeletionTest, ADeleteThatCannotBeWrittenDownIsStillReportedDone) {
  TUploadHistory unreadable(dir_.Path());  // a folder where the file should be
  deletion_.SetHistory(&unreadable);
  http_.Reply("OK");
  EXPECT_EQ(deletion_.Delete(kFirst, progress_), TDeleteOutcome::Deleted);
  const std::string& told = messages_.boxes.at(1).text;
  EXPECT_EQ(told.rfind("La captura se borró de subidas.example:8080.\n\nNo se pudo quitar de «Mis subidas»: ", 0),
            0u)
      << told;

  // Without a history, only the deletion is told.
  deletion_.SetHistory(nullptr);
  http_.Reply("OK");
  deletion_.Delete(kSecond, progress_);
  EXPECT_EQ(messages_.boxes.at(3).text, "La captura se borró de subidas.example:8080.");
}

TEST(WaitText, ReadsSecondsAndNothingElse) {
  const std::pair<const char*, const char*> rows[] = {
      {"0", "unos segundos"}, {"1", "1 segundo"},     {"59", "59 segundos"}, {"60", "1 minuto"},
      {"61", "2 minutos"},    {"3599", "60 minutos"}, {"3600", "1 hora"},    {"7201", "3 horas"},
      {"86400", "24 horas"},  {"86401", ""},          {"999999999", ""},     {"-5", ""},
      {"1.5", ""},            {"", ""},               {"  ", ""},            {"Wed, 21 Oct 2015 07:28:00 GMT", ""},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(WaitText(value), text) << "'" << value << "'";
}

// The request as it reaches the service, and the service's refusal read
// from the wire.
TEST(UploadDeletionOverHttp, PostsAnEmptyBodyAndReadsRetryAfter) {
  using testsupport::PeerAction;
  testsupport::RawHttpPeer peer({PeerAction::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"),
                                 PeerAction::Reply("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\n"
                                                   "Content-Length: 17\r\n\r\ntoo many requests")});
  TCurlHttpClient http;
  Journal journal;
  JournalMessages messages(journal);
  JournalProgress progress(journal);
  const std::string base = peer.Url("/");
  TUploadDeletion deletion(test::ExampleService(base, "subidas.example"), http, messages);

  EXPECT_EQ(deletion.Delete(Upload(base, "ab12"), progress), TDeleteOutcome::Deleted);
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  EXPECT_EQ(peer.Request(0).bytes, "POST /shots/ab12/delete/" + kToken +
                                       " HTTP/1.0\r\n"
                                       "Host: " +
                                       host +
                                       "\r\n"
                                       "Content-Length: 0\r\n"
                                       "Accept: text/plain, */*\r\n"
                                       "User-Agent: " +
                                       kUserAgent + "\r\n\r\n");

  EXPECT_EQ(deletion.Delete(Upload(base, "cd34"), progress), TDeleteOutcome::Failed);
  EXPECT_EQ(messages.boxes.back().text,
            "subidas.example recibió demasiadas solicitudes. Inténtalo de nuevo en 2 minutos.");
  EXPECT_EQ(peer.Connections(), 2);
}

}  // namespace
}  // namespace velamira::web
