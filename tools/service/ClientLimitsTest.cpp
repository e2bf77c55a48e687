// The arithmetic of the client limits, the log's limits and the disk's
// floor, on a clock the test moves.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "ClientLimits.h"
#include "LogLimiter.h"
#include "SpaceReserve.h"

namespace velamira::service {
namespace {

using namespace std::chrono_literals;

TEST(LimitKey, CountsIpv4ByAddressAndIpv6ByNetwork) {
  EXPECT_EQ(LimitKey("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(LimitKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
  EXPECT_EQ(LimitKey("2001:db8:1:2::1"), LimitKey("2001:db8:1:2:ffff::9"));
  EXPECT_NE(LimitKey("2001:db8:1:2::1"), LimitKey("2001:db8:1:3::1"));
}

TEST(RateLimiter, GrantsABurstThenRefillsEvenlyOverAMinute) {
  TRateLimiter limiter(6);  // one upload every 10 s once the burst is spent
  const TClock::time_point start{};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(limiter.Take("198.51.100.1", start), 0) << i;
  EXPECT_EQ(limiter.Take("198.51.100.1", start), 10);
  EXPECT_EQ(limiter.Take("198.51.100.1", start + 4s), 6) << "a refusal spends nothing";
  EXPECT_EQ(limiter.Take("198.51.100.1", start + 10s), 0);
  EXPECT_EQ(limiter.Take("198.51.100.1", start + 10s), 10);
  EXPECT_EQ(limiter.Take("198.51.100.2", start + 10s), 0) << "each client has its own budget";
  // A long pause fills the budget up to the burst, not beyond.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(limiter.Take("198.51.100.1", start + 1h), 0) << i;
  EXPECT_GT(limiter.Take("198.51.100.1", start + 1h), 0);
}

TEST(RateLimiter, ZeroMeansNoLimit) {
  TRateLimiter limiter(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limiter.Take("198.51.100.1", TClock::time_point{}), 0);
}

TEST(RateLimiter, CountsAnIpv6NetworkAsOneClient) {
  TRateLimiter limiter(1);
  EXPECT_EQ(limiter.Take("2001:db8::1", TClock::time_point{}), 0);
  EXPECT_GT(limiter.Take("2001:db8::2", TClock::time_point{}), 0);
}

// A connected pair of sockets, to see whether the watch shut one down.
struct TSocketPair {
  TSocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
  ~TSocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  bool PeerSeesEnd() const {
    char byte;
    return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  // Leaves `bytes` in the socket that the peer has not read.
  void Queue(std::size_t bytes) const {
    const std::string data(bytes, 'x');
    ASSERT_EQ(::send(fds[0], data.data(), data.size(), MSG_DONTWAIT), static_cast<ssize_t>(bytes));
  }
  // Whether the watch shut this end down (it cannot send any more).
  bool ShutDown() const { return ::send(fds[0], "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EPIPE; }
  std::size_t ReadAll() const {
    char buffer[65536];
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) total += static_cast<std::size_t>(n);
    return total;
  }
  int fds[2] = {-1, -1};
};

TEST(ConnectionWatch, DropsHeadsPastTheDeadlineAndBodiesBelowTheRate) {
  TConnectionLimits limits;  // 10 s for a head, 1 KB/s over 10 s windows
  TConnectionWatch watch(limits, {});
  const TClock::time_point start{};
  TSocketPair slowHead, slowBody, steadyBody, shortBody, answering;
  int keys[5];
  TSocketPair* pairs[5] = {&slowHead, &slowBody, &steadyBody, &shortBody, &answering};
  for (int i = 0; i < 5; ++i) watch.Opened(&keys[i], pairs[i]->fds[0], "192.0.2.1", start);
  watch.HeadReceived(&keys[1], 1000000, start + 1s);
  watch.HeadReceived(&keys[2], 1000000, start + 1s);
  watch.HeadReceived(&keys[3], 500, start + 1s);
  watch.HeadReceived(&keys[4], 0, start + 1s);
  watch.Answering(&keys[4]);

  EXPECT_TRUE(watch.Sweep(start + 9s).empty());
  watch.BodyReceived(&keys[1], 9000);   // under 10 KB in the window
  watch.BodyReceived(&keys[2], 10240);  // exactly the floor
  watch.BodyReceived(&keys[3], 500);    // all there is: done, whatever the rate
  const auto dropped = watch.Sweep(start + 11s);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_TRUE(slowHead.PeerSeesEnd());
  EXPECT_TRUE(slowBody.PeerSeesEnd());
  EXPECT_FALSE(steadyBody.PeerSeesEnd());
  EXPECT_FALSE(shortBody.PeerSeesEnd());
  EXPECT_FALSE(answering.PeerSeesEnd());
  EXPECT_TRUE(watch.Sweep(start + 12s).empty()) << "each is dropped once";

  // Once answered, a connection has a new deadline for its next head.
  watch.Answering(&keys[2]);
  watch.Answering(&keys[3]);
  watch.Answered(&keys[4], true, start + 15s);
  EXPECT_TRUE(watch.Sweep(start + 24s).empty());
  EXPECT_EQ(watch.Sweep(start + 25s).size(), 1u);
}

TEST(ConnectionWatch, LimitsConnectionsPerAddressExceptFromTrustedProxies) {
  TConnectionLimits limits;
  limits.perAddress = 2;
  TConnectionWatch watch(limits, {"127.0.0.1"});
  int keys[6];
  watch.Opened(&keys[0], -1, "192.0.2.1", TClock::time_point{});
  EXPECT_TRUE(watch.Admits("192.0.2.1"));
  watch.Opened(&keys[1], -1, "192.0.2.1", TClock::time_point{});
  EXPECT_FALSE(watch.Admits("192.0.2.1"));
  EXPECT_TRUE(watch.Admits("192.0.2.2"));
  watch.Closed(&keys[0], TClock::time_point{});
  EXPECT_TRUE(watch.Admits("192.0.2.1"));

  watch.Opened(&keys[2], -1, "2001:db8::1", TClock::time_point{});
  watch.Opened(&keys[3], -1, "2001:db8::2", TClock::time_point{});
  EXPECT_FALSE(watch.Admits("2001:db8::3")) << "one /64 network";
  for (int i = 4; i < 6; ++i) watch.Opened(&keys[i], -1, "127.0.0.1", TClock::time_point{});
  EXPECT_TRUE(watch.Admits("127.0.0.1"));
}

// What the kernel holds for clients that do not read their replies: each
// address has a share, all together a ceiling; the largest holders go first.
TEST(ConnectionWatch, CutsTheLargestUnreadRepliesOverAnAddressShareAndOverTheTotal) {
  TConnectionLimits limits;
  limits.unreadPerAddress = 100 * 1024;
  limits.unreadTotal = 260 * 1024;
  TConnectionWatch watch(limits, {"127.0.0.1"});
  const TClock::time_point start{};
  struct TCase {
    const char* address;
    std::size_t unread;
    bool cut;
  };
  const std::vector<TCase> cases = {
      {"192.0.2.1", 70 * 1024, true},   // with the next, over this address's share
      {"192.0.2.1", 40 * 1024, false},  //
      {"192.0.2.2", 50 * 1024, false},  // within its share
      {"127.0.0.1", 90 * 1024, true},   // a proxy: no share of its own, but over the total
      {"127.0.0.1", 80 * 1024, false},  // under the total once the larger one is cut
  };
  std::vector<TSocketPair> pairs(cases.size());
  std::vector<int> keys(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    watch.Opened(&keys[i], pairs[i].fds[0], cases[i].address, start);
    pairs[i].Queue(cases[i].unread);
  }
  const auto dropped = watch.Sweep(start + 1s);
  EXPECT_EQ(dropped.size(), 2u);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pairs[i].ShutDown(), cases[i].cut) << i;

  // Read replies count no more.
  pairs[1].ReadAll();
  pairs[2].ReadAll();
  pairs[4].ReadAll();
  pairs[2].Queue(90 * 1024);
  EXPECT_TRUE(watch.Sweep(start + 2s).empty());
}

// A connection the server closes right after a whole reply keeps handing
// the client the rest; any other close, or one the client never reads to
// the end, frees it all.
TEST(ConnectionWatch, LetsAnOrderlyCloseFinishItsReplyWithinTheDeadline) {
  TConnectionLimits limits;  // 30 s to drain
  TConnectionWatch watch(limits, {});
  const TClock::time_point start{};
  TSocketPair read, neverRead, cutShort;
  int keys[3];
  TSocketPair* pairs[3] = {&read, &neverRead, &cutShort};
  for (int i = 0; i < 3; ++i) {
    watch.Opened(&keys[i], pairs[i]->fds[0], "192.0.2.1", start);
    watch.HeadReceived(&keys[i], 0, start);
    watch.Answering(&keys[i]);
    pairs[i]->Queue(20000);
  }
  watch.Answered(&keys[0], true, start + 1s);
  watch.Answered(&keys[1], true, start + 1s);
  watch.Answered(&keys[2], false, start + 1s);
  for (int i = 0; i < 3; ++i) {
    watch.Closed(&keys[i], start + 1s);
    // What the server does next.
    ::close(pairs[i]->fds[0]);
    pairs[i]->fds[0] = -1;
  }
  EXPECT_EQ(watch.DrainingCount(), 2u);
  EXPECT_EQ(watch.OpenCount(), 0u);

  EXPECT_EQ(read.ReadAll(), 20000u);
  EXPECT_TRUE(watch.Sweep(start + 2s).empty());
  EXPECT_EQ(watch.DrainingCount(), 1u);
  EXPECT_TRUE(read.PeerSeesEnd());

  EXPECT_TRUE(watch.Sweep(start + 30s).empty());
  const auto dropped = watch.Sweep(start + 31s);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_STREQ(dropped[0].reason, "reply not read in time after the connection closed");
  EXPECT_EQ(watch.DrainingCount(), 0u);
  EXPECT_EQ(neverRead.ReadAll(), 20000u) << "the reply itself was never cut short";
  EXPECT_TRUE(neverRead.PeerSeesEnd());
}

TEST(LogLimiter, WritesAFewLinesPerClientAndKindThenCountsTheRest) {
  TLogLimits limits;
  limits.interval = 10s;
  limits.perKind = 3;
  limits.total = 8;
  TLogLimiter log(limits);
  const TClock::time_point start{};
  EXPECT_TRUE(log.Roll(start).empty());

  int written = 0;
  for (int i = 0; i < 100; ++i) written += log.Admit("192.0.2.1", "GET 404");
  EXPECT_EQ(written, 3);
  EXPECT_TRUE(log.Admit("192.0.2.1", "POST 429")) << "another kind has its own lines";
  EXPECT_TRUE(log.Admit("2001:db8::1", "GET 404"));
  for (int i = 0; i < 10; ++i) log.Admit("2001:db8::2", "GET 404");  // the same /64 network
  // 3 + 1 + 3 written; one more line fits in the total, then none.
  written = 0;
  for (int i = 0; i < 50; ++i) written += log.Admit("192.0.2." + std::to_string(10 + i), "GET 404");
  EXPECT_EQ(written, 1);

  EXPECT_TRUE(log.Roll(start + 9s).empty()) << "not before the interval ends";
  EXPECT_THAT(log.Roll(start + 10s),
              ::testing::UnorderedElementsAre("192.0.2.1 GET 404: 97 more like this in the last 10 s",
                                              "2001:db8::/64 GET 404: 8 more like this in the last 10 s",
                                              "49 more lines not written in the last 10 s: the log takes at most 8 "
                                              "lines in that time"));
  EXPECT_TRUE(log.Admit("192.0.2.1", "GET 404")) << "a new interval starts afresh";
  EXPECT_TRUE(log.Roll(start + 20s).empty());
}

TEST(SpaceReserve, KeepsTheFloorWithEveryReservationCounted) {
  std::optional<std::uint64_t> free = 1000;
  TSpaceReserve reserve(100, [&] { return free; });
  EXPECT_TRUE(reserve.Reserve(600));
  EXPECT_FALSE(reserve.Reserve(301)) << "600 of the 900 above the floor are taken";
  EXPECT_TRUE(reserve.Reserve(300));
  EXPECT_FALSE(reserve.Reserve(1));
  reserve.Release(300);
  free = 500;  // someone else filled the disk
  EXPECT_FALSE(reserve.Reserve(1));
  free = 50;  // below the floor already
  EXPECT_FALSE(reserve.Reserve(0));
  free = std::nullopt;  // the disk cannot tell
  EXPECT_TRUE(reserve.Reserve(1000));

  TSpaceReserve noFloor(0, [] { return std::optional<std::uint64_t>(0); });
  EXPECT_TRUE(noFloor.Reserve(1u << 30));
}

TEST(SpaceReserve, AClaimHoldsWhatIsNotOnTheDiskYetAndGivesTheRestBack) {
  std::uint64_t free = 10000;
  TSpaceReserve reserve(1000, [&] { return std::optional<std::uint64_t>(free); });
  {
    TSpaceClaim upload(reserve);
    ASSERT_TRUE(upload.Hold(4000));
    EXPECT_TRUE(upload.Hold(3000)) << "already held";
    EXPECT_EQ(reserve.Reserved(), 4000u);
    // The disk shows what was written; the claim stops counting it.
    free -= 2500;
    upload.Written(2500);
    EXPECT_EQ(reserve.Reserved(), 1500u);
    // A body of unknown length takes more in steps.
    ASSERT_TRUE(upload.Hold(1600, 1000));
    EXPECT_EQ(upload.Held(), 2500u);
    TSpaceClaim other(reserve);
    EXPECT_FALSE(other.Hold(5001)) << "7500 free, 1000 kept, 2500 held";
    EXPECT_TRUE(other.Hold(4000));
    // An upload that turns out to be an image under a smaller limit than
    // the video it might have been gives back what it can no longer use.
    upload.HoldAtMost(900);
    EXPECT_EQ(upload.Held(), 900u);
    EXPECT_EQ(reserve.Reserved(), 4900u);
    upload.HoldAtMost(2000);
    EXPECT_EQ(upload.Held(), 900u) << "never takes more";
    EXPECT_TRUE(other.Hold(5600));
  }
  EXPECT_EQ(reserve.Reserved(), 0u);
}

}  // namespace
}  // namespace velamira::service
