// The program on displays whose interface is scaled (Qt's scale factor, as a
// laptop with a high-density screen sets it), and on two screens scaled
// differently: the hole still captures exactly the device pixels that show
// through it, and the title gives their number.
//
// The screen's background is a picture with a different colour at every
// pixel, so where the hole is and what a capture holds can be read off a
// screenshot made by another program, without trusting ours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Ppm.h"
#include "WindowGeometry.h"
#include "XServer.h"

namespace fs = std::filesystem;
using namespace velamira;
using namespace velamira::testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1200;

void PatternAt(int x, int y, std::uint8_t* rgb) {
  rgb[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
  rgb[1] = static_cast<std::uint8_t>(x * 13 + 91 - y * 5);
  rgb[2] = static_cast<std::uint8_t>(x ^ (y * 11));
}

PpmImage Pattern(int width, int height) {
  PpmImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) PatternAt(x, y, &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3]);
  }
  return image;
}

using Rect = Geometry;

bool ShowsPattern(const PpmImage& screen, int x, int y) {
  std::uint8_t want[3];
  PatternAt(x, y, want);
  const std::uint8_t* got = &screen.rgb[(static_cast<std::size_t>(y) * screen.width + x) * 3];
  return got[0] == want[0] && got[1] == want[1] && got[2] == want[2];
}

// The see-through part of the window at `window`: the largest rectangle
// around a point inside the hole where the screen shows the background, and
// whose every pixel does.
Rect HoleOnScreen(const PpmImage& screen, const Rect& window) {
  const int cx = window.x + window.width / 2, cy = window.y + window.height * 2 / 3;
  Rect hole;
  int left = cx, right = cx, top = cy, bottom = cy;
  while (left > window.x && ShowsPattern(screen, left - 1, cy)) --left;
  while (right + 1 < window.x + window.width && ShowsPattern(screen, right + 1, cy)) ++right;
  while (top > window.y && ShowsPattern(screen, cx, top - 1)) --top;
  while (bottom + 1 < window.y + window.height && ShowsPattern(screen, cx, bottom + 1)) ++bottom;
  hole = Rect{left, top, right - left + 1, bottom - top + 1};
  for (int y = hole.y; y < hole.y + hole.height; ++y) {
    for (int x = hole.x; x < hole.x + hole.width; ++x) {
      if (!ShowsPattern(screen, x, y)) return Rect{};
    }
  }
  return hole;
}

std::string TitleFor(const Rect& hole) {
  return "Velamira (" + std::to_string(hole.width) + "px x " + std::to_string(hole.height) +
         "px captura con marco transparente)";
}

std::string Describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

// How many pixels of a capture differ from the background at `hole`.
int PixelsNotFromUnder(const PpmImage& captured, const Rect& hole) {
  int differing = 0;
  for (int y = 0; y < hole.height; ++y) {
    for (int x = 0; x < hole.width; ++x) {
      std::uint8_t want[3];
      PatternAt(hole.x + x, hole.y + y, want);
      const std::uint8_t* got = &captured.rgb[(static_cast<std::size_t>(y) * hole.width + x) * 3];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++differing;
    }
  }
  return differing;
}

