// Recording the hole on a real X server: a window that animates under the
// frame, recorded with `velamira --record start` and `stop` (and with
// CTRL+SHIFT+F12), every frame of the clip checked by decoders of others;
// and the ways a recording fails without leaving a broken file.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "AnimationFrames.h"
#include "ProgramRun.h"
#include "WindowGeometry.h"
#include "XServer.h"

namespace fs = std::filesystem;
using namespace velamira;
using namespace velamira::testsupport;
using namespace std::chrono_literals;

namespace {

// The clip checker's exit status, and what it printed.
int RunChecker(const std::vector<std::string>& arguments, std::string& report) {
  std::string command = VELAMIRA_CHECK_CLIP;
  for (const std::string& a : arguments) {
    // Each argument goes to the shell in single quotes, which the space in "Capturas Velamira"
    // makes necessary. A quote inside one closes the string, adds an escaped quote and opens it
    // again: a'b becomes 'a'\''b'.
    command += " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // -1 stands for a checker that could not be started or did not exit normally. It is never 0, so
  // the callers' comparison with 0 fails in both cases.
  if (pipe == nullptr) return -1;
  char buffer[4096];
  // Read to the end before pclose, so the checker is never cut off while it still prints. The text
  // is appended: `report` keeps what it held.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) report.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One X server and one animation window serve the whole suite; the program, its settings file and
// its clips belong to a single test. A test calls Start first, which sets program_ and frame_, and
// TearDown removes what it left.
class Recording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer();
    server_->Run({"xsetroot", "-solid", "#336699"});
    animationPid_ = xserver_detail::Spawn({VELAMIRA_TEST_ANIMATION, "+380+250"}, server_->Environment(),
                                          server_->LogFile());
    animation_ = WindowId("^Animacion$");
  }
  static void TearDownTestSuite() {
    // The animation is a client of the server, so it ends first.
    xserver_detail::Stop(animationPid_);
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test's body but not TearDown, which is why TearDown checks
    // program_ before stopping it.
    ASSERT_NE(server_, nullptr);
    ASSERT_FALSE(animation_.empty()) << server_->Log();
    folder_ = server_->Home() + "/Pictures/Capturas Velamira";
    settings_ = server_->ConfigHome() + "/Tessaluna/Velamira.conf";
  }
  void TearDown() override {
    // The program stops before its folders go, so it cannot write into them again. The tests count
    // files, and a clip left over would spoil the next one's count.
    if (program_ > 0) xserver_detail::Stop(program_);
    fs::remove_all(server_->Home() + "/Pictures");
    fs::remove_all(server_->ConfigHome() + "/Tessaluna");
  }

  static std::string WindowId(const std::string& name) { return WindowNamed(*server_, name); }
  static bool WindowShown(const std::string& name) { return WindowNamedShown(*server_, name); }
  static std::string Title(const std::string& id) {
    const auto out = server_->Run({"xdotool", "getwindowname", id});
    return out ? *out : "";
  }

  // Starts the program with its frame over the animation (the counter in
  // the hole) and `extra` settings; the hole's rectangle.
  Geometry Start(const std::string& extra, int frameWidth = 460) {
    fs::create_directories(fs::path(settings_).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the settings are complete
    // on disk before the program is spawned. `extra` lands in the [General] section.
    std::ofstream(settings_, std::ios::trunc) << "[General]\nmostrarAyuda=0\ntop=224\nleft=410\nwidth="
                                              << frameWidth << "\nheight=350\n"
                                              << extra;
    program_ = xserver_detail::Spawn({VELAMIRA_PROGRAM}, server_->Environment(), server_->LogFile());
    // The parenthesis tells the frame, whose title goes on with its size, from the dialogs titled
    // just "Velamira".
    frame_ = WindowId("^Velamira \\(");
    const Geometry g = GeometryOf(*server_, frame_);
    server_->Run({"xdotool", "windowactivate", "--sync", frame_});
    // The frame takes 4 pixels at the left, right and bottom and 64 at the top. A window of
    // 460x350 thus leaves a hole of 452x282.
    return Geometry{g.x + 4, g.y + 64, g.width - 8, g.height - 68};
  }
  void CloseDialog() {
    // Two rounds at most, in case a second dialog follows the first or one Escape is not enough.
    // With no dialog shown it does nothing.
    for (int i = 0; i < 2 && WindowShown("^(Velamira|Grabación terminada|Error)$"); ++i) {
      const std::string dialog = WindowId("^(Velamira|Grabación terminada|Error)$");
      server_->Run({"xdotool", "windowactivate", "--sync", dialog, "key", "Escape"});
      WaitUntil([] { return !WindowShown("^(Velamira|Grabación terminada|Error)$"); }, 5s);
    }
  }
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception; the tests that remove the folder rely on it.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
    return names;
  }

  // Records for `seconds`, then checks every frame of the clip.
  void RecordAndCheck(const Geometry& hole, double rate, const char* extension) {
    const CommandRun start = RunProgram(*server_, {"--record", "start"});
    ASSERT_EQ(start.status, 0) << start.err << server_->Log();
    EXPECT_EQ(start.out, "");
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return Title(frame_).find("grabando") != std::string::npos; }, 2s))
        << "the title shows the elapsed time: " << Title(frame_);
    // Counted from `begun`, so the wait for the title is part of the five seconds and does not
    // lengthen the clip.
    std::this_thread::sleep_until(begun + 5s);
    const CommandRun stop = RunProgram(*server_, {"--record", "stop"});
    // Taken after `stop` has returned, so it also includes the time that command needed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_EQ(stop.status, 0) << stop.err << server_->Log();
    ASSERT_FALSE(stop.out.empty());
    // Drops the newline after the path. The check for empty output above keeps size() - 1 from
    // wrapping around.
    const std::string clip = stop.out.substr(0, stop.out.size() - 1);
    EXPECT_EQ(fs::path(clip).parent_path().string(), folder_);
    EXPECT_EQ(fs::path(clip).extension().string(), extension);
    // The checker gets the hole's corner relative to the animation window: a hole at 414,288 over
    // a window at 380,250 is passed as 34 and 38.
    const Geometry window = GeometryOf(*server_, animation_);
    std::string report;
    const int status = RunChecker({clip, std::to_string(rate), std::to_string(seconds), std::to_string(hole.width),
                                   std::to_string(hole.height), std::to_string(hole.x - window.x),
                                   std::to_string(hole.y - window.y)},
                                  report);
    EXPECT_EQ(status, 0) << report;
    std::cout << report << std::flush;
    EXPECT_TRUE(WindowShown("^Velamira$")) << "the clip is offered as a capture is";
    EXPECT_EQ(Files(folder_), std::vector<std::string>{fs::path(clip).filename()}) << "nothing else left behind";
    CloseDialog();
  }

  static XServer* server_;
  static pid_t animationPid_;
  static std::string animation_;
  // -1 until Start has spawned the program.
  pid_t program_ = -1;
  std::string frame_;
  std::string folder_;
  std::string settings_;
};

