// Screen copies from a real X server: every pixel of what a window shows,
// checked against what it painted and against ImageMagick's own copy of the
// screen; the foreground window with its openbox frame and its title.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QScreen>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "X11TestEnvironment.h"
#include "platform/qt/x11/X11ScreenGrabber.h"

namespace velamira::x11test {
namespace {

using testsupport::XServer;

// What a copied pixel must be at copy coordinates (x, y).
using TExpected = std::function<QRgb(int x, int y)>;

// Empty when every pixel has the expected blue, green and red bytes; else
// where the first few differ. The fourth byte is unused: a copy made straight
// into shared memory keeps what the display holds there.
std::string Mismatches(const TBitmap& copy, const TExpected& expected) {
  std::ostringstream report;
  int count = 0;
  for (int y = 0; y < copy.Height(); ++y) {
    const std::uint8_t* p = copy.ScanLine(y);
    for (int x = 0; x < copy.Width(); ++x, p += 4) {
      const QRgb want = expected(x, y);
      if (p[0] != qBlue(want) || p[1] != qGreen(want) || p[2] != qRed(want)) {
        if (++count <= 5) {
          report << "(" << x << "," << y << "): got BGRX " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                 << int(p[3]) << " want " << qBlue(want) << "," << qGreen(want) << "," << qRed(want) << ",0\n";
        }
      }
    }
  }
  if (count > 0) report << count << " pixels differ";
  return report.str();
}

std::optional<QImage> ImportScreen(const XServer& server) {
  const auto ppm = server.Run({"import", "-silent", "-window", "root", "-depth", "8", "ppm:-"});
  if (!ppm) return std::nullopt;
  QImage image = QImage::fromData(QByteArray::fromStdString(*ppm), "PPM");
  if (image.isNull()) return std::nullopt;
  return image.convertToFormat(QImage::Format_RGB32);
}

QRect ScreenRect() { return QRect(0, 0, 1280, 800); }

// --- Copies of a rectangle, through MIT-SHM and through GetImage ----------

class ScreenCopy : public ::testing::TestWithParam<bool> {
 protected:
  bool SharedMemory() const { return GetParam(); }
  TX11ScreenGrabber grabber_{QtDisplay(), GetParam()};
};

struct TCopyCase {
  const char* name;
  QRect window;  // where the pattern is shown
  TRect copy;    // what is copied
};

// Inside the copy, the window's pattern where the window is and black
// elsewhere (off the screen; the cases keep other windows out of the copy).
TExpected WindowOnBlack(const QRect& window, const TRect& copy) {
  return [window, copy](int x, int y) {
    const QPoint screen(copy.left + x, copy.top + y);
    if (!window.contains(screen)) return qRgb(0, 0, 0);
    return PatternColor(screen.x() - window.x(), screen.y() - window.y());
  };
}

TEST_P(ScreenCopy, CopiesWindowsPixelForPixelAndBlackOffTheScreen) {
  const std::vector<TCopyCase> cases = {
      {"exactly a window of odd size", QRect(101, 77, 301, 203), TRect{101, 77, 402, 280}},
      {"a window's inner part", QRect(300, 200, 200, 150), TRect{333, 211, 467, 349}},
      {"over the bottom-right edge", QRect(1280 - 150, 800 - 100, 150, 100), TRect{1130, 700, 1330, 840}},
      {"over the top-left edge", QRect(0, 0, 120, 90), TRect{-30, -20, 90, 70}},
      {"a one-pixel row", QRect(640, 400, 64, 3), TRect{640, 401, 704, 402}},
  };
  for (const TCopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPatternWindow window(c.window, false);
    ASSERT_TRUE(window.ShowPainted());
    const TBitmap copy = grabber_.CopyRect(c.copy);
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pfDevice);
    ASSERT_EQ(copy.Width(), c.copy.Width());
    ASSERT_EQ(copy.Height(), c.copy.Height());
    EXPECT_EQ(grabber_.UsedSharedMemory(), SharedMemory());
    EXPECT_EQ(Mismatches(copy, WindowOnBlack(c.window, c.copy)), "");
  }
}

TEST_P(ScreenCopy, RectanglesOffTheScreenAreBlackAndEmptyOnesEmpty) {
  TPatternWindow window(QRect(0, 0, 200, 200), false);
  ASSERT_TRUE(window.ShowPainted());
  const TRect offScreen[] = {{-500, -400, -10, -10}, {1280, 0, 1400, 100}, {0, 800, 50, 900}};
  for (const TRect& rect : offScreen) {
    const TBitmap copy = grabber_.CopyRect(rect);
    ASSERT_EQ(copy.Width(), rect.Width());
    ASSERT_EQ(copy.Height(), rect.Height());
    EXPECT_EQ(Mismatches(copy, [](int, int) { return qRgb(0, 0, 0); }), "");
  }
  EXPECT_TRUE(grabber_.CopyRect(TRect{10, 10, 10, 50}).Empty());
  EXPECT_TRUE(grabber_.CopyRect(TRect{10, 10, 5, 5}).Empty());
}

TEST_P(ScreenCopy, TheWholeScreenAgreesWithImageMagick) {
  TPatternWindow first(QRect(10, 20, 500, 300), false);
  TPatternWindow second(QRect(700, 450, 579, 349), false);
  ASSERT_TRUE(first.ShowPainted());
  ASSERT_TRUE(second.ShowPainted());
  const TBitmap copy = grabber_.CopyRect(TRect{0, 0, 1280, 800});
  const std::optional<QImage> reference = ImportScreen(TestServer());
  ASSERT_TRUE(reference) << TestServer().Log();
  ASSERT_EQ(reference->size(), QSize(1280, 800));
  ASSERT_EQ(copy.Width(), 1280);
  ASSERT_EQ(copy.Height(), 800);
  EXPECT_EQ(Mismatches(copy, [&](int x, int y) { return reference->pixel(x, y); }), "");
  // Not two black screens: the patterns are there.
  EXPECT_EQ(Mismatches(grabber_.CopyRect(TRect{10, 20, 510, 320}), WindowOnBlack(QRect(10, 20, 500, 300),
                                                                                  TRect{10, 20, 510, 320})),
            "");
}

TEST_P(ScreenCopy, ThePrimaryScreenIsTheWholeScreenOfOneMonitor) {
  TPatternWindow window(QRect(1000, 600, 280, 200), false);
  ASSERT_TRUE(window.ShowPainted());
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), ScreenRect());
  const TBitmap primary = grabber_.CopyPrimaryScreen();
  const TBitmap whole = grabber_.CopyRect(TRect{0, 0, 1280, 800});
  ASSERT_EQ(primary.Width(), 1280);
  ASSERT_EQ(primary.Height(), 800);
  EXPECT_EQ(Mismatches(primary,
                       [&](int x, int y) {
                         const std::uint8_t* p = whole.ScanLine(y) + 4 * x;
                         return qRgb(p[2], p[1], p[0]);
                       }),
            "");
  EXPECT_EQ(Mismatches(grabber_.CopyRect(TRect{1000, 600, 1280, 800}),
                       WindowOnBlack(QRect(1000, 600, 280, 200), TRect{1000, 600, 1280, 800})),
            "");
}