// A desktop whose background is the pattern, and the program on it.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartDesktop(kScreenWidth, kScreenHeight); }
  static void StartDesktop(int width, int height) {
    XServerOptions options;
    options.screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = new XServer(options);
    const std::string pattern = server_->Home() + "/background.ppm";
    WritePpm(pattern, Pattern(width, height));
    // display says nothing useful about the outcome; the screenshots do.
    server_->Run({"display", "-window", "root", pattern});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    folder_ = server_->Home() + "/Pictures/Capturas Velamira";
    StoreSettings(300, 100);
  }
  // BMP keeps every pixel as it was copied. Place and size are in the
  // interface's units, so the window lies on the screen at every scale.
  void StoreSettings(int left, int top, int width = 459, int height = 350) {
    const std::string settings = server_->ConfigHome() + "/Tessaluna/Velamira.conf";
    fs::create_directories(fs::path(settings).parent_path());
    std::ofstream(settings, std::ios::trunc)
        << "[General]\ntop=" << top << "\nleft=" << left << "\nwidth=" << width << "\nheight=" << height
        << "\ncarpetaCapturas=" << folder_ << "/\nUltimoFormato=BMP\nmostrarAyuda=0\n";
  }
  void TearDown() override {
    xserver_detail::Stop(program_);
    fs::remove_all(server_->Home() + "/Pictures");
    fs::remove_all(server_->ConfigHome() + "/Tessaluna");
  }

  std::string Start(const std::string& scale) { return StartWith({{"QT_SCALE_FACTOR", scale}}); }
  // The program with these variables, and none of Qt's scaling ones that
  // this process may have been given.
  std::string StartWith(const std::map<std::string, std::string>& variables) {
    auto env = server_->Environment();
    env.insert(variables.begin(), variables.end());
    std::vector<std::string> command{"/usr/bin/env"};
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
      if (!variables.count(name)) command.insert(command.end(), {"-u", name});
    }
    command.push_back(VELAMIRA_PROGRAM);
    program_ = xserver_detail::Spawn(command, env, server_->LogFile());
    const auto out = server_->Run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velamira \\("}, 20s);
    if (!out || out->empty()) return "";
    return out->substr(0, out->find('\n'));
  }
  static Rect GeometryOf(const std::string& id) { return testsupport::GeometryOf(*server_, id); }
  static std::string Title(const std::string& id) {
    const auto out = server_->Run({"xdotool", "getwindowname", id});
    return out ? out->substr(0, out->find('\n')) : "";
  }
  static PpmImage Screen() {
    const std::string file = server_->Home() + "/screen.ppm";
    EXPECT_TRUE(server_->Run({"import", "-window", "root", "-depth", "8", file}).has_value());
    return ReadPpm(file);
  }
  std::set<std::string> Captures() const {
    std::set<std::string> names;
    if (!fs::is_directory(folder_)) return names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().string());
    return names;
  }
  std::string CaptureWithHotKey() {
    const auto before = Captures();
    server_->Run({"xdotool", "key", "ctrl+F12"});
    std::string found;
    WaitUntil(
        [&] {
          for (const std::string& name : Captures()) {
            if (!before.count(name) && fs::file_size(name) > 0) found = name;
          }
          const auto dialog = server_->Run({"xdotool", "search", "--onlyvisible", "--name", "^Velamira$"});
          return !found.empty() && dialog && !dialog->empty();
        },
        20s);
    return found;
  }
  void CloseDialog() {
    server_->Run({"xdotool", "search", "--onlyvisible", "--name", "^Velamira$", "windowactivate", "--sync", "key",
                  "Escape"});
    WaitUntil(
        [] {
          const auto dialog = server_->Run({"xdotool", "search", "--onlyvisible", "--name", "^Velamira$"});
          return !dialog || dialog->empty();
        },
        10s);
  }
  static PpmImage Decode(const std::string& bmp) {
    const std::string out = server_->Home() + "/capture.ppm";
    EXPECT_TRUE(server_->Run({"convert", bmp, "-depth", "8", "ppm:" + out}).has_value());
    return ReadPpm(out);
  }

  static XServer* server_;
  pid_t program_ = -1;
  std::string folder_;
};

XServer* Desktop::server_ = nullptr;

class ScaledDisplay : public Desktop, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScaledDisplay, TheFrameCapturesTheDevicePixelsUnderTheHoleAndTheTitleCountsThem) {
  const std::string id = Start(GetParam());
  ASSERT_FALSE(id.empty()) << server_->Log();
  const Rect window = GeometryOf(id);
  const PpmImage screen = Screen();
  const Rect hole = HoleOnScreen(screen, window);
  ASSERT_GT(hole.width, 0) << "no see-through hole found in the window at " << window.x << "," << window.y;
  // The hole is the interface's, scaled: about the frame's margins times the
  // factor inside the window.
  const double scale = std::stod(GetParam());
  EXPECT_NEAR(hole.x - window.x, 4 * scale, 1.0);
  EXPECT_NEAR(hole.y - window.y, 64 * scale, 1.0);

