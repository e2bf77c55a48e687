// The whole program on a real X server (Xvfb and openbox), driven the way a
// user drives it: keys and clicks sent with xdotool, the screen read back
// with ImageMagick's import, the clipboard with xclip.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "Ppm.h"
#include "ProgramRun.h"
#include "WindowGeometry.h"
#include "XServer.h"

namespace fs = std::filesystem;
using namespace velamira;
using namespace velamira::testsupport;
using namespace std::chrono_literals;

namespace {

// A picture of 16 x 16 blocks in clearly different colours: easy to compare,
// and gentle with JPEG.
PpmImage MakePattern(int width, int height) {
  PpmImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int bx = x / 16, by = y / 16;
      std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(40 + (bx * 37) % 200);
      p[1] = static_cast<std::uint8_t>(30 + (by * 53) % 200);
      p[2] = static_cast<std::uint8_t>(60 + ((bx + by) * 29) % 180);
    }
  }
  return image;
}

PpmImage Crop(const PpmImage& image, int left, int top, int width, int height) {
  PpmImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    std::copy_n(&image.rgb[(static_cast<std::size_t>(top + y) * image.width + left) * 3], width * 3,
                &out.rgb[static_cast<std::size_t>(y) * width * 3]);
  }
  return out;
}

class Program : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer();
    server_->Run({"xsetroot", "-solid", "#336699"});
    const std::string pattern = server_->Home() + "/pattern.ppm";
    WritePpm(pattern, MakePattern(640, 480));
    patternPid_ = xserver_detail::Spawn({"display", "-title", "Patron", "-geometry", "+380+250", pattern},
                                        server_->Environment(), server_->LogFile());
    patternWindow_ = WindowId("^Patron$");
  }
  static void TearDownTestSuite() {
    xserver_detail::Stop(patternPid_);
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    folder_ = server_->Home() + "/Pictures/Capturas Velamira";
    settings_ = server_->ConfigHome() + "/Tessaluna/Velamira.conf";
    // Not a first run: the quick help stays closed unless a test wants it.
    WriteSettings("[General]\nmostrarAyuda=0\n");
  }
  void TearDown() override {
    for (pid_t pid : programs_) xserver_detail::Stop(pid);
    fs::remove_all(server_->Home() + "/Pictures");
    fs::remove_all(server_->ConfigHome() + "/Tessaluna");
  }

  void WriteSettings(const std::string& content) {
    fs::create_directories(fs::path(settings_).parent_path());
    std::ofstream(settings_, std::ios::trunc) << content;
  }
  std::string SettingsText() const {
    std::ifstream in(settings_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Closes the frame window with its close box, as a user does.
  void CloseWithCloseBox() { Click(main_.x + main_.width - 4 - 15, main_.y + 4 + 10); }
  bool ProgramEnded() {
    return WaitUntil([this] { return xserver_detail::Exited(programs_.back()); }, 10s);
  }

  static std::string WindowId(const std::string& name) { return WindowNamed(*server_, name); }
  static bool WindowShown(const std::string& name) { return WindowNamedShown(*server_, name); }
  static Geometry GeometryOf(const std::string& id) { return testsupport::GeometryOf(*server_, id); }
  static PpmImage Screen() {
    const std::string file = server_->Home() + "/screen.ppm";
    EXPECT_TRUE(server_->Run({"import", "-window", "root", "-depth", "8", file}).has_value());
    return ReadPpm(file);
  }

  // Starts the program and waits for its frame window; its id.
  std::string Start() {
    programs_.push_back(xserver_detail::Spawn({VELAMIRA_PROGRAM}, server_->Environment(), server_->LogFile()));
    const std::string id = WindowId("^Velamira \\(");
    main_ = GeometryOf(id);
    return id;
  }
  void Key(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    server_->Run(args);
  }
  // A format from the format menu, by the number of steps down to it.
  void ChooseFormat(int steps) {
    const int windows = ProgramWindows();
    ClickToolButton(206, 32);  // btn_formato opens the format menu
    ASSERT_TRUE(WaitUntil([&] { return ProgramWindows() > windows; }, 10s));
    std::vector<std::string> keys(static_cast<std::size_t>(steps), "Down");
    keys.push_back("Return");
    Key(keys);
  }
  // "Copiar al portapapeles": JPG, GIF, PNG, then it; the hidden BMP entry is skipped.
  void ChooseClipboard() { ChooseFormat(4); }
  // The program's visible windows, menus included.
  static int ProgramWindows() {
    const auto out = server_->Run({"xdotool", "search", "--onlyvisible", "--class", "velamira"});
    return out ? static_cast<int>(std::count(out->begin(), out->end(), '\n')) : 0;
  }
  void Click(int x, int y) {
    // A --sync move to where the pointer already is waits for a motion that
    // never comes (xdotool gives up after some 15 s): step aside first.
    server_->Run({"xdotool", "mousemove", std::to_string(x == 0 ? 1 : 0), "0", "mousemove", "--sync",
                  std::to_string(x), std::to_string(y), "click", "1"});
  }
  // A tool bar button, by its offset from the left of the bar and its width.
  void ClickToolButton(int offset, int width) { Click(main_.x + 4 + offset + width / 2, main_.y + 27 + 18); }

  std::set<std::string> Captures() const {
    std::set<std::string> names;
    if (!fs::is_directory(folder_)) return names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().string());
    return names;
  }
  // The next complete capture file, once the post-capture dialog shows it.
  std::string NextCapture(const std::set<std::string>& before) {
    std::string found;
    WaitUntil(
        [&] {
          for (const std::string& name : Captures()) {
            if (!before.count(name) && fs::file_size(name) > 0) found = name;
          }
          return !found.empty() && WindowShown("^Velamira$");
        },
        20s);
    return found;
  }
  // CTRL+F12 as if pressed in the active window; the new file, or empty.
  std::string CaptureWithHotKey() {
    const auto before = Captures();
    Key({"ctrl+F12"});
    return NextCapture(before);
  }
  PpmImage Decode(const std::string& jpeg) {
    const std::string out = server_->Home() + "/decoded.ppm";
    const auto ppm = RunCapture({"djpeg", "-outfile", out, jpeg}, server_->LogFile());
    EXPECT_TRUE(ppm.has_value());
    return ReadPpm(out);
  }
  // What our writer makes of these pixels: it is byte-identical to cjpeg with
  // the same settings, so a capture of exactly these pixels has these bytes.
  std::string ReferenceJpeg(const PpmImage& pixels) {
    const std::string in = server_->Home() + "/expected.ppm", out = server_->Home() + "/expected.jpg";
    WritePpm(in, pixels);
    EXPECT_TRUE(RunCapture({"cjpeg", "-quality", "90", "-dct", "float", "-baseline", "-outfile", out, in},
                           server_->LogFile())
                    .has_value());
    return ReadFile(out);
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Types `pattern` into the options dialog's name box and accepts it; the
  // dialog opens from the tool bar's context menu.
  void SetNamePattern(const std::string& pattern) {
    const int windows = ProgramWindows();
    server_->Run({"xdotool", "mousemove", "--sync", std::to_string(main_.x + 4 + 260),
                  std::to_string(main_.y + 27 + 30), "click", "3"});
    ASSERT_TRUE(WaitUntil([&] { return ProgramWindows() > windows; }, 10s));
    Key({"Down", "Down", "Down", "Down", "Down", "Return"});  // the four visible format entries, then "Opciones"
    const std::string options = WindowId("^Velamira$");
    ASSERT_FALSE(options.empty());
    const Geometry dialog = GeometryOf(options);
    Click(dialog.x + 8 + 8 + 60, dialog.y + 56 + 122 + 10);  // EditNombres
    Key({"ctrl+a", "BackSpace"});
    if (!pattern.empty()) server_->Run({"xdotool", "type", "--delay", "20", pattern});
    Key({"Return"});  // "Aceptar"
    ASSERT_TRUE(WaitUntil([] { return !WindowShown("^Velamira$"); }, 10s));
  }
  void CloseDialog() {
    const std::string dialog = WindowId("^Velamira$");
    server_->Run({"xdotool", "windowactivate", "--sync", dialog, "key", "Escape"});
    WaitUntil([] { return !WindowShown("^Velamira$"); }, 10s);
  }

  static XServer* server_;
  static pid_t patternPid_;
  static std::string patternWindow_;
  std::vector<pid_t> programs_;
  std::string folder_;
  Geometry main_;
  std::string settings_;
};

XServer* Program::server_ = nullptr;
pid_t Program::patternPid_ = -1;
std::string Program::patternWindow_;

TEST_F(Program, TheHoleShowsTheScreenBelow) {
  Start();
  const PpmImage screen = Screen();
  const Geometry pattern = GeometryOf(patternWindow_);
  const PpmImage expected = MakePattern(640, 480);
  // Inside the hole: the picture under the window, pixel for pixel.
  int compared = 0;
  for (int y = main_.y + 64; y < main_.y + main_.height - 4; y += 7) {
    for (int x = main_.x + 4; x < main_.x + main_.width - 4; x += 7) {
      const int px = x - pattern.x, py = y - pattern.y;
      if (px < 0 || py < 0 || px >= 640 || py >= 480) continue;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(screen.rgb[(static_cast<std::size_t>(y) * screen.width + x) * 3 + c],
                  expected.rgb[(static_cast<std::size_t>(py) * 640 + px) * 3 + c])
            << x << "," << y;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000);
  // On the frame: the window's own navy border.
  const std::uint8_t* border = &screen.rgb[(static_cast<std::size_t>(main_.y + 200) * screen.width + main_.x + 1) * 3];
  EXPECT_EQ(border[0], 0);
  EXPECT_EQ(border[1], 0);
  EXPECT_EQ(border[2], 128);
}

TEST_F(Program, HotKeyInAnotherWindowCapturesTheHole) {
  Start();
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const PpmImage screen = Screen();
  const std::string file = CaptureWithHotKey();
  ASSERT_FALSE(file.empty()) << server_->Log();
  const PpmImage captured = Decode(file);
  ASSERT_EQ(captured.width, 451);
  ASSERT_EQ(captured.height, 282);
  EXPECT_TRUE(ReadFile(file) == ReferenceJpeg(Crop(screen, main_.x + 4, main_.y + 64, 451, 282)))
      << "the file holds exactly the pixels under the hole";
  CloseDialog();
}

TEST_F(Program, ActiveWindowModeCapturesTheOtherWindowWithItsFrame) {
  Start();
  ClickToolButton(136, 32);  // btn_ventana
  ASSERT_FALSE(WindowId("captura ventana activa").empty());
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const auto extents = server_->Run({"xprop", "-id", patternWindow_, "_NET_FRAME_EXTENTS"});
  ASSERT_TRUE(extents.has_value());
  int left = 0, right = 0, top = 0, bottom = 0;
  ASSERT_EQ(std::sscanf(extents->c_str() + extents->find('=') + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom), 4)
      << *extents;
  EXPECT_GT(top, 0) << "openbox gives the window a title bar";
  const Geometry client = GeometryOf(patternWindow_);
  const PpmImage screen = Screen();
  const std::string file = CaptureWithHotKey();
  ASSERT_FALSE(file.empty()) << server_->Log();
  const PpmImage captured = Decode(file);
  EXPECT_EQ(captured.width, client.width + left + right);
  EXPECT_EQ(captured.height, client.height + top + bottom);
  EXPECT_TRUE(ReadFile(file) == ReferenceJpeg(Crop(screen, client.x - left, client.y - top, captured.width,
                                                  captured.height)))
      << "the file holds exactly the window and its frame";
  CloseDialog();
}

TEST_F(Program, TheWindowTitleNamesTheFileThroughThePattern) {
  Start();
  ASSERT_NO_FATAL_FAILURE(SetNamePattern("%titulo - %n"));

  ClickToolButton(136, 32);  // btn_ventana
  ASSERT_FALSE(WindowId("captura ventana activa").empty());
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const std::string file = CaptureWithHotKey();
  EXPECT_EQ(fs::path(file).filename().string(), "Patron - 1.jpg");
  CloseDialog();
}

TEST_F(Program, FullScreenModeCapturesThePrimaryScreen) {
  Start();
  ClickToolButton(104, 32);  // btn_pantalla_completa
  ASSERT_FALSE(WindowId("captura pantalla completa").empty());
  const std::string file = CaptureWithHotKey();
  ASSERT_FALSE(file.empty()) << server_->Log();
  const PpmImage captured = Decode(file);
  EXPECT_EQ(captured.width, 1280);
  EXPECT_EQ(captured.height, 800);
  CloseDialog();
}

TEST_F(Program, ClipboardOutputCanBeReadBack) {
  Start();
  ASSERT_NO_FATAL_FAILURE(ChooseClipboard());
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const PpmImage screen = Screen();
  Key({"ctrl+F12"});
  const std::string box = WindowId("^Captura realizada$");
  ASSERT_FALSE(box.empty()) << "the clipboard message";
  const std::string png = server_->Home() + "/clip.png", ppm = server_->Home() + "/clip.ppm";
  const auto bytes = server_->Run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(bytes.has_value());
  std::ofstream(png, std::ios::binary) << *bytes;
  ASSERT_TRUE(server_->Run({"convert", png, "-depth", "8", ppm}).has_value());
  const PpmImage clip = ReadPpm(ppm);
  ASSERT_EQ(clip.width, 451);
  ASSERT_EQ(clip.height, 282);
  EXPECT_EQ(clip.rgb, Crop(screen, main_.x + 4, main_.y + 64, 451, 282).rgb);
  EXPECT_TRUE(Captures().empty()) << "no file for a clipboard capture";
  server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
}

// PNG is lossless: the file holds the very pixels of the screen under the
// hole, as netpbm reads them.
TEST_F(Program, PngOutputHoldsTheScreenExactly) {
  Start();
  const int windows = ProgramWindows();
  ClickToolButton(206, 32);  // btn_formato opens the format menu
  ASSERT_TRUE(WaitUntil([&] { return ProgramWindows() > windows; }, 10s));
  Key({"Down", "Down", "Down", "Return"});  // "PNG (sin pérdida)", after JPG and GIF
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const PpmImage screen = Screen();
  const std::string file = CaptureWithHotKey();
  ASSERT_FALSE(file.empty()) << server_->Log();
  EXPECT_EQ(fs::path(file).extension().string(), ".png");
  const std::string out = server_->Home() + "/decoded.ppm";
  const auto pnm = RunCapture({"pngtopnm", file}, server_->LogFile());
  ASSERT_TRUE(pnm.has_value());
  std::ofstream(out, std::ios::binary) << *pnm;
  const PpmImage captured = ReadPpm(out);
  ASSERT_EQ(captured.width, 451);
  ASSERT_EQ(captured.height, 282);
  EXPECT_TRUE(captured.rgb == Crop(screen, main_.x + 4, main_.y + 64, 451, 282).rgb)
      << "the file holds exactly the pixels under the hole";
  CloseDialog();
}

// Another program holding CTRL+F12: here a Velamira of another session on
// the same display (its own runtime folder, so not the same instance), the
// one program sure to grab that key.
TEST_F(Program, ASecondInstanceWarnsThatTheHotKeyIsTaken) {
  Start();
  auto env = server_->Environment();
  env["XDG_RUNTIME_DIR"] = server_->Home() + "/otra-sesion";
  fs::create_directories(env["XDG_RUNTIME_DIR"]);
  fs::permissions(env["XDG_RUNTIME_DIR"], fs::perms::owner_all);
  programs_.push_back(xserver_detail::Spawn({VELAMIRA_PROGRAM}, env, server_->LogFile()));
  const std::string warning = WindowId("^Hot-key no activada$");
  EXPECT_FALSE(warning.empty());
  if (!warning.empty()) server_->Run({"xdotool", "windowactivate", "--sync", warning, "key", "Return"});
}

TEST_F(Program, ASaveThatFailsIsReportedAndTheProgramGoesOn) {
  // A file where the capture folder should be: nothing can be written there.
  fs::create_directories(server_->Home() + "/Pictures");
  std::ofstream(folder_) << "not a folder";
  Start();
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  Key({"ctrl+F12"});
  const std::string box = WindowId("^Error$");
  ASSERT_FALSE(box.empty()) << server_->Log();
  server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
  EXPECT_TRUE(WaitUntil([] { return !WindowShown("^Error$"); }, 10s));
  EXPECT_FALSE(xserver_detail::Exited(programs_.back()));
  EXPECT_FALSE(WindowId("^Velamira \\(").empty()) << "the frame window is still there";
}

}  // namespace

namespace {

TEST_F(Program, FirstRunOpensTheQuickHelpAndRemembersItsBox) {
  fs::remove_all(server_->ConfigHome() + "/Tessaluna");
  Start();
  const std::string help = WindowId("^Ayuda de Velamira$");
  ASSERT_FALSE(help.empty()) << server_->Log();
  // "Cerrar" is the default button.
  server_->Run({"xdotool", "windowactivate", "--sync", help, "key", "Return"});
  EXPECT_TRUE(WaitUntil([] { return !WindowShown("^Ayuda de Velamira$"); }, 10s));
  EXPECT_NE(SettingsText().find("mostrarAyuda=1"), std::string::npos) << SettingsText();
}

TEST_F(Program, PlaceAndSizeSurviveARestart) {
  const std::string id = Start();
  const Geometry first = main_;
  server_->Run({"xdotool", "windowactivate", "--sync", id});
  // Five pixels right and two down, then a hole one pixel taller and one narrower.
  Key({"ctrl+Right", "ctrl+Right", "ctrl+Right", "ctrl+Right", "ctrl+Right", "ctrl+Down", "ctrl+Down", "Down",
       "Left"});
  ASSERT_TRUE(WaitUntil([&] { return !WindowId("^Velamira \\(450px x 283px").empty(); }, 10s));
  main_ = GeometryOf(id);
  EXPECT_EQ(main_.x, first.x + 5);
  EXPECT_EQ(main_.y, first.y + 2);
  const Geometry moved = main_;
  CloseWithCloseBox();
  ASSERT_TRUE(ProgramEnded()) << server_->Log();
  const std::string stored = SettingsText();
  EXPECT_NE(stored.find("left=" + std::to_string(moved.x)), std::string::npos) << stored;
  EXPECT_NE(stored.find("width=458"), std::string::npos) << stored;
  EXPECT_NE(stored.find("height=351"), std::string::npos) << stored;
  EXPECT_NE(stored.find("UltimoFormato=JPG"), std::string::npos) << stored;
  EXPECT_NE(stored.find("mostrarAyuda=0"), std::string::npos) << "the flag is kept";

  Start();
  EXPECT_EQ(main_.x, moved.x);
  EXPECT_EQ(main_.y, moved.y);
  EXPECT_EQ(main_.width, 458);
  EXPECT_EQ(main_.height, 351);
  EXPECT_FALSE(WindowShown("^Ayuda de Velamira$"));
}

// The lines of `xwininfo -tree` for the window `id` (or the root).
std::vector<std::string> WindowTree(XServer& server, const std::string& id) {
  std::vector<std::string> args{"xwininfo", "-tree"};
  if (id.empty()) {
    args.push_back("-root");
  } else {
    args.insert(args.end(), {"-id", id});
  }
  std::vector<std::string> lines;
  if (const auto out = server.Run(args)) {
    std::istringstream in(*out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

TEST_F(Program, TheIconSitsInTheNotificationAreaWhileTheProgramRuns) {
  const pid_t trayer = xserver_detail::Spawn(
      {"trayer", "--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", "80", "--height", "24"},
      server_->Environment(), server_->LogFile());
  std::string panel;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& line : WindowTree(*server_, "")) {
          if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
            std::istringstream(line) >> panel;
            return true;
          }
        }
        return false;
      },
      10s))
      << server_->Log();
  auto iconsOfOurs = [&] {
    int count = 0;
    for (const std::string& line : WindowTree(*server_, panel)) count += line.find("\"velamira\"") != std::string::npos;
    return count;
  };
  EXPECT_EQ(iconsOfOurs(), 0);
  Start();
  EXPECT_TRUE(WaitUntil([&] { return iconsOfOurs() == 1; }, 10s)) << "the icon docks";
  CloseWithCloseBox();
  EXPECT_TRUE(ProgramEnded());
  EXPECT_TRUE(WaitUntil([&] { return iconsOfOurs() == 0; }, 10s)) << "and leaves with the program";
  xserver_detail::Stop(trayer);
}

