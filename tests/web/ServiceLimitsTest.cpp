// The reference service against clients that do not play fair: oversized or
// ambiguous requests, slow drips, floods from one address, and clients that
// vanish. Each must leave the service answering everyone else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "TestSupport.h"

namespace velamira {
namespace {

namespace fs = std::filesystem;
using namespace servicetest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;

// Generous bounds on waits for the service's own deadlines (10 s for a head,
// 10 s windows for a body); they only keep a broken service from hanging
// the test.
constexpr auto kReplyLimit = 5s;
// Longer than two 10 s windows in a row, so a body judged only at the end of a window can still be
// dropped before the test gives up.
constexpr auto kDeadlineLimit = 25s;

// Each test starts its own service processes on one data folder that lasts as long as the fixture.
// File counts are therefore totals for the test, not for one process.
class ServiceLimits : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which tests read back through PublicUrl. The check is
  // an EXPECT because ASSERT macros need a function that returns void, so a service that failed to
  // start is still handed back.
  std::unique_ptr<TServiceProcess> Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--port", "0", "--data", data_.Path()});
    auto service = std::make_unique<TServiceProcess>(args);
    EXPECT_TRUE(service->Listening()) << service->Log();
    return service;
  }

  // Files in the data folder, temporary ones included; the delete tokens
  // beside the images only when asked for.
  std::vector<std::string> Stored(bool tokens = false) const {
    // Temporary files count, so a test can see a half-written upload or one left behind by a
    // refusal. Tokens are left out by default so that one stored image is one name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_.Path())) {
      if (tokens || !IsTokenFile(entry.path().filename())) names.push_back(entry.path().filename());
    }
    return names;
  }

  // Waits until the data folder holds nothing at all, for work the service
  // finishes after the client has gone.
  bool BecomesEmpty(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Stored(true).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return Stored(true).empty();
  }

  // Builds the raw bytes, for tests that send only a part of them. Content-Length counts the whole
  // body, so a request cut short leaves the service waiting for the rest.
  static std::string UploadRequest(const std::string& body, const std::vector<std::string>& extraHeaders = {}) {
    std::string head = "POST /shots/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                       std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& header : extraHeaders) head += header + "\r\n";
    return head + "\r\n" + body;
  }

  static TReply Upload(const TServiceProcess& service, const std::string& from,
                       const std::vector<std::string>& headers = {},
                       const std::string& filename = "/home/ana/captura.jpg") {
    std::vector<std::string> all = {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary};
    all.insert(all.end(), headers.begin(), headers.end());
    return Send({"POST", service.PublicUrl() + "shots/", all, MultipartBody(ShotParts(TinyJpeg(), filename))}, from);
  }

  TempDir data_;
};

// ---------------------------------------------------------------------------
// Bounded requests.

