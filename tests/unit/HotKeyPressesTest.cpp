// One key press that reaches the program by both the X11 grab and the
// desktop's shortcut makes one capture; separate presses each make theirs.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "capture/HotKeyPresses.h"

namespace velamira {
namespace {

using namespace std::chrono_literals;
using TSource = THotKeyPresses::TSource;
constexpr TSource kX11 = TSource::X11Grab;
constexpr TSource kDesktop = TSource::Desktop;

struct TStep {
  std::chrono::milliseconds after;  // since the previous press was handled
  TSource source;
  std::chrono::milliseconds handling = 0ms;  // how long its capture takes
};

// A press handler that counts captures, on a clock the test moves.
struct TBench {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::chrono::milliseconds handling = 0ms;
  int captures = 0;
  THotKeyPresses presses{[this] {
                           ++captures;
                           now += handling;
                         },
                         [this] { return now; }};
};

TEST(HotKeyPresses, TheOtherWaysEchoIsOnePress) {
  struct TCase {
    const char* name;
    std::vector<TStep> steps;
    int captures;
  };
  const TCase cases[] = {
      {"grab, then the desktop", {{0ms, kX11}, {100ms, kDesktop}}, 1},
      {"desktop, then the grab", {{0ms, kDesktop}, {100ms, kX11}}, 1},
      {"the grab held back by a long capture", {{0ms, kDesktop, 3000ms}, {50ms, kX11}}, 1},
      {"two presses by the grab", {{0ms, kX11}, {100ms, kX11}}, 2},
      {"two presses by the desktop", {{0ms, kDesktop}, {100ms, kDesktop}}, 2},
      {"a later press by the other way", {{0ms, kX11}, {700ms, kDesktop}}, 2},
      {"echo, then a new press", {{0ms, kX11}, {100ms, kDesktop}, {900ms, kDesktop}}, 2},
  };
  for (const TCase& c : cases) {
    TBench fresh;
    for (const TStep& step : c.steps) {
      fresh.now += step.after;
      fresh.handling = step.handling;
      fresh.presses.Press(step.source);
    }
    EXPECT_EQ(fresh.captures, c.captures) << c.name;
  }
}

// A capture serves events while it runs: the other way's press arrives in
// the middle of it and is the same press; the same way's goes on to the
// capture command, which turns it away itself.
TEST(HotKeyPresses, APressInTheMiddleOfACapture) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  int nested = 0;
  TSource inner = kDesktop;
  THotKeyPresses reentrant(
      [&] {
        if (++nested == 1) reentrant.Press(inner);
      },
      [&] { return now; });
  reentrant.Press(kX11);
  EXPECT_EQ(nested, 1) << "the desktop's echo";
  nested = 0;
  now += 1s;
  inner = kX11;
  reentrant.Press(kX11);
  EXPECT_EQ(nested, 2) << "the grab's own second press";
}

}  // namespace
}  // namespace velamira