TEST_F(Program, SettingsThatCannotBeStoredAreReportedAndTheProgramStillEnds) {
  // A file where the settings folder should be: nothing can be stored there.
  fs::remove_all(server_->ConfigHome() + "/Tessaluna");
  std::ofstream(server_->ConfigHome() + "/Tessaluna") << "not a folder";
  Start();
  // Nothing stored: a first run, so the help opens; its close cannot store
  // the flag either.
  const std::string help = WindowId("^Ayuda de Velamira$");
  ASSERT_FALSE(help.empty()) << server_->Log();
  server_->Run({"xdotool", "windowactivate", "--sync", help, "key", "Return"});
  for (const char* step : {"help", "main window"}) {
    const std::string box = WindowId("^Error guardando configuración$");
    ASSERT_FALSE(box.empty()) << step << server_->Log();
    server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
    EXPECT_TRUE(WaitUntil([] { return !WindowShown("^Error guardando configuración$"); }, 10s));
    if (std::string(step) == "help") CloseWithCloseBox();
  }
  EXPECT_TRUE(ProgramEnded());
  fs::remove(server_->ConfigHome() + "/Tessaluna");
}

// A FIFO where the settings file should be would block a program that opened
// it: the program starts on its defaults, says so once, and leaves the FIFO
// as it was.
TEST_F(Program, AFifoInPlaceOfTheSettingsIsNeverOpened) {
  fs::remove(settings_);
  ASSERT_EQ(::mkfifo(settings_.c_str(), 0644), 0);
  // Told before the frame shows.
  programs_.push_back(xserver_detail::Spawn({VELAMIRA_PROGRAM}, server_->Environment(), server_->LogFile()));
  const std::string box = WindowId("^Error guardando configuración$");
  ASSERT_FALSE(box.empty()) << server_->Log();
  server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
  EXPECT_TRUE(WaitUntil([] { return !WindowShown("^Error guardando configuración$"); }, 10s));
  EXPECT_FALSE(WindowId("^Velamira \\(").empty()) << "the frame did not appear";
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(settings_)));
}

}  // namespace