// A copy from a window that is unmapped between the check and the copy: the
// server refuses it, and the grabber says so instead of handing back black.
TEST_P(ScreenCopy, ACopyTheServerRefusesRaisesInsteadOfComingBackBlack) {
  TPatternWindow window(QRect(200, 100, 120, 80), false);
  ASSERT_TRUE(window.ShowPainted());
  TX11ScreenGrabber fromWindow(QtDisplay(), SharedMemory(), static_cast<xcb_window_t>(window.winId()));
  const TRect inside{10, 5, 110, 75};
  EXPECT_EQ(Mismatches(fromWindow.CopyRect(inside), [](int x, int y) { return PatternColor(x + 10, y + 5); }), "");

  window.hide();
  SyncWithServer();
  EXPECT_THROW(fromWindow.CopyRect(inside), EScreenCopyFailed);
}

// The hole is where the server cut the window's shape, on the screen.
TEST_P(ScreenCopy, TheHoleOfAShapedWindowIsWhereItsShapeIsCut) {
  TPatternWindow framed(QRect(300, 200, 301, 203), false);
  framed.setMask(QRegion(0, 0, 301, 203) - QRegion(5, 40, 291 - 5, 199 - 40));
  TPatternWindow plain(QRect(700, 200, 100, 100), false);
  ASSERT_TRUE(framed.ShowPainted());
  ASSERT_TRUE(plain.ShowPainted());
  EXPECT_EQ(grabber_.HoleOnScreen(framed.winId()), (TRect{305, 240, 591, 399}));
  EXPECT_EQ(grabber_.HoleOnScreen(plain.winId()), std::nullopt) << "nothing is cut out of an unshaped window";
  EXPECT_EQ(grabber_.HoleOnScreen(0), std::nullopt);
}

