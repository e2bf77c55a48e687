// The program on displays whose interface is scaled (Qt's scale factor, as a
// laptop with a high-density screen sets it): the hole still captures exactly
// the device pixels that show through it, and the title gives their number.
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
#include <set>
#include <sstream>
#include <string>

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

PpmImage Pattern() {
  PpmImage image;
  image.width = kScreenWidth;
  image.height = kScreenHeight;
  image.rgb.resize(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) PatternAt(x, y, &image.rgb[(static_cast<std::size_t>(y) * kScreenWidth + x) * 3]);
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

// A desktop whose background is the pattern, and the program on it.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XServerOptions options;
    options.screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    server_ = new XServer(options);
    const std::string pattern = server_->Home() + "/background.ppm";
    WritePpm(pattern, Pattern());
    // display says nothing useful about the outcome; the screenshots do.
    server_->Run({"display", "-window", "root", pattern});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    folder_ = server_->Home() + "/Pictures/Capturas Velamira";
    const std::string settings = server_->ConfigHome() + "/Tessaluna/Velamira.conf";
    fs::create_directories(fs::path(settings).parent_path());
    // BMP keeps every pixel as it was copied. Place and size are in the
    // interface's units, so the window lies on the screen at every scale.
    std::ofstream(settings, std::ios::trunc) << "[General]\ntop=100\nleft=300\nwidth=459\nheight=350\n"
                                             << "carpetaCapturas=" << folder_ << "/\nUltimoFormato=BMP\nmostrarAyuda=0\n";
  }
  void TearDown() override {
    xserver_detail::Stop(program_);
    fs::remove_all(server_->Home() + "/Pictures");
    fs::remove_all(server_->ConfigHome() + "/Tessaluna");
  }

  std::string Start(const std::string& scale) {
    auto env = server_->Environment();
    env["QT_SCALE_FACTOR"] = scale;
    program_ = xserver_detail::Spawn({VELAMIRA_PROGRAM}, env, server_->LogFile());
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
  int differing = 0;
  for (int y = 0; y < hole2.height; ++y) {
    for (int x = 0; x < hole2.width; ++x) {
      std::uint8_t want[3];
      PatternAt(hole2.x + x, hole2.y + y, want);
      const std::uint8_t* got = &captured.rgb[(static_cast<std::size_t>(y) * hole2.width + x) * 3];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "pixels of the file that are not the screen's under the hole";
}

// A black screen may be just what the user sees: the program checks its
// own title strip, copied the same way, before it calls a black copy a
// failure, and so keeps these, in the frame and in a hidden-window mode.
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
  server_->Run({"xdotool", "mousemove", "--sync", std::to_string(window.x + 4 + 72 + 16),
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

}  // namespace