// A loopback port that accepts connections now.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST_F(Program, UploadSendsTheCaptureToTheServiceAndEveryButtonSharesItsLink) {
  if (std::string(VELAMIRA_SERVICE_URL) != "http://127.0.0.1:8642/")
    GTEST_SKIP() << "built for the web service at " << VELAMIRA_SERVICE_URL;
  if (Listening(8642)) GTEST_SKIP() << "another web service already listens on 127.0.0.1:8642";
  const std::string data = server_->Home() + "/shots";
  const pid_t service = xserver_detail::Spawn(
      {VELAMIRA_SERVICE_PROGRAM, "--port", "8642", "--data", data}, server_->Environment(), server_->LogFile());
  programs_.push_back(service);
  ASSERT_TRUE(WaitUntil([] { return Listening(8642); }, 10s)) << server_->Log();

  // The desktop's opener, replaced by one that writes down what it is given.
  const std::string bin = server_->Home() + "/bin", opened = server_->Home() + "/opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  fs::remove(opened);
  auto environment = server_->Environment();
  environment["PATH"] = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  programs_.push_back(xserver_detail::Spawn({VELAMIRA_PROGRAM}, environment, server_->LogFile()));
  main_ = GeometryOf(WindowId("^Velamira \\("));

  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const std::string capture = CaptureWithHotKey();
  ASSERT_FALSE(capture.empty()) << server_->Log();
  const Geometry dialog = GeometryOf(WindowId("^Velamira$"));
  const auto openedLines = [&] {
    std::ifstream in(opened);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  Click(dialog.x + 182 + 22, dialog.y + 50 + 23);  // "Subir a ..."
  ASSERT_TRUE(WaitUntil([&] { return !openedLines().empty(); }, 20s)) << server_->Log();
  const std::string link = openedLines()[0];
  ASSERT_EQ(link.rfind("http://127.0.0.1:8642/shots/", 0), 0u) << link;
  const std::string id = link.substr(std::strlen("http://127.0.0.1:8642/shots/"));
  // The service holds the capture, byte for byte, under the link's id.
  EXPECT_EQ(ReadFile(data + "/" + id + ".jpg"), ReadFile(capture));

  // Twitter, in the share box: the cached link, no second upload.
  Click(dialog.x + 14 + 122 + 24, dialog.y + 134 + 18 + 22);
  ASSERT_TRUE(WaitUntil([&] { return openedLines().size() == 2; }, 20s)) << server_->Log();
  EXPECT_EQ(openedLines()[1], "https://twitter.com/home?status=" + link);
  int stored = 0;
  for (const auto& entry : fs::directory_iterator(data)) stored += entry.path().extension() == ".jpg";
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(WindowShown("^Velamira$")) << "the dialog stays open";
  CloseDialog();
}