  EXPECT_EQ(Title(id), TitleFor(hole));

  // The arrow keys grow the hole by the smallest step the display has; the
  // title follows with the real size.
  for (const char* key : {"Right", "Down"}) {
    const std::string before = Title(id);
    server_->Run({"xdotool", "windowactivate", "--sync", id, "key", key});
    ASSERT_TRUE(WaitUntil([&] { return Title(id) != before; }, 10s)) << key << " changed nothing";
  }
  const PpmImage grown = Screen();
  const Rect resized = GeometryOf(id);
  EXPECT_EQ(resized.x, window.x) << "the window stays where it is";
  EXPECT_EQ(resized.y, window.y);
  const Rect hole2 = HoleOnScreen(grown, resized);
  EXPECT_EQ(Title(id), TitleFor(hole2));
  for (const int step : {hole2.width - hole.width, hole2.height - hole.height}) {
    EXPECT_GE(step, 1);
    EXPECT_LE(step, static_cast<int>(std::ceil(scale)));
  }

  const std::string file = CaptureWithHotKey();
  ASSERT_FALSE(file.empty()) << server_->Log();
  const PpmImage captured = Decode(file);
  ASSERT_EQ(captured.width, hole2.width);
  ASSERT_EQ(captured.height, hole2.height);
  EXPECT_EQ(PixelsNotFromUnder(captured, hole2), 0) << "pixels of the file that are not the screen's under the hole";
}

// A black screen may be just what the user sees: the program checks its
// own title strip, copied the same way, before it calls a black copy a
// failure, and so keeps these, in the frame and in a hidden-window mode.
// A frame stored larger than the screen is made to fit it, at any factor:
// Qt rounds the screen's size in its units to the nearest (1920 pixels at
// 2.3 are 835 units, which make 1921 pixels).
TEST_F(Desktop, AFrameStoredLargerThanTheScreenFitsItAtAnyFactor) {
  for (const char* factor : {"1", "2.3", "3"}) {
    StoreSettings(0, 0, 5000, 5000);
    const std::string id = Start(factor);
    ASSERT_FALSE(id.empty()) << server_->Log();
    const Rect window = GeometryOf(id);
    EXPECT_GE(window.x, 0) << factor;
    EXPECT_GE(window.y, 0) << factor;
    EXPECT_LE(window.x + window.width, kScreenWidth) << factor;
    EXPECT_LE(window.y + window.height, kScreenHeight) << factor;
    // And no smaller than a unit of the interface short of it.
    EXPECT_GE(window.width, kScreenWidth - 2 * std::stod(factor)) << factor;
    xserver_detail::Stop(program_);
    program_ = -1;
  }
}