TEST_F(ServiceLimits, RefusesOversizedHeadsWith431AndKeepsItsMemory) {
  auto service = Start();
  const int port = PortOf(service->PublicUrl());
  const auto headWith = [](const std::string& lines) { return "GET / HTTP/1.1\r\nHost: x\r\n" + lines + "\r\n"; };
  std::string manyLines;
  for (int i = 0; i < 101; ++i) manyLines += "X-" + std::to_string(i) + ": a\r\n";
  std::string enoughLines;
  // With Host and Connection these 97 make 99 header lines, while the 101 above make 102 with
  // Host. The two rows lie on either side of the limit without pinning its exact value.
  for (int i = 0; i < 97; ++i) enoughLines += "X-" + std::to_string(i) + ": a\r\n";
  struct Row {
    const char* label;
    std::string request;
    std::vector<int> statuses;
  };
  // The accepted rows ask for Connection: close so that reading ends early. The refused ones do
  // not, so there the close has to come from the service itself.
  const std::vector<Row> rows = {
      {"9 KB header", headWith("X-A: " + std::string(9000, 'a') + "\r\n"), {431}},
      {"101 lines", headWith(manyLines), {431}},
      {"7 KB header", headWith("X-A: " + std::string(7000, 'a') + "\r\nConnection: close\r\n"), {200}},
      {"99 lines", headWith(enoughLines + "Connection: close\r\n"), {200}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TRawConnection client(port);
    ASSERT_TRUE(client.Write(row.request));
    EXPECT_EQ(StatusCodes(client.ReadUntilClosed(kReplyLimit)), row.statuses);
    EXPECT_TRUE(client.Closed());
  }

  // Four clients at once each sending 64 MB of header lines: the service
  // must stop reading each early instead of holding it all.
  const long before = ResidentKiB(service->Pid());
  std::vector<std::thread> floods;
  std::atomic<int> closedEarly{0};
  for (int i = 0; i < 4; ++i) {
    floods.emplace_back([&] {
      TRawConnection client(port);
      // The chunk has no line break, so the 64 of them run on as a single header line of over 64
      // MiB that is not finished.
      const std::string chunk = "X-A: " + std::string(1 << 20, 'a');
      bool writing = client.Write("GET / HTTP/1.1\r\nHost: x\r\n");
      for (int mb = 0; mb < 64 && writing; ++mb) writing = client.Write(chunk);
      client.ReadUntilClosed(kReplyLimit);
      // Hanging up shows either as a failed write or, if the system still took the bytes, as a
      // close seen while reading.
      if (!writing || client.Closed()) ++closedEarly;
    });
  }
  for (std::thread& flood : floods) flood.join();
  EXPECT_EQ(closedEarly, 4);
  const long after = ResidentKiB(service->Pid());
  // The four clients offer 256 MiB between them. Holding even one client's 64 MiB would go over
  // this allowance of 32 MiB, which leaves room for ordinary growth.
  EXPECT_LT(after - before, 32 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
  EXPECT_EQ(Get(service->PublicUrl()).status, 200);
}

TEST_F(ServiceLimits, RefusesAmbiguousFramingAndLyingLengthsAtOnce) {
  auto service = Start({"--max-upload", "100000"});
  const int port = PortOf(service->PublicUrl());
  const std::string multipart = std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n";
  struct Row {
    const char* label;
    std::string request;
    int status;
  };
  // In the first row the body could end after abc or after abcd, and a proxy in front might choose
  // differently from the service, so neither length can be believed. The last two rows send 1 KB
  // of a huge declared length and then stop: an answer within the reply limit shows that the
  // length alone was judged.
  const std::vector<Row> rows = {
      {"two different lengths", "POST /version.php HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       400},
      {"length and chunked",
       "POST /version.php HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"a coding other than chunked", "POST /version.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
       400},
      {"chunked after another coding",
       "POST /version.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      // The landed server waited for the missing bytes until its time-out.
      {"an upload length far over the cap",
       "POST /shots/ HTTP/1.1\r\nHost: x\r\n" + multipart + "Content-Length: 99999999999\r\n\r\n" +
           std::string(1024, 'x'),
       413},
      {"an update check length far over any version",
       "POST /version.php HTTP/1.1\r\nHost: x\r\n" + multipart + "Content-Length: 99999999\r\n\r\n" +
           std::string(1024, 'x'),
       413},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TRawConnection client(port);
    // The result is not checked, as the service may answer and close while the request is still
    // being written.
    client.Write(row.request);
    // Exactly one status: bytes left over after the refused request must not be read as a second
    // one.
    EXPECT_THAT(StatusCodes(client.ReadUntilClosed(kReplyLimit)), ElementsAre(row.status));
    EXPECT_TRUE(client.Closed()) << "the connection is not reused after such a request";
  }
  EXPECT_TRUE(Stored().empty());

  // A chunked upload is fine on its own.
  const std::string body = MultipartBody(ShotParts(TinyGif()));
  const std::string half = body.substr(0, body.size() / 2);
  const std::string rest = body.substr(half.size());
  // Chunk sizes are written in hexadecimal: 300 bytes are announced as 12c.
  const auto hex = [](std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  TRawConnection chunked(port);
  chunked.Write("POST /shots/ HTTP/1.1\r\nHost: x\r\n" + multipart + "Transfer-Encoding: chunked\r\n\r\n" +
                hex(half.size()) + "\r\n" + half + "\r\n" + hex(rest.size()) + "\r\n" + rest +
                "\r\n0\r\n\r\n");
  // Nothing here asks for Connection: close. Ending the client's side instead lets the service
  // close after its reply, so the read need not run to its limit.
  chunked.CloseWriting();
  const std::string reply = chunked.ReadUntilClosed(kReplyLimit);
  EXPECT_THAT(StatusCodes(reply), ElementsAre(200)) << reply;
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(ServiceLimits, AnswersPipelinedRequestsInOrderAndIgnoresRanges) {
  auto service = Start();
  const TReply stored = Upload(*service, "");
  ASSERT_EQ(stored.status, 200) << stored.error << stored.body;
  // Three characters come before the share link in the reply; the link with .jpg added is the
  // image itself.
  const std::string image = stored.body.substr(3) + ".jpg";

  TRawConnection client(PortOf(service->PublicUrl()));
  // All four go out in one write and only the last asks for a close, so the 404 and the 400 must
  // leave the connection open. The differing codes show that replies keep the order of the
  // requests.
  client.Write(
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nada HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /version.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(StatusCodes(client.ReadUntilClosed(kReplyLimit)), ElementsAre(200, 404, 400, 200));

  // The whole image, never a broken partial answer.
  for (const char* range : {"Range: bytes=9999999-", "Range: bytes=0-1", "Range: bytes=0-1,3-4"}) {
    SCOPED_TRACE(range);
    const TReply reply = Send({"GET", image, {range}, std::nullopt});
    // A start past the end of the file also gets 200, where a server that honours ranges would
    // answer 416.
    EXPECT_EQ(reply.status, 200) << reply.error;
    EXPECT_TRUE(reply.body == TinyJpeg());
  }
}

TEST_F(ServiceLimits, DropsSlowHeadsAndSlowBodiesWhileServingOthers) {
  auto service = Start({"--max-upload", "1000000"});
  const int port = PortOf(service->PublicUrl());
  // Dripping one byte a second from another address: each drip would reset
  // a time-out that counts per gap.
  std::vector<std::unique_ptr<TRawConnection>> drips;
  // Linux treats the whole 127 block as loopback, so one machine can play several clients. The
  // forty heads stop in the middle of a header, which each later byte only makes longer.
  for (int i = 0; i < 40; ++i) {
    drips.push_back(std::make_unique<TRawConnection>(port, "127.0.0.2"));
    ASSERT_TRUE(drips.back()->Connected());
    drips.back()->Write("GET / HTTP/1.1\r\nHost: x\r\nX-Drip: ");
  }
  auto slowBody = std::make_unique<TRawConnection>(port, "127.0.0.3");
  // A JPEG signature and a size below --max-upload: only the speed of this body can get it
  // dropped.
  const std::string body = MultipartBody(ShotParts("\xFF\xD8\xFF" + std::string(500000, 'x')));
  // The request's length less the body's is the head, so this sends the whole head and 2000 bytes
  // of body. Nothing more follows, though Content-Length promised half a megabyte.
  slowBody->Write(UploadRequest(body).substr(0, UploadRequest(body).size() - body.size()) + body.substr(0, 2000));

  const auto started = std::chrono::steady_clock::now();
  bool othersServed = false;
  while (std::chrono::steady_clock::now() - started < kDeadlineLimit) {
    int open = 0;
    for (auto& drip : drips) {
      drip->ReadUntilClosed(0ms);
      if (!drip->Closed()) {
        drip->Write("a");
        ++open;
      }
    }
    slowBody->ReadUntilClosed(0ms);
    if (!othersServed) {
      const TReply reply = Upload(*service, "");
      EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
      othersServed = true;
    }
    if (open == 0 && slowBody->Closed()) break;
    std::this_thread::sleep_for(1s);
  }
  for (auto& drip : drips) EXPECT_TRUE(drip->Closed());
  EXPECT_TRUE(slowBody->Closed()) << service->Log();
  // The one file left is the ordinary upload made inside the loop.
  EXPECT_EQ(Stored().size(), 1u) << "the slow upload's temporary file is gone";
  EXPECT_THAT(LogContaining(*service, "127.0.0.2 dropped: request head not complete in time"),
              HasSubstr("127.0.0.2 dropped: request head not complete in time"));
  EXPECT_THAT(LogContaining(*service, "127.0.0.3 dropped: request body too slow"),
              HasSubstr("127.0.0.3 dropped: request body too slow"));
}

TEST_F(ServiceLimits, LimitsConnectionsPerClientAddress) {
  auto service = Start({"--max-connections-per-address", "3"});
  const int port = PortOf(service->PublicUrl());
  std::vector<std::unique_ptr<TRawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TRawConnection>(port, "127.0.0.2"));
    // Answered, so surely counted; kept open afterwards.
    held.back()->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_THAT(held.back()->ReadSome(kReplyLimit), HasSubstr("HTTP/1.1 200"));
  }
  TRawConnection fourth(port, "127.0.0.2");
  fourth.Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fourth.ReadUntilClosed(kReplyLimit), "");
  EXPECT_TRUE(fourth.Closed());
  EXPECT_EQ(Send({"GET", service->PublicUrl(), {}, std::nullopt}, "127.0.0.3").status, 200);

  // A place is free again once one of them closes.
  held.pop_back();
  // The service notices the close in its own time, so the request is repeated until it gets
  // through or the limit is reached.
  const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
  long status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = Send({"GET", service->PublicUrl(), {}, std::nullopt}, "127.0.0.2").status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(ServiceLimits, ListensWithARoomyBacklog) {
  auto service = Start();
  // For a listening socket, ss gives the backlog as its send queue.
  const testsupport::ProcessResult ss = testsupport::RunProcess(
      {"/usr/bin/ss", "-Hltn", "sport = :" + std::to_string(PortOf(service->PublicUrl()))});
  ASSERT_EQ(ss.exitStatus, 0) << ss.err;
  // With -H there is no title row, so the first three words are the state and the two queue sizes.
  // Linux caps a backlog at a system setting, so this is the value in force.
  std::istringstream line(ss.out);
  std::string state;
  long received = 0;
  long backlog = 0;
  line >> state >> received >> backlog;
  EXPECT_EQ(state, "LISTEN") << ss.out;
  EXPECT_GE(backlog, 128) << ss.out;
}

TEST_F(ServiceLimits, AnswersAClientThatHalfClosesAndKeepsNoUploadWhoseClientVanished) {
  auto service = Start();
  const int port = PortOf(service->PublicUrl());
  {
    TRawConnection client(port);
    client.Write(UploadRequest(MultipartBody(ShotParts(TinyJpeg()))));
    client.CloseWriting();
    EXPECT_THAT(StatusCodes(client.ReadUntilClosed(kReplyLimit)), ElementsAre(200));
    ASSERT_EQ(Stored().size(), 1u);
    // Image and token both go, so that the wait below starts from an empty folder.
    for (const std::string& name : Stored(true)) fs::remove(data_.Path() + "/" + name);
  }
  for (int i = 0; i < 5; ++i) {
    TRawConnection client(port);
    client.Write(UploadRequest(MultipartBody(ShotParts(TinyJpeg()))));
    // The whole request is written before the reset, so the service may be anywhere from reading
    // it to replying, and five rounds can catch it at different points. An image already stored
    // has to be taken back along with its token.
    client.Reset();
  }
  EXPECT_TRUE(BecomesEmpty(10s)) << ::testing::PrintToString(Stored());
  EXPECT_EQ(Upload(*service, "").status, 200);
}

TEST_F(ServiceLimits, StopsPromptlyOnSigtermRemovingUnfinishedUploads) {
  auto service = Start();
  const int port = PortOf(service->PublicUrl());
  std::vector<std::unique_ptr<TRawConnection>> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<TRawConnection>(port));
    slow.back()->Write("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  const std::string body = MultipartBody(ShotParts("\xFF\xD8\xFF" + std::string(100000, 'x')));
  TRawConnection upload(port);
  // Half of the body is held back, so the upload cannot complete.
  upload.Write(UploadRequest(body).substr(0, UploadRequest(body).size() - body.size() / 2));
  const auto waitFrom = std::chrono::steady_clock::now();
  // Before the temporary file exists there is nothing to clean up, and the last check of this test
  // would pass by itself.
  while (Stored().empty() && std::chrono::steady_clock::now() - waitFrom < kReplyLimit) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(Stored().size(), 1u) << "the upload is under way";

  const auto stopping = std::chrono::steady_clock::now();
  const int status = service->Stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - stopping;
  EXPECT_TRUE(ExitedWith(status, 0)) << service->Log();
  // Well under the 10 s deadlines, so the service cannot have waited for its slow clients to run
  // out of time.
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(Stored().empty());
}

// ---------------------------------------------------------------------------
// Operator limits.

TEST_F(ServiceLimits, LimitsUploadsPerClientAddressPerMinute) {
  auto service = Start({"--rate-limit", "2"});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Upload(*service, "127.0.0.2").status, 200);
  const TReply refused = Upload(*service, "127.0.0.2");
  EXPECT_EQ(refused.status, 429) << refused.body;
  // atoi gives 0 for a missing or unreadable header, which the lower bound then catches. The upper
  // bound follows from the budget being per minute.
  const int retry = std::atoi(refused.retryAfter.c_str());
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 60);
  EXPECT_EQ(Stored().size(), 2u);

  EXPECT_EQ(Upload(*service, "127.0.0.3").status, 200) << "another client has its own budget";
  const TReply check = PostMultipart(service->PublicUrl() + "version.php",
                                     {{"lang", "es", std::nullopt, ""}, {"version", "200", std::nullopt, ""}});
  EXPECT_EQ(check.status, 200) << "only uploads count";

  // A second process on the same data folder, which is why the files are counted before it starts.
  // Zero turns the limit off: five uploads pass where the other service stopped at two.
  auto unlimited = Start({"--rate-limit", "0"});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Upload(*unlimited, "127.0.0.2").status, 200);
}

TEST_F(ServiceLimits, TakesTheClientAddressFromTrustedProxiesOnly) {
  // With a budget of one, the second upload tells whose budget is charged. Two addresses named by
  // the proxy both get through; were the proxy's own address charged, the second would already get
  // 429.
  auto service = Start({"--rate-limit", "1", "--trusted-proxy", "127.0.0.4"});
  EXPECT_EQ(Upload(*service, "127.0.0.4", {"X-Real-IP: 10.0.0.1"}).status, 200);
  EXPECT_EQ(Upload(*service, "127.0.0.4", {"X-Real-IP: 10.0.0.2"}).status, 200);
  EXPECT_EQ(Upload(*service, "127.0.0.4", {"X-Real-IP: 10.0.0.1"}).status, 429);

  // From anyone else the header is only a claim.
  EXPECT_EQ(Upload(*service, "127.0.0.5", {"X-Real-IP: 10.0.0.3"}).status, 200);
  // A new address in the header buys no new budget: the upload is charged to the connection's own
  // address, which has used its one.
  EXPECT_EQ(Upload(*service, "127.0.0.5", {"X-Real-IP: 10.0.0.9"}).status, 429);

  const std::string log = LogContaining(*service, " 127.0.0.5 POST /shots/ 429 ");
  EXPECT_THAT(log, HasSubstr(" 10.0.0.1 POST /shots/ 200 stored "));
  EXPECT_THAT(log, HasSubstr(" 10.0.0.1 POST /shots/ 429 "));
  EXPECT_THAT(log, HasSubstr(" 127.0.0.5 POST /shots/ 429 "));
  EXPECT_THAT(log, Not(HasSubstr("10.0.0.9")));
}

TEST_F(ServiceLimits, RefusesUploadsBelowTheFreeSpaceFloor) {
  // The largest signed 64-bit number: no disk has that much free, so the refusal does not depend
  // on the machine. It also leaves no room to add an upload's size without overflow.
  auto service = Start({"--min-free-space", "9223372036854775807"});
  const TReply reply = Upload(*service, "");
  EXPECT_EQ(reply.status, 507) << reply.error << reply.body;
  EXPECT_TRUE(Stored().empty());
  const TReply check = PostMultipart(service->PublicUrl() + "version.php",
                                     {{"lang", "es", std::nullopt, ""}, {"version", "200", std::nullopt, ""}});
  EXPECT_EQ(check.status, 200);
}

TEST_F(ServiceLimits, LogsTheClientAndTheOutcomeButNeverTheLocalFileName) {
  auto service = Start();
  const TReply stored = Upload(*service, "127.0.0.2", {}, "/home/ana/secreto/captura.jpg");
  ASSERT_EQ(stored.status, 200);
  const std::string id = stored.body.substr(stored.body.rfind('/') + 1);
  const TReply refused = Send({"POST",
                               service->PublicUrl() + "shots/",
                               {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary},
                               MultipartBody(ShotParts("no es una imagen", "/home/ana/secreto/notas.txt"))},
                              "127.0.0.2");
  ASSERT_EQ(refused.status, 415);
  // Each line is written once its reply has gone out, by whichever thread
  // served it: the two may come in either order.
  LogContaining(*service, "127.0.0.2 POST /shots/ 200 stored ");
  const std::string log = LogContaining(*service, "127.0.0.2 POST /shots/ 415 refused: ");
  EXPECT_THAT(log, HasSubstr("127.0.0.2 POST /shots/ 200 stored " + id + ".jpg"));
  EXPECT_THAT(log, HasSubstr("127.0.0.2 POST /shots/ 415 refused: "));
  // Both uploads came from a folder of this name, so one search covers the stored and the refused
  // line.
  EXPECT_THAT(log, Not(HasSubstr("secreto")));
}

}  // namespace
}  // namespace velamira