// Part of a window vouches for the screen only while the screen shows it.
TEST_P(ScreenCopy, APartOfAWindowIsShownOnlyWhileNothingCoversIt) {
  TPatternWindow window(QRect(100, 100, 200, 100), false);
  ASSERT_TRUE(window.ShowPainted());
  const TRect part{10, 10, 50, 20};
  EXPECT_EQ(grabber_.ShownOnScreen(window.winId(), part), (TRect{110, 110, 150, 120}));
  EXPECT_EQ(grabber_.ShownOnScreen(window.winId(), TRect{190, 10, 210, 20}), std::nullopt) << "beyond the window";

  TPatternWindow elsewhere(QRect(400, 100, 50, 50), false);
  ASSERT_TRUE(elsewhere.ShowPainted());
  EXPECT_TRUE(grabber_.ShownOnScreen(window.winId(), part).has_value()) << "a window above, but not over it";
  {
    TPatternWindow over(QRect(140, 115, 30, 30), false);
    ASSERT_TRUE(over.ShowPainted());
    EXPECT_EQ(grabber_.ShownOnScreen(window.winId(), part), std::nullopt) << "covered in part";
  }
  SyncWithServer();
  EXPECT_TRUE(grabber_.ShownOnScreen(window.winId(), part).has_value());

  TPatternWindow hanging(QRect(1250, 10, 100, 40), false);
  ASSERT_TRUE(hanging.ShowPainted());
  EXPECT_EQ(grabber_.ShownOnScreen(hanging.winId(), TRect{20, 5, 60, 15}), std::nullopt) << "off the screen";
  window.hide();
  SyncWithServer();
  EXPECT_EQ(grabber_.ShownOnScreen(window.winId(), part), std::nullopt) << "not shown";
}

INSTANTIATE_TEST_SUITE_P(X11, ScreenCopy, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SharedMemory" : "GetImage";
                         });

// --- A 16-bit display without MIT-SHM ---------------------------------------

// A second server whose pixels are 5-6-5 bits in two bytes and which has no
// shared memory: the copy must fall back to GetImage by itself and read the
// channels with the visual's masks. Narrow channels widen to 8 bits as Qt
// (and the X Render extension) widen them, by repeating their bits, so that
// a 16-bit display shows the same colours in a copy as on the screen.
class NarrowDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::XServerOptions options;
    options.screen = "640x480x16";
    options.windowManager = false;
    options.setEnvironment = false;
    options.serverArguments = {"-extension", "MIT-SHM"};
    server_ = new XServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static XServer* server_;
};

XServer* NarrowDisplay::server_ = nullptr;

TEST_F(NarrowDisplay, ConvertsSixteenBitPixelsByTheVisualsMasksWithoutSharedMemory) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(server_->Display().c_str(), &screenNumber);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owner(connection, &xcb_disconnect);
  const TX11Display display{connection, screenNumber};
  xcb_screen_t* screen = ScreenOf(display);
  ASSERT_EQ(screen->root_depth, 16);

  // 64 cells of 8x8 pixels in a row, in colours the server allocates; every
  // level of each channel appears.
  constexpr int kCell = 8;
  constexpr int kCells = 64;
  QImage pixels(kCells, 1, QImage::Format_RGB16);
  std::vector<QRgb> shiftedOnly(kCells);
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, screen->root, 0, nullptr);
  for (int k = 0; k < kCells; ++k) {
    const auto level = [](int v) { return static_cast<std::uint16_t>((v % 64) * 1040); };
    std::unique_ptr<xcb_alloc_color_reply_t, decltype(&std::free)> color(
        xcb_alloc_color_reply(connection,
                              xcb_alloc_color(connection, screen->default_colormap, level(k), level(63 - k),
                                              level(k * 37)),
                              nullptr),
        &std::free);
    ASSERT_TRUE(color);
    const std::uint32_t pixel = color->pixel;
    ASSERT_LE(pixel, 0xFFFFu);
    reinterpret_cast<std::uint16_t*>(pixels.scanLine(0))[k] = static_cast<std::uint16_t>(pixel);
    shiftedOnly[k] = qRgb(((pixel >> 11) & 0x1F) << 3, ((pixel >> 5) & 0x3F) << 2, (pixel & 0x1F) << 3);
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t cell{static_cast<std::int16_t>(k * kCell), 40, kCell, kCell};
    xcb_poly_fill_rectangle(connection, screen->root, gc, 1, &cell);
  }
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  // Qt's RGB16 is the same 5-6-5 layout as this server's visual.
  const QImage expected = pixels.convertToFormat(QImage::Format_RGB32);

  TX11ScreenGrabber grabber(display);
  const TBitmap copy = grabber.CopyRect(TRect{0, 40, kCells * kCell, 40 + kCell});
  EXPECT_FALSE(grabber.UsedSharedMemory());
  ASSERT_EQ(copy.Width(), kCells * kCell);
  ASSERT_EQ(copy.Height(), kCell);
  EXPECT_EQ(Mismatches(copy, [&](int x, int) { return expected.pixel(x / kCell, 0); }), "");
  // Full intensity must come out as 255, not 248: the colours are such that
  // a copy that only shifted the bits up would fail the check above.
  std::vector<QRgb> expectedRow(kCells);
  for (int k = 0; k < kCells; ++k) expectedRow[k] = expected.pixel(k, 0);
  EXPECT_NE(expectedRow, shiftedOnly);

  // The primary screen of a connection that is not Qt's is its whole root.
  const TBitmap whole = grabber.CopyPrimaryScreen();
  EXPECT_EQ(whole.Width(), 640);
  EXPECT_EQ(whole.Height(), 480);
}

