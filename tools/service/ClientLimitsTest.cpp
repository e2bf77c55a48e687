// The arithmetic of the client limits, on a clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ClientLimits.h"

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
  watch.Answered(&keys[4], start + 15s);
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
  watch.Closed(&keys[0]);
  EXPECT_TRUE(watch.Admits("192.0.2.1"));

  watch.Opened(&keys[2], -1, "2001:db8::1", TClock::time_point{});
  watch.Opened(&keys[3], -1, "2001:db8::2", TClock::time_point{});
  EXPECT_FALSE(watch.Admits("2001:db8::3")) << "one /64 network";
  for (int i = 4; i < 6; ++i) watch.Opened(&keys[i], -1, "127.0.0.1", TClock::time_point{});
  EXPECT_TRUE(watch.Admits("127.0.0.1"));
}

}  // namespace
}  // namespace velamira::service