XServer* Recording::server_ = nullptr;
pid_t Recording::animationPid_ = -1;
std::string Recording::animation_;

TEST_F(Recording, AnAnimatedGifHoldsEveryFrameOfTheWindowAtItsRate) {
  // An odd width on purpose: GIF keeps any size.
  const Geometry hole = Start("grabacionFormato=GIF\n", 459);
  // 459 less the two margins of 4. Checked first, because with an even width the test would no
  // longer cover the odd case.
  ASSERT_EQ(hole.width, 451);
  RecordAndCheck(hole, 15, ".gif");
}

TEST_F(Recording, AnMp4HoldsEveryFrameOfTheWindowAtItsRate) {
  const Geometry hole = Start("grabacionFormato=MP4\n");
  RecordAndCheck(hole, 30, ".mp4");
}

TEST_F(Recording, TheKeysStartAndStopAndTheFrameKeepsItsPlaceMeanwhile) {
  const Geometry hole = Start("grabacionFormato=GIF\n");
  server_->Run({"xdotool", "key", "ctrl+shift+F12"});
  ASSERT_TRUE(WaitUntil([&] { return Title(frame_).find("grabando") != std::string::npos; }, 3s)) << Title(frame_);
  // A drag on the title strip and an arrow key would move it.
  const Geometry before = GeometryOf(*server_, frame_);
  // Pressed 12 pixels below the top, within the 64 above the hole. A frame that followed the drag
  // would end 100 pixels further right and 68 lower.
  server_->Run({"xdotool", "mousemove", std::to_string(before.x + 150), std::to_string(before.y + 12), "mousedown",
                "1", "mousemove", std::to_string(before.x + 250), std::to_string(before.y + 80), "mouseup", "1"});
  server_->Run({"xdotool", "key", "Right"});
  // Nothing signals that a move did not happen, so the frame gets half a second in which it could.
  std::this_thread::sleep_for(500ms);
  const Geometry during = GeometryOf(*server_, frame_);
  EXPECT_EQ(during.x, before.x);
  EXPECT_EQ(during.y, before.y);
  // The width counts too, since an arrow key can grow the hole instead of shifting the window.
  EXPECT_EQ(during.width, before.width);
  server_->Run({"xdotool", "key", "ctrl+shift+F12"});
  // Unlike `--record stop`, the keys give no reply to wait for, so the folder is polled until the
  // clip has its name.
  ASSERT_TRUE(WaitUntil([&] { return Files(folder_).size() == 1; }, 10s)) << server_->Log();
  EXPECT_EQ(fs::path(Files(folder_).front()).extension(), ".gif");
  EXPECT_TRUE(WaitUntil([] { return WindowShown("^Velamira$"); }, 5s));
  CloseDialog();
  EXPECT_TRUE(WaitUntil([&] { return Title(frame_).find("grabando") == std::string::npos; }, 3s));
  (void)hole;
}