// --- The foreground window --------------------------------------------------

std::optional<std::vector<int>> Numbers(const std::optional<std::string>& text, const std::string& after) {
  if (!text) return std::nullopt;
  const std::size_t at = text->find(after);
  if (at == std::string::npos) return std::nullopt;
  std::vector<int> numbers;
  std::istringstream in(text->substr(at + after.size()));
  int n = 0;
  char separator = 0;
  while (in >> n) {
    numbers.push_back(n);
    if (!(in >> separator) || separator != ',') break;
  }
  return numbers;
}

// The client window's position on the screen and openbox's frame extents
// around it, as the X server and the window manager state them.
struct TClientPlacement {
  QRect client;
  int left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<TClientPlacement> PlacementOf(WId window) {
  const std::string id = std::to_string(window);
  const auto extents = Numbers(TestServer().Run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}), "= ");
  const auto info = TestServer().Run({"xwininfo", "-id", id});
  const auto x = Numbers(info, "Absolute upper-left X:");
  const auto y = Numbers(info, "Absolute upper-left Y:");
  const auto width = Numbers(info, "Width:");
  const auto height = Numbers(info, "Height:");
  if (!extents || extents->size() != 4 || !x || !y || !width || !height) return std::nullopt;
  TClientPlacement placement;
  placement.client = QRect(x->at(0), y->at(0), width->at(0), height->at(0));
  placement.left = extents->at(0);
  placement.right = extents->at(1);
  placement.top = extents->at(2);
  placement.bottom = extents->at(3);
  return placement;
}

std::optional<std::string> ActiveWindowProperty() {
  return TestServer().Run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
}