TEST_F(Desktop, ABlackScreenIsCapturedAsItIs) {
  server_->Run({"xsetroot", "-solid", "black"});
  const std::string id = Start("1");
  ASSERT_FALSE(id.empty()) << server_->Log();
  const Rect window = GeometryOf(id);
  auto allBlack = [](const PpmImage& image) {
    return std::all_of(image.rgb.begin(), image.rgb.end(), [](std::uint8_t v) { return v == 0; });
  };

  const std::string frame = CaptureWithHotKey();
  ASSERT_FALSE(frame.empty()) << server_->Log();
  const PpmImage hole = Decode(frame);
  EXPECT_EQ(hole.width, window.width - 8);
  EXPECT_TRUE(allBlack(hole));
  CloseDialog();

  // The full-screen button, then the hot-key.
  server_->Run({"xdotool", "mousemove", "--sync", std::to_string(window.x + 4 + 104 + 16),
                std::to_string(window.y + 27 + 18), "click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return Title(id) == "Velamira (captura pantalla completa)"; }, 10s));
  const std::string screen = CaptureWithHotKey();
  ASSERT_FALSE(screen.empty()) << server_->Log();
  const PpmImage whole = Decode(screen);
  EXPECT_EQ(whole.width, kScreenWidth);
  EXPECT_EQ(whole.height, kScreenHeight);
  EXPECT_TRUE(allBlack(whole));
}

INSTANTIATE_TEST_SUITE_P(Factors, ScaledDisplay, ::testing::Values("1", "1.5", "2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = std::string("Scale") + info.param;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// Two screens side by side on one X screen, as RandR 1.5 monitors describe
// them: A on the left at the interface's factor 1, B on the right at 2.
// Qt places B's interface units from B's own corner: 1280 is its left edge,
// and each unit further is two device pixels.
constexpr int kMonitorWidth = 1280;
constexpr int kMonitorHeight = 800;

struct Placement {
  const char* name;
  // Where the settings put the window, in the interface's units: on B, 1280
  // plus half the device pixels from its corner.
  int left, top;
  // Then where the window manager moves it, one after the other, in device
  // pixels.
  std::vector<std::pair<int, int>> moves;
  // Where the window is then, in device pixels; a width of 0 leaves the
  // size to Qt, which keeps it when a window changes screens.
  Rect window;
  // That of the screen Qt puts the window on, which draws its frame.
  double factor;
};

void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

class TwoScreens : public Desktop {
 protected:
  static void SetUpTestSuite() {
    StartDesktop(2 * kMonitorWidth, kMonitorHeight);
    // A takes the output, which stands for the whole screen until a monitor
    // claims it; B has none.
    const std::string size = std::to_string(kMonitorWidth) + "/339x" + std::to_string(kMonitorHeight) + "/212";
    server_->Run({"xrandr", "--setmonitor", "A", size + "+0+0", "screen"});
    server_->Run({"xrandr", "--setmonitor", "B", size + "+" + std::to_string(kMonitorWidth) + "+0", "none"});
  }
  void SetUp() override {
    Desktop::SetUp();
    const auto monitors = server_->Run({"xrandr", "--listmonitors"});
    ASSERT_TRUE(monitors && monitors->find("Monitors: 2") != std::string::npos) << (monitors ? *monitors : "");
  }
  std::string Start() { return StartWith({{"QT_SCREEN_SCALE_FACTORS", "A=1;B=2"}}); }

  // The see-through hole once the title gives its size (Qt learns a while
  // after a move which screen the window is on); the last one measured
  // otherwise.
  Rect SettledHole(const std::string& id, Rect* window) {
    Rect hole;
    WaitUntil(
        [&] {
          *window = GeometryOf(id);
          hole = HoleOnScreen(Screen(), *window);
          return Title(id) == TitleFor(hole);
        },
        10s, 100ms);
    return hole;
  }
  Rect MoveTo(const std::string& id, int x, int y, Rect* window) {
    server_->Run({"xdotool", "windowmove", "--sync", id, std::to_string(x), std::to_string(y)});
    return SettledHole(id, window);
  }
};

class FrameOnTwoScreens : public TwoScreens, public ::testing::WithParamInterface<Placement> {};

TEST_P(FrameOnTwoScreens, TheTitleCountsTheDevicePixelsUnderTheHoleAndACaptureHoldsThem) {
  const Placement& p = GetParam();
  StoreSettings(p.left, p.top);
  const std::string id = Start();
  ASSERT_FALSE(id.empty()) << server_->Log();
  Rect window;
  Rect hole = SettledHole(id, &window);
  for (const auto& [x, y] : p.moves) hole = MoveTo(id, x, y, &window);
  ASSERT_EQ(window.x, p.window.x) << "the window is not where this case puts it";
  ASSERT_EQ(window.y, p.window.y);
  if (p.window.width > 0) {
    ASSERT_EQ(window.width, p.window.width) << "Qt does not scale the window by " << p.factor;
    ASSERT_EQ(window.height, p.window.height);
  }
  ASSERT_GT(hole.width, 0) << "no see-through hole found in the window at " << Describe(window) << "; " << Title(id);
  const std::string where = "hole " + Describe(hole) + " in the window " + Describe(window);
  // The frame is drawn at the factor of its screen, and the hole cut to it.
  EXPECT_NEAR(hole.x - window.x, 4 * p.factor, 1.0) << where;
  EXPECT_NEAR(hole.y - window.y, 64 * p.factor, 1.0) << where;
  EXPECT_EQ(Title(id), TitleFor(hole)) << where;

  const std::string file = CaptureWithHotKey();
  ASSERT_FALSE(file.empty()) << server_->Log();
  const PpmImage captured = Decode(file);
  ASSERT_EQ(captured.width, hole.width);
  ASSERT_EQ(captured.height, hole.height);
  EXPECT_EQ(PixelsNotFromUnder(captured, hole), 0) << "pixels of the file that are not the screen's under the hole";
}

// Across the edge, Qt puts a window on the screen under its middle and
// scales it from that screen's corner: stored at 1100, it starts 2 x 180
// device pixels left of B.
INSTANTIATE_TEST_SUITE_P(
    Placements, FrameOnTwoScreens,
    ::testing::Values(Placement{"OnTheFirstScreen", 300, 100, {}, Rect{300, 100, 459, 350}, 1},
                      Placement{"OnTheSecondScreen", 1300, 20, {}, Rect{1320, 40, 918, 700}, 2},
                      Placement{"AcrossTheEdgeMostlyOnTheFirst", 1000, 100, {}, Rect{1000, 100, 459, 350}, 1},
                      Placement{"AcrossTheEdgeMostlyOnTheSecond", 1100, 20, {}, Rect{920, 40, 918, 700}, 2},
                      Placement{"MovedToTheSecondScreen", 300, 100, {{1400, 40}}, Rect{1400, 40, 0, 0}, 2},
                      Placement{"MovedAcrossTheEdge", 300, 100, {{1100, 100}}, Rect{1100, 100, 0, 0}, 2},
                      Placement{"MovedThereAndBack", 300, 100, {{1400, 40}, {200, 40}}, Rect{200, 40, 0, 0}, 1}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// Preset sizes are sizes of the picture, in device pixels, whatever the
// screen's factor.
TEST_F(TwoScreens, APresetSizeIsThatManyDevicePixelsOnTheSecondScreen) {
  const std::string id = Start();
  ASSERT_FALSE(id.empty()) << server_->Log();
  Rect window;
  const Rect before = MoveTo(id, 1400, 40, &window);
  ASSERT_EQ(before.x - window.x, 8) << "the frame is not drawn at factor 2 on the second screen";
  // The pointer is kept off the menu, where it would pick the entry under
  // it. From the menu's last entry up, the preset is the seventh, with no
  // disabled entry between.
  server_->Run({"xdotool", "mousemove", "--sync", "10", std::to_string(kMonitorHeight - 10)});
  const std::string title = Title(id);
  std::vector<std::string> keys{"xdotool", "windowactivate", "--sync", id, "key", "--delay", "50", "Menu"};
  keys.insert(keys.end(), 7, "Up");
  keys.push_back("Return");
  server_->Run(keys);
  ASSERT_TRUE(WaitUntil([&] { return Title(id) != title; }, 10s)) << "the preset changed nothing: " << title;
  const Rect hole = SettledHole(id, &window);
  EXPECT_EQ(window.x, 1400) << "the window stays where it is";
  EXPECT_EQ(hole.width, 320);
  EXPECT_EQ(hole.height, 240);
  EXPECT_EQ(Title(id), TitleFor(Rect{0, 0, 320, 240}));
}

}  // namespace