namespace {

TEST_F(Program, TheCaptureCommandPrintsTheFileThatHoldsTheHoleAndDoesNotWaitForTheDialog) {
  Start();
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const PpmImage screen = Screen();
  const CommandRun run = RunProgram(*server_, {"--capture"});
  ASSERT_EQ(run.status, 0) << run.err << server_->Log();
  EXPECT_EQ(run.err, "");
  ASSERT_FALSE(run.out.empty());
  ASSERT_EQ(run.out.back(), '\n');
  const std::string file = run.out.substr(0, run.out.size() - 1);
  EXPECT_EQ(fs::path(file).parent_path().string(), folder_) << "the full path";
  EXPECT_TRUE(ReadFile(file) == ReferenceJpeg(Crop(screen, main_.x + 4, main_.y + 64, 451, 282)))
      << "the file is complete and holds exactly the pixels under the hole";
  EXPECT_FALSE(WindowId("^Velamira$").empty()) << "the post-capture dialog is still open";

  // Pressed again while that dialog is open: the program ignores it, as it
  // does the hot-key, and the command says so.
  const CommandRun again = RunProgram(*server_, {"--capture"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "velamira: otra captura sigue en curso; cierra su ventana y vuelve a intentarlo\n");
  EXPECT_EQ(Captures().size(), 1u);
  CloseDialog();
}

// One instance per user and display: a second start brings the running
// frame to the front and ends at once; once the first has closed, the next
// start takes its place and the capture command reaches that one.
TEST_F(Program, ASecondStartBringsTheRunningFrameForwardAndEnds) {
  const std::string frame = Start();
  ASSERT_FALSE(frame.empty()) << server_->Log();
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  programs_.push_back(xserver_detail::Spawn({VELAMIRA_PROGRAM}, server_->Environment(), server_->LogFile()));
  EXPECT_TRUE(WaitUntil([this] { return xserver_detail::Exited(programs_.back()); }, 10s)) << "the second start ends";
  EXPECT_TRUE(WaitUntil(
      [&frame] {
        const auto active = server_->Run({"xdotool", "getactivewindow"});
        return active && active->substr(0, active->find('\n')) == frame;
      },
      10s))
      << "the running frame comes to the front";
  const auto frames = server_->Run({"xdotool", "search", "--onlyvisible", "--name", "^Velamira \\("});
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(std::count(frames->begin(), frames->end(), '\n'), 1) << *frames;

  programs_.pop_back();  // ended: the first is the one to close
  CloseWithCloseBox();
  ASSERT_TRUE(ProgramEnded());
  Start();
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const CommandRun run = RunProgram(*server_, {"--capture"});
  EXPECT_EQ(run.status, 0) << run.err;
  CloseDialog();
}

TEST_F(Program, TheCaptureCommandWithClipboardOutputPrintsClipboard) {
  Start();
  ASSERT_NO_FATAL_FAILURE(ChooseClipboard());
  server_->Run({"xdotool", "windowactivate", "--sync", patternWindow_});
  const CommandRun run = RunProgram(*server_, {"--capture"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "clipboard\n");
  const std::string box = WindowId("^Captura realizada$");
  ASSERT_FALSE(box.empty()) << "the program still shows its own message";
  const auto bytes = server_->Run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  EXPECT_TRUE(bytes.has_value() && !bytes->empty());
  server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
}

TEST_F(Program, TheCaptureCommandSaysWhyWhenNothingWasCaptured) {
  // No instance: a stale socket of an instance stopped by an earlier test may
  // be there, or none at all.
  const CommandRun none = RunProgram(*server_, {"--capture"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "velamira: Velamira no está abierto\n");

  // Active-window mode while our own window is the active one.
  const std::string id = Start();
  ClickToolButton(136, 32);  // btn_ventana
  ASSERT_FALSE(WindowId("captura ventana activa").empty());
  server_->Run({"xdotool", "windowactivate", "--sync", id});
  const CommandRun refused = RunProgram(*server_, {"--capture"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "velamira: captura rechazada: en el modo de ventana activa, la ventana activa es la de Velamira\n");
  const std::string box = WindowId("^Error$");
  ASSERT_FALSE(box.empty()) << "the program still shows its own message";
  server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
  EXPECT_TRUE(Captures().empty());
}

// A hole that no screen shows is no capture: the command says why, the
// program shows its box, and nothing is written. Half on the screen, the
// hole is captured as before, the part off it black.
TEST_F(Program, TheCaptureCommandRefusesAHoleOffEveryScreen) {
  const std::string id = Start();
  // Openbox keeps a tenth of a window on the screen: down and to the right,
  // that is a corner of the title strip, and the hole is below the screen.
  server_->Run({"xdotool", "windowmove", "--sync", id, "1400", "1000"});
  const Geometry moved = GeometryOf(id);
  ASSERT_TRUE(moved.x + 4 >= 1280 || moved.y + 64 >= 800) << "the hole is still on the screen at " << moved.x
                                                          << "," << moved.y;
  const CommandRun off = RunProgram(*server_, {"--capture"});
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(off.err, "velamira: no se obtuvo ninguna imagen: la zona a capturar está fuera de todas las pantallas\n");
  const std::string box = WindowId("^Error$");
  ASSERT_FALSE(box.empty()) << "the program still shows its own message";
  server_->Run({"xdotool", "windowactivate", "--sync", box, "key", "Return"});
  ASSERT_TRUE(WaitUntil([] { return !WindowShown("^Error$"); }, 10s));
  EXPECT_TRUE(Captures().empty());

  server_->Run({"xdotool", "windowmove", "--sync", id, "1000", "200"});
  const CommandRun half = RunProgram(*server_, {"--capture"});
  ASSERT_EQ(half.status, 0) << half.err;
  const PpmImage captured = Decode(half.out.substr(0, half.out.size() - 1));
  EXPECT_EQ(captured.width, 451);
  EXPECT_EQ(captured.height, 282);
  CloseDialog();
}

// A pattern of dots alone would name a hidden file: the default name is
// used instead.
TEST_F(Program, APatternOfDotsSavesUnderTheDefaultName) {
  Start();
  ASSERT_NO_FATAL_FAILURE(SetNamePattern("..."));
  const CommandRun run = RunProgram(*server_, {"--capture"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.out.empty());
  const std::string name = fs::path(run.out.substr(0, run.out.size() - 1)).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"([0-9]+-[0-9]+-[0-9]+ [0-9]+\.[0-9]+\.[0-9]+ 1\.jpg)"))) << name;
  CloseDialog();
}

TEST_F(Program, HelpListsTheCommandsAndAnUnknownOptionIsAnError) {
  const CommandRun help = RunProgram(*server_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--capture"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--help"), std::string::npos);
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--capturar"},
                                                std::vector<std::string>{"--capture", "--help"}}) {
    const CommandRun run = RunProgram(*server_, wrong);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("velamira: opción no válida: " + wrong.back() + "\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Uso: velamira"), std::string::npos);
  }
  EXPECT_EQ(ProgramWindows(), 0) << "no window opened";
}

}  // namespace
