// The two requests byte for byte as the service receives them, sent by the
// program's own HTTP client to a raw peer on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ExpectedBodies.h"
#include "RawHttpPeer.h"
#include "TestSupport.h"
#include "platform/CurlHttpClient.h"
#include "web/WebService.h"

namespace velamira::web {
namespace {

using testsupport::PeerAction;
using testsupport::RawHttpPeer;

// Posts both kinds of body through TCurlHttpClient to a RawHttpPeer that records what arrives,
// then checks the record against text assembled here. The peer is started first, since it must be
// listening before the post and two of the tests take baseUrl from it. A body is then built for
// the fixed time kAt, PostToService sends it, and the request is read back. Two tests compare the
// whole request through Expected; the port 80 test looks for the fragments around the Host and
// Referer lines.
const char kUserAgentLine[] =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/31.0.1650.63 "
    "Safari/537.36\r\n";

// Fixed so that the boundary is repeatable: month 03, day 05, year 14, time 14 07 09 and 45 padded
// to 045 give 030514140709045.
const TBoundaryTime kAt{2014, 3, 5, 14, 7, 9, 45};

// The comparison covers header order and spacing too. Content-Length is computed from the expected
// body, and kUserAgentLine brings its own line end, so the "\r\n" after it is the blank line that
// closes the headers.
std::string Expected(const std::string& path, const std::string& host, const std::string& referer,
                     const std::string& body) {
  return "POST " + path +
         " HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: multipart/form-data; boundary=--------030514140709045\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Host: " +
         host +
         "\r\n"
         "Accept: text/html, */*\r\n"
         "Referer: " +
         referer + "\r\n" + kUserAgentLine + "\r\n" + body;
}

TEST(RequestBytes, TheUploadIsExactlyWhatTheServiceExpects) {
  testsupport::TempDir dir;
  const std::string file = dir.File("5-3-2014 14.7.9 1.gif");
  // The file's bytes hold the boundary and a delimiter line of their own.
  const char raw[] = "GIF89a\r\n----------030514140709045\r\n\0\xFF";
  // The explicit length keeps the embedded NUL and the 0xFF after it; a plain C string would stop
  // at the NUL. Subtracting 1 drops only the literal's terminator.
  const std::string bytes(raw, sizeof raw - 1);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // MakeShotBody is given the path.
  std::ofstream(file, std::ios::binary) << bytes;

  RawHttpPeer peer(PeerAction::Reply("HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\nOK http://s.example/shots/1"));
  TServiceSettings service;
  service.baseUrl = peer.Url("/");
  TCurlHttpClient http;
  auto body = MakeShotBody(file, kAt);
  EXPECT_EQ(PostToService(http, service, "shots/", *body, 5000), "OK http://s.example/shots/1");

  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  const std::string expectedBody = expected::ShotBody(file, bytes);
  const auto request = peer.Request();
  EXPECT_TRUE(request.complete);
  EXPECT_EQ(request.bytes, Expected("/shots/", host, service.baseUrl, expectedBody));
}

TEST(RequestBytes, TheUpdateCheckIsExactlyWhatTheServiceExpects) {
  // No Content-Length here: the reply ends when the connection closes, and the trailing space of
  // "OK " must survive.
  RawHttpPeer peer(PeerAction::Reply("HTTP/1.0 200 OK\r\n\r\nOK "));
  TServiceSettings service;
  service.baseUrl = peer.Url("/velamira/");
  TCurlHttpClient http;
  auto body = MakeVersionBody(kAt);
  EXPECT_EQ(PostToService(http, service, "version.php", *body, 5000), "OK ");

  const std::string expectedBody = expected::kVersionBody;
  EXPECT_EQ(peer.Request().bytes, Expected("/velamira/version.php", "127.0.0.1:" + std::to_string(peer.Port()),
                                           service.baseUrl, expectedBody));
}

TEST(RequestBytes, OnPort80TheHostLineHasNoPort) {
  std::unique_ptr<RawHttpPeer> peer;
  try {
    // Two replies, one for each base address in the loop below.
    peer = std::make_unique<RawHttpPeer>(std::vector<PeerAction>{PeerAction::Reply("HTTP/1.0 200 OK\r\n\r\nOK "),
                                                                 PeerAction::Reply("HTTP/1.0 200 OK\r\n\r\nOK ")},
                                         80);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "port 80 of 127.0.0.1 cannot be bound here: " << e.what();
  }
  TCurlHttpClient http;
  int index = 0;
  // Both spellings must give the same Host line, while the Referer repeats the base as written,
  // with ":80" in the second round.
  for (const char* base : {"http://127.0.0.1/", "http://127.0.0.1:80/"}) {
    SCOPED_TRACE(base);
    TServiceSettings service;
    service.baseUrl = base;
    auto body = MakeVersionBody(kAt);
    EXPECT_EQ(PostToService(http, service, "version.php", *body, 5000), "OK ");
    const std::string request = peer->Request(index++).bytes;
    // Searching across the line ends also pins Host between Content-Length and Accept.
    EXPECT_NE(request.find("Content-Length: " + std::to_string(body->Size()) + "\r\nHost: 127.0.0.1\r\nAccept: "),
              std::string::npos)
        << request;
    EXPECT_NE(request.find(std::string("\r\nReferer: ") + base + "\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace velamira::web