// The window _NET_ACTIVE_WINDOW names; 0 for none.
std::optional<unsigned long> ActiveWindowId() {
  const auto active = ActiveWindowProperty();
  if (!active) return std::nullopt;
  if (active->find("not found") != std::string::npos) return 0;
  const std::size_t at = active->find("# ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(active->substr(at + 2), nullptr, 16);
}

class ForegroundWindow : public ::testing::Test {
 protected:
  // Shows a managed window and makes it the active one.
  std::unique_ptr<TPatternWindow> ShowActive(const QString& title, const QRect& geometry = QRect(200, 150, 320, 200)) {
    auto window = std::make_unique<TPatternWindow>(geometry, true, title);
    if (!window->ShowPainted()) return nullptr;
    const auto activated =
        TestServer().Run({"xdotool", "windowactivate", "--sync", std::to_string(window->winId())});
    if (!activated) return nullptr;
    // Raised and repainted after activation: wait for the window to be
    // shown again before copying it.
    ProcessEventsUntil([&] { return window->isActiveWindow(); });
    QApplication::processEvents();
    SyncWithServer();
    return window;
  }

  TX11ScreenGrabber grabber_{QtDisplay()};
};

TEST_F(ForegroundWindow, CopiesTheActiveWindowWithItsFrame) {
  auto window = ShowActive(QStringLiteral("Ventana de prueba"));
  ASSERT_TRUE(window) << TestServer().Log();
  const auto placement = PlacementOf(window->winId());
  ASSERT_TRUE(placement);
  // openbox puts a title bar and a border around the client.
  ASSERT_GT(placement->top, placement->bottom);
  ASSERT_GT(placement->left + placement->right, 0);

  EXPECT_EQ(grabber_.ForegroundWindowId(), static_cast<std::uint64_t>(window->winId()));
  const TBitmap copy = grabber_.CopyForegroundWindow();
  EXPECT_EQ(copy.Width(), placement->client.width() + placement->left + placement->right);
  EXPECT_EQ(copy.Height(), placement->client.height() + placement->top + placement->bottom);
  const TRect frame = grabber_.ForegroundFrameRect();
  EXPECT_EQ(frame.left, placement->client.x() - placement->left);
  EXPECT_EQ(frame.top, placement->client.y() - placement->top);

  // The client's pattern sits inside the frame where the extents say.
  TBitmap client(placement->client.width(), placement->client.height());
  for (int y = 0; y < client.Height(); ++y) {
    std::memcpy(client.ScanLine(y), copy.ScanLine(y + placement->top) + 4 * placement->left, 4 * client.Width());
  }
  EXPECT_EQ(Mismatches(client, PatternColor), "");
}

std::u32string CodePoints(const QString& text) {
  const QList<uint> ucs4 = text.toUcs4();
  return std::u32string(ucs4.begin(), ucs4.end());
}

TEST_F(ForegroundWindow, TitlesComeBackAsAtMost99CharactersOfValidUtf8) {
  // 150 characters: accented letters, a CJK one and one outside the BMP, so
  // that the cut falls after multi-byte sequences.
  QString longTitle;
  const QString pieces[] = {QStringLiteral("Año "), QStringLiteral("Ñandú "), QStringLiteral("café "),
                            QString::fromUcs4(U"\U0001D11E"), QStringLiteral("字")};
  for (int i = 0; CodePoints(longTitle).size() < 150; ++i) longTitle += pieces[i % 5];
  longTitle = QString::fromUcs4(CodePoints(longTitle).substr(0, 150).c_str(), 150);
  ASSERT_EQ(CodePoints(longTitle).size(), 150u);

  const struct {
    QString title;
    std::u32string expected;
  } cases[] = {
      {QStringLiteral("Informe — edición ñ"), CodePoints(QStringLiteral("Informe — edición ñ"))},
      {longTitle, CodePoints(longTitle).substr(0, 99)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    auto window = ShowActive(c.title);
    ASSERT_TRUE(window);
    const std::string title = grabber_.ForegroundWindowTitle();
    // QString::fromUtf8 would replace a broken sequence, so the round trip
    // is exact only for valid UTF-8.
    const QString decoded = QString::fromUtf8(title.data(), static_cast<int>(title.size()));
    EXPECT_EQ(decoded.toUtf8().toStdString(), title);
    EXPECT_EQ(CodePoints(decoded), c.expected);
  }
}

TEST_F(ForegroundWindow, FallsBackToTheLatin1WmName) {
  auto window = ShowActive(QStringLiteral("se sustituye"));
  ASSERT_TRUE(window);
  // A client that only sets the ICCCM name, in Latin-1 ("Café niño").
  const std::string id = std::to_string(window->winId());
  ASSERT_TRUE(TestServer().Run({"xprop", "-id", id, "-remove", "_NET_WM_NAME"}));
  xcb_connection_t* connection = QtDisplay().connection;
  const char latin1[] = "Caf\xE9 ni\xF1o";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                      XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(latin1) - 1, latin1);
  SyncWithServer();
  EXPECT_EQ(grabber_.ForegroundWindowTitle(), "Caf\xC3\xA9 ni\xC3\xB1o");
}

TEST_F(ForegroundWindow, NothingWhenNoWindowIsActive) {
  {
    auto window = ShowActive(QStringLiteral("Se cierra"));
    ASSERT_TRUE(window);
    ASSERT_FALSE(grabber_.CopyForegroundWindow().Empty());
  }
  // Once the last window is gone, openbox names no window as active, or
  // still names the one destroyed: either way nothing is in the foreground.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const auto active = ActiveWindowId();
    return active && (*active == 0 || !TestServer().Run({"xwininfo", "-id", std::to_string(*active)}));
  })) << ActiveWindowProperty().value_or("xprop failed");
  EXPECT_TRUE(grabber_.CopyForegroundWindow().Empty());
  EXPECT_TRUE(grabber_.ForegroundFrameRect().Empty());
  EXPECT_EQ(grabber_.ForegroundWindowTitle(), "");
}

}  // namespace
}  // namespace velamira::x11test
