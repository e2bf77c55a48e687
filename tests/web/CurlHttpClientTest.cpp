// The libcurl client against a raw loopback peer: the request bytes as they
// reach the wire, the replies it accepts and refuses, and every way a
// request can break off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "RawHttpPeer.h"
#include "platform/CurlHttpClient.h"

namespace velamira {
namespace {

using ::testing::HasSubstr;
using testsupport::PeerAction;
using testsupport::RawHttpPeer;
using testsupport::RecordedRequest;
using testsupport::RefusingPort;

// The announced length matches the two body bytes, so a test that uses this reply can fail only
// through what happened on the request side.
const std::string kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

// Serves a buffer in pieces of at most `piece` bytes whatever room it is
// offered, and remembers the largest room. With `stopAt` it stops there:
// by throwing as a failing file would, or by running out early. With
// ClaimSize it announces another size than the bytes it holds.
class ChunkedBody final : public IRequestBody {
 public:
  // Takes effect only when a stop offset lies within the bytes held.
  enum class Stop { kThrow, kRunOut };

  // Serves everything: stopAt_ keeps its huge default, so Read runs to the end of the bytes and
  // then returns 0.
  ChunkedBody(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  ChunkedBody(std::string bytes, std::size_t piece, std::size_t stopAt, Stop stop)
      : bytes_(std::move(bytes)), piece_(piece), stopAt_(stopAt), stop_(stop) {}

  // Changes only what Size() reports; Read still serves all the bytes held. PostWithBody copies
  // Size() into the header, so call this before building the post.
  void ClaimSize(std::uint64_t size) { claimedSize_ = size; }
  std::uint64_t Size() const override { return claimedSize_.value_or(bytes_.size()); }
  std::size_t Read(char* buffer, std::size_t capacity) override {
    // Noted before any clamping, so it records the room the client offered rather than the bytes
    // it was given.
    largestCapacity_ = std::max(largestCapacity_, capacity);
    const std::size_t end = std::min(bytes_.size(), stopAt_);
    // The failure comes on the call after the last good byte, not in the middle of a piece. With
    // 4096-byte pieces, a stop at 300000 and room enough each time, 73 reads reach 299008, the
    // next returns 992, and the one after throws "disk gone at 300000".
    if (offset_ == stopAt_ && stop_ == Stop::kThrow) throw EReadError("disk gone at " + std::to_string(offset_));
    // Since offset_ never passes end, the subtraction cannot wrap; at the end it yields 0, which
    // tells the client that the body is over.
    const std::size_t count = std::min({capacity, piece_, end - offset_});
    // string::copy adds no terminator and does not stop at a NUL, so binary bodies pass through
    // unchanged.
    bytes_.copy(buffer, count, offset_);
    offset_ += count;
    return count;
  }

  std::size_t LargestCapacity() const { return largestCapacity_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::optional<std::uint64_t> claimedSize_;
  // Larger than any body, so by default end is the full size and offset_ never equals the stop,
  // which keeps the throw out of reach.
  std::size_t stopAt_ = std::numeric_limits<std::size_t>::max();
  Stop stop_ = Stop::kRunOut;
  std::size_t offset_ = 0;
  std::size_t largestCapacity_ = 0;
};

// A xorshift generator with a fixed seed: each run gets the same bytes, and a shorter result is a
// prefix of a longer one. The seed must not be zero, as the shifts and XORs would then give zeros
// for ever. Only the low byte of each state is kept.
std::string PseudoRandomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// Content-Length is the sole header, so tests can spell out the whole expected request. The post
// keeps a pointer to the body, which must therefore outlive it.
THttpPost PostWithBody(const std::string& url, IRequestBody& body, int readTimeoutMs = 30000) {
  THttpPost post;
  post.url = url;
  post.headers = {{"Content-Length", std::to_string(body.Size())}};
  post.body = &body;
  post.readTimeoutMs = readTimeoutMs;
  return post;
}

TEST(CurlHttpClient, SendsTheCallersHeadersInOrderAndNothingElse) {
  RawHttpPeer peer(PeerAction::Reply(kOkReply));
  // Bytes a line-based writer could mangle or a C string would cut short.
  const std::string body =
      std::string("--b\r\nHost: evil.example\r\n\r\nnul:") + std::string("\0\x01\xff", 3) + "\r\n\n\r-end";
  // Five bytes a read makes the client join many small pieces; the first holds just "--b" and its
  // line break.
  ChunkedBody source(body, 5);
  const std::string agent = "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko)";
  THttpPost post;
  post.url = peer.Url("/shots/");
  post.headers = {
      {"Connection", "keep-alive"},
      {"Content-Type", "multipart/form-data; boundary=b"},
      {"Content-Length", std::to_string(body.size())},
      {"Host", "shots.example:8080"},
      {"Accept", "text/html, */*"},
      {"Referer", "http://shots.example:8080/"},
      {"User-Agent", agent},
      {"X-Empty", ""},
  };
  post.body = &source;

  EXPECT_EQ(TCurlHttpClient().Post(post), "OK");

  // The whole request is compared, so a header libcurl adds by itself, such as Expect, or a second
  // Host or Accept would show up here. The Host line is the caller's and differs from the address
  // connected to, and the header without a value still goes out, as a bare "X-Empty:".
  const std::string expected =
      "POST /shots/ HTTP/1.0\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "Host: shots.example:8080\r\n"
      "Accept: text/html, */*\r\n"
      "Referer: http://shots.example:8080/\r\n"
      "User-Agent: " +
      agent +
      "\r\n"
      "X-Empty:\r\n"
      "\r\n" +
      body;
  const RecordedRequest request = peer.Request();
  EXPECT_TRUE(request.complete);
  EXPECT_EQ(request.bytes, expected);
}

// Sets environment variables for the life of the object and puts the old
// values back afterwards.
class EnvironmentOverride {
 public:
  void Set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // An unset variable is saved as nullopt, apart from one set to an empty string, so that the
    // destructor can unset it again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }
  ~EnvironmentOverride() {
    // Newest first, so a name set twice ends with its oldest saved value. In forward order the
    // value from the first Set would be left behind.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(CurlHttpClient, GoesDirectWhateverProxyTheEnvironmentNames) {
  // Declared before the override, so the variables are restored before this object goes away. A
  // client that honoured them would be refused here and the post would fail.
  RefusingPort deadProxy;
  EnvironmentOverride environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    environment.Set(name, deadProxy.Url());
  // An inherited exemption for loopback addresses would let the test pass even if the client did
  // use proxies.
  for (const char* name : {"no_proxy", "NO_PROXY"}) environment.Set(name, std::nullopt);
  RawHttpPeer peer(PeerAction::Reply(kOkReply));
  ChunkedBody source("x", 1);

  EXPECT_EQ(TCurlHttpClient().Post(PostWithBody(peer.Url("/shots/"), source)), "OK");
  // The request line carries only the path; a request meant for a proxy would name the full URL.
  EXPECT_EQ(peer.Request().bytes, "POST /shots/ HTTP/1.0\r\nContent-Length: 1\r\n\r\nx");
}

TEST(CurlHttpClient, StreamsALargeBodyIntactInBoundedReads) {
  RawHttpPeer peer(PeerAction::Reply(kOkReply));
  // 6291473 bytes, about three times the largest read allowed below; the odd 17 keeps the size
  // from being a round multiple of a buffer.
  const std::string body = PseudoRandomBytes(6 * 1024 * 1024 + 17);
  ChunkedBody source(body, 1000 * 1000);

  EXPECT_EQ(TCurlHttpClient().Post(PostWithBody(peer.Url("/shots/"), source)), "OK");

  const std::string head = "POST /shots/ HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const RecordedRequest request = peer.Request();
  ASSERT_TRUE(request.complete);
  // Stops the test on a short request, since compare throws when its start offset lies beyond the
  // end of the string.
  ASSERT_EQ(request.bytes.size(), head.size() + body.size());
  EXPECT_EQ(request.bytes.substr(0, head.size()), head);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(request.bytes.compare(head.size(), std::string::npos, body) == 0) << "body bytes differ";
  // Checks the room offered, not the bytes returned: the source's own limit of 1000000 bytes a
  // piece would otherwise hide a client that asks for everything at once.
  EXPECT_LE(source.LargestCapacity(), 2u * 1024 * 1024) << "the body was read in one piece";
}

struct ReplyCase {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  std::string reply;
  bool accepted;
  std::string body;     // the result when accepted
  std::string mention;  // in the error's message when refused
};
// GoogleTest finds this overload by argument lookup; without it a failure would dump the raw bytes
// of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

std::string WithLength(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The explicit 14 is needed because the literal holds a NUL after its third character, where a
// plain conversion would stop. The blank line inside must not be taken for the end of a head.
const std::string kBinaryBody = std::string("OK|\0\x7f\x80\xff\r\n\r\nend", 14);
// This body and the next straddle the limit: exactly the maximum is accepted, one byte more is
// refused.
const std::string kOneMiB = PseudoRandomBytes(IHttpClient::kMaxReplyBytes);
const std::string kOverOneMiB = PseudoRandomBytes(IHttpClient::kMaxReplyBytes + 1);

class CurlHttpClientReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CurlHttpClientReply, AcceptsOnly2xxWithinTheSizeLimit) {
  const ReplyCase& c = GetParam();
  RawHttpPeer peer(PeerAction::Reply(c.reply));
  ChunkedBody source("lang=es", 64);
  const THttpPost post = PostWithBody(peer.Url("/shots/"), source);

  if (c.accepted) {
    const std::string reply = TCurlHttpClient().Post(post);
    EXPECT_EQ(reply.size(), c.body.size());
    // The size check above reports a wrong length; this one avoids printing up to a mebibyte when
    // the contents differ.
    EXPECT_TRUE(reply == c.body) << "reply body differs";
  } else {
    try {
      TCurlHttpClient().Post(post);
      ADD_FAILURE() << "the reply was accepted";
    } catch (const EHttpError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.mention));
    }
  }
  // Holds for refused replies too: the refusal concerns the answer, after the request went out
  // whole.
  EXPECT_TRUE(peer.Request().complete);
  EXPECT_EQ(peer.Connections(), 1) << "a second request went out (a redirect followed?)";
}

// Each size refusal comes both with a Content-Length and with a body that ends at the close, so
// the limit must hold without an announced size. NotFoundWithHugeBody expects "404" rather than
// the limit, so the status must win over the size. TruncatedBody promises 100 bytes and delivers
// 12, and NonNumericStatus has letters O in place of zeros.
INSTANTIATE_TEST_SUITE_P(
    Replies, CurlHttpClientReply,
    ::testing::Values(
        ReplyCase{"Ok200", WithLength("HTTP/1.1 200 OK", "OK http://x.example/abc"), true, "OK http://x.example/abc",
                  ""},
        ReplyCase{"NoContent204", "HTTP/1.1 204 No Content\r\n\r\n", true, "", ""},
        ReplyCase{"Created201", WithLength("HTTP/1.1 201 Created", "OK x"), true, "OK x", ""},
        ReplyCase{"Http10BodyUntilClose", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kBinaryBody, true,
                  kBinaryBody, ""},
        ReplyCase{"ExactlyOneMiB", WithLength("HTTP/1.1 200 OK", kOneMiB), true, kOneMiB, ""},
        ReplyCase{"MovedIsNotFollowed",
                  "HTTP/1.1 301 Moved Permanently\r\nLocation: /shots/elsewhere\r\nContent-Length: 0\r\n\r\n", false,
                  "", "301"},
        ReplyCase{"MovedWithBody", "HTTP/1.0 302 Found\r\nLocation: /shots/elsewhere\r\n\r\nOK http://x/", false, "",
                  "302"},
        ReplyCase{"NotFound404", WithLength("HTTP/1.1 404 Not Found", "no such page"), false, "", "404"},
        ReplyCase{"NotFoundWithHugeBody", WithLength("HTTP/1.1 404 Not Found", kOverOneMiB), false, "", "404"},
        ReplyCase{"ServerError500", WithLength("HTTP/1.1 500 Internal Server Error", "OK but broken"), false, "",
                  "500"},
        ReplyCase{"OverOneMiBWithLength", WithLength("HTTP/1.1 200 OK", kOverOneMiB), false, "", "1048576"},
        ReplyCase{"OverOneMiBUntilClose", "HTTP/1.0 200 OK\r\n\r\n" + kOverOneMiB, false, "", "1048576"},
        ReplyCase{"TruncatedBody", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK http://x/", false, "", ""},
        ReplyCase{"GarbageStatusLine", "SOMETHING ELSE ENTIRELY\r\n\r\nOK http://x/", false, "", ""},
        ReplyCase{"NonNumericStatus", "HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nOK", false, "", ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// Callers that need the head get the final response's header lines, read
// as HTTP reads them: any letter case, blanks around values dropped, a
// folded line joined to the one before.
TEST(CurlHttpClient, HandsOverTheFinalRepliesHead) {
  // The interim head comes first and must be discarded when the final status line arrives. The
  // last header's length, 9, matches "OK http:/" exactly.
  RawHttpPeer peer(PeerAction::Reply(
      "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-Delete-Url:   http://s.example/shots/a/delete/0123456789abcdef0123456789abcdef \r\n"
      "X-Folded: one\r\n   two\r\nX-Empty:\r\nContent-Length: 9\r\n\r\nOK http:/"));
  ChunkedBody source("lang=es", 64);

  const THttpReply reply = TCurlHttpClient().Exchange(PostWithBody(peer.Url("/shots/"), source));

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "OK http:/");
  // Header gives a null pointer for an absent name, so each lookup is asserted before it is
  // dereferenced.
  ASSERT_NE(reply.Header("x-delete-url"), nullptr);
  EXPECT_EQ(*reply.Header("x-delete-url"), "http://s.example/shots/a/delete/0123456789abcdef0123456789abcdef");
  ASSERT_NE(reply.Header("X-FOLDED"), nullptr);
  // The line break and the three blanks after it shrink to a single space.
  EXPECT_EQ(*reply.Header("X-FOLDED"), "one two");
  ASSERT_NE(reply.Header("X-Empty"), nullptr);
  // A header present without a value gives an empty string, not the null that means absent.
  EXPECT_EQ(*reply.Header("X-Empty"), "");
  EXPECT_EQ(reply.Header("X-Interim"), nullptr) << "the interim reply's head is not the reply's";
  // Names must match in full: "X-Delete" is only the beginning of a header that was sent.
  EXPECT_EQ(reply.Header("X-Delete"), nullptr);
}

// A refusal keeps its status and head, so that a caller can tell "not
// found" from "try later"; its body is still never read.
TEST(CurlHttpClient, RefusalsKeepTheirStatusAndHead) {
  const struct {
    std::string reply;
    int status;
    // Null means that the reply has no Retry-After header, and the lookup must then give null too.
    const char* retryAfter;
  } rows[] = {
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\nContent-Length: 4\r\n\r\nslow", 429, "30"},
      {WithLength("HTTP/1.1 404 Not Found", kOverOneMiB), 404, nullptr},
      {"HTTP/1.0 503 Service Unavailable\r\nretry-after: Wed, 21 Oct 2015 07:28:00 GMT\r\n\r\n", 503,
       "Wed, 21 Oct 2015 07:28:00 GMT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    RawHttpPeer peer(PeerAction::Reply(row.reply));
    ChunkedBody source("lang=es", 64);
    try {
      TCurlHttpClient().Exchange(PostWithBody(peer.Url("/shots/"), source));
      ADD_FAILURE() << "the refusal was accepted";
    } catch (const EHttpStatus& e) {
      EXPECT_EQ(e.Status(), row.status);
      EXPECT_THAT(e.what(), HasSubstr(std::to_string(row.status)));
      if (row.retryAfter == nullptr) {
        EXPECT_EQ(e.Header("Retry-After"), nullptr);
      } else {
        ASSERT_NE(e.Header("Retry-After"), nullptr);
        EXPECT_EQ(*e.Header("Retry-After"), row.retryAfter);
      }
    }
    // Post refuses the same way.
    RawHttpPeer again(PeerAction::Reply(row.reply));
    // A new body is needed because the first attempt moved the other one's offset to its end.
    ChunkedBody more("lang=es", 64);
    EXPECT_THROW(TCurlHttpClient().Post(PostWithBody(again.Url("/shots/"), more)), EHttpStatus);
  }
}

TEST(CurlHttpClient, AHeadBeyondItsLimitFails) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  // Adds lines of a little over 1000 bytes until the total passes the limit, so it is the sum of
  // ordinary lines that is too large, not a single one. The counter keeps the names distinct.
  for (int i = 0; head.size() <= IHttpClient::kMaxReplyHeadBytes; ++i) {
    head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  }
  // The rest is a valid 200 with a two-byte body, which leaves the size of the head as the only
  // ground for refusal.
  RawHttpPeer peer(PeerAction::Reply(head + "Content-Length: 2\r\n\r\nOK"));
  ChunkedBody source("lang=es", 64);
  try {
    TCurlHttpClient().Exchange(PostWithBody(peer.Url("/shots/"), source));
    ADD_FAILURE() << "the reply was accepted";
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("head"));
  }
}

struct BrokenPeerCase {
  const char* name;
  PeerAction action;
};
void PrintTo(const BrokenPeerCase& c, std::ostream* os) { *os << c.name; }

class CurlHttpClientBrokenPeer : public ::testing::TestWithParam<BrokenPeerCase> {};

TEST_P(CurlHttpClientBrokenPeer, FailsTheRequest) {
  RawHttpPeer peer(GetParam().action);
  // Four mebibytes in 64 KiB pieces keep the client sending for a while, so a peer can break off
  // with much of the body still to come.
  ChunkedBody source(PseudoRandomBytes(4 * 1024 * 1024), 64 * 1024);

  // The one-second time-out replaces the helper's 30 seconds, so the stalling peer does not hold
  // up the run.
  EXPECT_THROW(TCurlHttpClient().Post(PostWithBody(peer.Url("/shots/"), source, 1000)), EHttpError);
  // The failed request must not be tried again on a new connection.
  EXPECT_EQ(peer.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Peers, CurlHttpClientBrokenPeer,
                         ::testing::Values(BrokenPeerCase{"ClosesWithoutReply", PeerAction::CloseWithoutReply()},
                                           BrokenPeerCase{"ResetsMidRequest", PeerAction::ResetMidRequest()},
                                           BrokenPeerCase{"StallsPastTheTimeOut", PeerAction::Stall()}),
                         [](const ::testing::TestParamInfo<BrokenPeerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CurlHttpClient, FailsWhenTheConnectionIsRefused) {
  RefusingPort port;
  ChunkedBody source("x", 1);
  EXPECT_THROW(TCurlHttpClient().Post(PostWithBody(port.Url("/shots/"), source)), EHttpError);
}

struct BrokenBodyCase {
  const char* name;
  ChunkedBody::Stop stop;
  // For a throwing body this is the text of its own EReadError, which has to reappear in the
  // EHttpError the caller gets.
  std::string mention;
};
void PrintTo(const BrokenBodyCase& c, std::ostream* os) { *os << c.name; }

class CurlHttpClientBrokenBody : public ::testing::TestWithParam<BrokenBodyCase> {};

// Even a peer that would answer "OK" must not turn a body that broke off
// into a success, and the peer must never see a whole request.
TEST_P(CurlHttpClientBrokenBody, AbortsTheRequest) {
  const BrokenBodyCase& c = GetParam();
  RawHttpPeer peer(PeerAction::Reply(kOkReply));
  // The header announces 1048576 bytes, but the source stops at 300000 in either manner.
  ChunkedBody source(PseudoRandomBytes(1024 * 1024), 4096, 300 * 1000, c.stop);

  try {
    TCurlHttpClient().Post(PostWithBody(peer.Url("/shots/"), source));
    ADD_FAILURE() << "the request succeeded";
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.mention));
  }
  const RecordedRequest request = peer.Request();
  EXPECT_FALSE(request.complete);
  // At most the 300000 bytes served, plus 1000 to spare for the request head: nothing may be
  // padded to make up the announced length.
  EXPECT_LE(request.bytes.size(), 300u * 1000 + 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CurlHttpClientBrokenBody,
    ::testing::Values(BrokenBodyCase{"ReadThrows", ChunkedBody::Stop::kThrow, "disk gone at 300000"},
                      BrokenBodyCase{"EndsBeforeItsSize", ChunkedBody::Stop::kRunOut, "ended"}),
    [](const ::testing::TestParamInfo<BrokenBodyCase>& info) { return std::string(info.param.name); });

// Bytes beyond the announced size would reach the peer as the start of
// another request.
TEST(CurlHttpClient, NeverSendsMoreThanTheAnnouncedSize) {
  RawHttpPeer peer(PeerAction::Reply(kOkReply));
  // Twenty bytes in pieces of up to 64, so the source itself would hand over all of them in one
  // read if given the room.
  ChunkedBody source("0123456789ABCDEFGHIJ", 64);
  source.ClaimSize(10);

  EXPECT_EQ(TCurlHttpClient().Post(PostWithBody(peer.Url("/shots/"), source)), "OK");
  EXPECT_EQ(peer.Request().bytes, "POST /shots/ HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789");
}

TEST(CurlHttpClient, RefusesWhatWouldNotBeAnHttpRequestBeforeConnecting) {
  RawHttpPeer peer(PeerAction::Reply(kOkReply));
  const std::string port = std::to_string(peer.Port());
  struct Refused {
    std::string url;
    THttpHeader header;
  };
  // Each row has one fault: the first three pair an unwanted scheme with a good header, the others
  // a good URL with a bad header. The dict and gopher URLs point at the peer's own port, so a
  // client that tried them would be counted as a connection.
  const Refused cases[] = {
      {"dict://127.0.0.1:" + port + "/d:shots", {"Accept", "*/*"}},
      {"gopher://127.0.0.1:" + port + "/1shots", {"Accept", "*/*"}},
      {"file:///etc/hostname", {"Accept", "*/*"}},
      {peer.Url("/shots/"), {"Accept", "*/*\r\nX-Injected: yes"}},
      {peer.Url("/shots/"), {"Accept", "*/*\nX-Injected: yes"}},
      {peer.Url("/shots/"), {"X-Nul", std::string("a\0b", 3)}},
      {peer.Url("/shots/"), {"Bad Name", "x"}},
      {peer.Url("/shots/"), {"Bad:Name", "x"}},
      {peer.Url("/shots/"), {"", "x"}},
  };
  for (const Refused& c : cases) {
    ChunkedBody source("x", 1);
    THttpPost post = PostWithBody(c.url, source, 1000);
    // Added after a correct Content-Length, so the rest of the post stays valid.
    post.headers.push_back(c.header);
    EXPECT_THROW(TCurlHttpClient().Post(post), EHttpError) << c.url << " / " << c.header.name;
  }
  // The peer is listening and would have answered "OK", so a count of zero shows that the checks
  // ran before any connection was opened.
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
}  // namespace velamira