TEST_F(Recording, StopWhenNothingRecordsAndStartDuringACaptureAreRefused) {
  Start("grabacionFormato=GIF\n");
  const CommandRun idle = RunProgram(*server_, {"--record", "stop"});
  EXPECT_EQ(idle.status, 1);
  EXPECT_EQ(idle.err, "velamira: no hay ninguna grabación en curso\n");

  // Stop pressed twice: the clip once, then nothing to stop.
  ASSERT_EQ(RunProgram(*server_, {"--record", "start"}).status, 0);
  std::this_thread::sleep_for(500ms);
  const CommandRun first = RunProgram(*server_, {"--record", "stop"});
  const CommandRun second = RunProgram(*server_, {"--record", "stop"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 1);
  // Counted without waiting: `stop` must not return before the clip is in place.
  EXPECT_EQ(Files(folder_).size(), 1u);
  // The clip's own dialog has to go first, so that the refusal below comes from the capture's
  // dialog.
  CloseDialog();

  // A capture whose dialog is open keeps the recording from starting.
  ASSERT_EQ(RunProgram(*server_, {"--capture"}).status, 0);
  const CommandRun during = RunProgram(*server_, {"--record", "start"});
  EXPECT_EQ(during.status, 1);
  EXPECT_EQ(during.err, "velamira: otra captura sigue en curso; cierra su ventana y vuelve a intentarlo\n");
  CloseDialog();
  EXPECT_EQ(Files(folder_).size(), 2u) << "the clip and the capture, nothing more";

  // A word the option does not know gives status 2, apart from the 1 of a request refused for the
  // moment.
  const CommandRun wrong = RunProgram(*server_, {"--record", "pause"});
  EXPECT_EQ(wrong.status, 2);
}

TEST_F(Recording, AFolderRemovedMidwayEndsWithTheErrorBoxAndNoFile) {
  Start("grabacionFormato=MP4\n");
  ASSERT_EQ(RunProgram(*server_, {"--record", "start"}).status, 0);
  std::this_thread::sleep_for(700ms);
  // The clip has no name until it is complete: the folder looks empty and
  // goes.
  EXPECT_TRUE(Files(folder_).empty());
  fs::remove_all(folder_);
  const CommandRun stop = RunProgram(*server_, {"--record", "stop"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.err.find("la grabación no se pudo guardar en la carpeta de capturas"), std::string::npos) << stop.err;
  EXPECT_TRUE(WaitUntil([] { return WindowShown("^Error$"); }, 5s)) << "the usual error box";
  CloseDialog();
  // The folder may be gone or made anew; either passes as long as it holds no file.
  EXPECT_FALSE(fs::exists(folder_) && !Files(folder_).empty());
}

TEST_F(Recording, AFullDiskEndsTheRecordingWithTheErrorBoxAndNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // The mount needs an existing directory, and must be in place before the program starts to write
  // there.
  fs::create_directories(folder_);
  ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=48k"), 0) << std::strerror(errno);
  // Unmounts on every way out of the test, a failed ASSERT included, and before TearDown, whose
  // remove_all cannot delete a mount point. MNT_DETACH lets it succeed while the program, still
  // running then, has the file system in use.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder_};
  Start("grabacionFormato=GIF\n");
  ASSERT_EQ(RunProgram(*server_, {"--record", "start"}).status, 0);
  // The square moves on every frame: the disk fills within seconds, and the
  // recording ends by itself.
  EXPECT_TRUE(WaitUntil([] { return WindowShown("^Error$"); }, 20s)) << server_->Log();
  // The title is back to the hole's size although no `stop` was sent.
  EXPECT_NE(Title(frame_).find("px captura con marco"), std::string::npos) << Title(frame_);
  CloseDialog();
  EXPECT_TRUE(Files(folder_).empty()) << "what was written is gone";
  const CommandRun stop = RunProgram(*server_, {"--record", "stop"});
  EXPECT_EQ(stop.status, 1) << "it has ended already";
}

}  // namespace
