// The settings' rules without a window or a file: where reading stops, what
// the off-screen correction does, what writing stores and reports, and the
// legacy import.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>

#include "CaptureDoubles.h"
#include "SettingsDoubles.h"
#include "capture/FrameLogic.h"
#include "capture/Positioning.h"
#include "platform/SettingsNames.h"
#include "platform/ShortcutRecord.h"
#include "capture/Settings.h"

namespace velamira {
namespace {

using test::MemorySettingsStore;
using test::OtherKind;

// Stands in for the settings window: each setter stores its value and then adds its name to
// `steps`, so a test can check both what was applied and in which order. Reading through Bounds()
// leaves no step, so an empty `steps` proves that no setter was called.
class FakeWindow final : public ISettingsWindow {
 public:
  // The values run left, top, width, height. This position lies within the 1280 x 800 test screen,
  // so the off-screen correction has no reason to call a setter unless a test moves the window.
  TWindowBounds bounds{100, 80, 459, 350};
  std::string folder = "/default/";
  TOutputFormat format = TOutputFormat::JPG;
  // Being optional, it tells a box that was never touched apart from one that was explicitly
  // unticked.
  std::optional<bool> noShowHelpTicked;  // untouched until set
  std::vector<std::string> steps;

  TWindowBounds Bounds() override { return bounds; }
  void SetTop(int v) override { bounds.top = v, steps.push_back("top"); }
  void SetLeft(int v) override { bounds.left = v, steps.push_back("left"); }
  void SetWidth(int v) override { bounds.width = v, steps.push_back("width"); }
  void SetHeight(int v) override { bounds.height = v, steps.push_back("height"); }
  void SetCaptureFolder(const std::string& f) override { folder = f, steps.push_back("folder"); }
  void SelectFormat(TOutputFormat f) override { format = f, steps.push_back("format"); }
  void SetNoShowHelpTicked(bool ticked) override { noShowHelpTicked = ticked, steps.push_back("box"); }
};

// A file system held in two sets of paths. Paths are compared as plain text, so a folder is found
// only when it is spelled the same way, with its closing slash.
class Folders final : public IFileSystem {
 public:
  std::set<std::string> folders, files;
  // Every path passed to RemoveFile, even one that did not exist, so an empty list means that no
  // deletion was tried at all.
  std::vector<std::string> removed;
  bool FolderExists(const std::string& p) override { return folders.count(p) > 0; }
  // True only when the folder is new: insert reports false for a path that is already in the set.
  bool CreateFolder(const std::string& p) override { return folders.insert(p).second; }
  bool FileExists(const std::string& p) override { return files.count(p) > 0; }
  TReserveResult ReserveNewFile(const std::string&) override { return TReserveResult::Failed; }
  bool RemoveFile(const std::string& p) override {
    removed.push_back(p);
    return files.erase(p) > 0;
  }
};

constexpr int kScreenW = 1280, kScreenH = 800;

// A key in which every value is present and readable. Tests spoil or replace single values of it,
// so that a difference in the result comes from that value alone. The help flag is 0, so a
// complete reading returns false and ticks the box.
MemorySettingsStore FullKey() {
  MemorySettingsStore store;
  store.keyExists = true;
  store.values = {{"top", 10},           {"left", 20},         {"width", 328}, {"height", 308},
                  {"carpetaCapturas", std::string("/stored/")}, {"UltimoFormato", std::string("GIF")},
                  {"mostrarAyuda", 0}};
  return store;
}

// Without a key ReadSettings returns true, meaning that the help is to be shown, and it does so
// before opening the store, as the count of opens shows.
TEST(ReadSettings, FirstRunKeepsTheDesignAndAsksForHelp) {
  MemorySettingsStore store;
  Folders files;
  FakeWindow window;
  const TWindowBounds before = window.bounds;
  EXPECT_TRUE(ReadSettings(store, files, window, kScreenW, kScreenH));
  EXPECT_EQ(window.bounds, before);
  EXPECT_TRUE(window.steps.empty());
  EXPECT_EQ(store.opens, 0);
}

TEST(ReadSettings, AFullKeyIsAppliedInOrder) {
  MemorySettingsStore store = FullKey();
  Folders files;
  // The stored folder has to exist here, or it would not be applied and "folder" would be absent
  // from the steps.
  files.folders.insert("/stored/");
  FakeWindow window;
  EXPECT_FALSE(ReadSettings(store, files, window, kScreenW, kScreenH));
  // The bounds list left before top, while the store is read top first: top 10 and left 20
  // therefore become {20, 10, ...}.
  EXPECT_EQ(window.bounds, (TWindowBounds{20, 10, 328, 308}));
  EXPECT_EQ(window.folder, "/stored/");
  EXPECT_EQ(window.format, TOutputFormat::GIF);
  EXPECT_EQ(window.noShowHelpTicked, true);
  EXPECT_EQ(window.steps, (std::vector<std::string>{"top", "left", "width", "height", "folder", "format", "box"}));
  EXPECT_EQ(store.reads, (std::vector<std::string>{"top", "left", "width", "height", "carpetaCapturas",
                                                   "UltimoFormato", "mostrarAyuda"}));
}

// Any value other than 0 counts as "show the help", negative ones included. The box says the
// reverse, "do not show", so 7 gives a true result and an unticked box.
TEST(ReadSettings, StoredHelpFlagIsReturnedAndTheBoxIsItsOpposite) {
  for (int stored : {1, 7, -1}) {
    MemorySettingsStore store = FullKey();
    store.values["mostrarAyuda"] = stored;
    Folders files;
    FakeWindow window;
    EXPECT_TRUE(ReadSettings(store, files, window, kScreenW, kScreenH)) << stored;
    EXPECT_EQ(window.noShowHelpTicked, false) << stored;
  }
}

// Each damaged or missing value ends the reading right there: what came
// before it stays applied, nothing after it is read.
TEST(ReadSettings, ADamagedValueEndsTheReadingWhereItIs) {
  struct Case {
    const char* name;
    std::optional<test::StoredValue> value;  // none: the value is missing
    std::vector<std::string> applied;
  };
  // Values are applied as they are read and are not rolled back. With "wide" stored as the height,
  // for example, top, left and width have already reached the window when the reading stops, and
  // folder, format and box are not reached. A number where text is expected, such as 3 for the
  // format, stops it as surely as text where a number is expected.
  const std::vector<Case> cases = {
      {"top", std::nullopt, {}},
      {"top", std::string("12"), {}},
      {"left", OtherKind{}, {"top"}},
      {"height", std::string("wide"), {"top", "left", "width"}},
      {"carpetaCapturas", OtherKind{}, {"top", "left", "width", "height"}},
      {"UltimoFormato", 3, {"top", "left", "width", "height", "folder"}},
      {"mostrarAyuda", std::nullopt, {"top", "left", "width", "height", "folder", "format"}},
      {"mostrarAyuda", std::string("true"), {"top", "left", "width", "height", "folder", "format"}},
  };
  for (const Case& c : cases) {
    MemorySettingsStore store = FullKey();
    if (c.value) {
      store.values[c.name] = *c.value;
    } else {
      store.values.erase(c.name);
    }
    Folders files;
    // With the folder present, a missing "folder" step can only mean that the reading stopped
    // before it.
    files.folders.insert("/stored/");
    FakeWindow window;
    EXPECT_FALSE(ReadSettings(store, files, window, kScreenW, kScreenH)) << c.name;
    EXPECT_EQ(window.steps, c.applied) << c.name;
    EXPECT_FALSE(window.noShowHelpTicked.has_value()) << c.name;
    // A missing value still leaves its name in `reads`, because the attempt is recorded. The last
    // name is thus the point where the reading ended.
    EXPECT_EQ(store.reads.back(), c.name);
  }
}

// The key exists but does not open, so this is not taken for a first run: the result is false,
// where a store without a key gives true.
TEST(ReadSettings, AKeyThatCannotBeOpenedAppliesNothingAndShowsNoHelp) {
  MemorySettingsStore store = FullKey();
  store.openFails = true;
  Folders files;
  FakeWindow window;
  EXPECT_FALSE(ReadSettings(store, files, window, kScreenW, kScreenH));
  EXPECT_TRUE(window.steps.empty());
}

// The folder is the exception among missing values: when it is absent, empty or no longer on disk,
// the window keeps its own folder and the reading goes on. An unknown format does not stop it
// either, but selects JPG. Format names are matched with their case, so "PNG" is taken while "png"
// falls back to JPG.
TEST(ReadSettings, FolderAndFormatFallBackToTheDefaults) {
  struct Case {
    std::optional<std::string> folder;  // none: missing
    bool folderExists;
    std::string format;
    TOutputFormat expected;
  };
  const Case cases[] = {
      {std::string("/gone/"), false, "BMP", TOutputFormat::BMP},
      {std::nullopt, false, "CLI", TOutputFormat::Clipboard},
      {std::string(""), false, "jpg", TOutputFormat::JPG},
      {std::string("/stored/"), true, "gif", TOutputFormat::JPG},
      {std::string("/stored/"), true, "", TOutputFormat::JPG},
      {std::string("/stored/"), true, "PNG", TOutputFormat::PNG},
      {std::string("/stored/"), true, "png", TOutputFormat::JPG},
  };
  for (const Case& c : cases) {
    MemorySettingsStore store = FullKey();
    if (c.folder) {
      store.values["carpetaCapturas"] = *c.folder;
    } else {
      store.values.erase("carpetaCapturas");
    }
    store.values["UltimoFormato"] = c.format;
    Folders files;
    // `folder` may hold no value, so it is read only in the rows where `folderExists` is true. The
    // same holds for the comparison below.
    if (c.folderExists) files.folders.insert(*c.folder);
    FakeWindow window;
    window.format = TOutputFormat::GIF;  // shows that JPG is chosen, not kept
    ReadSettings(store, files, window, kScreenW, kScreenH);
    EXPECT_EQ(window.folder, c.folderExists ? *c.folder : "/default/") << c.format;
    EXPECT_EQ(window.format, c.expected) << c.format;
    // The box is set last, from the stored 0, so a ticked box proves that neither fallback ended
    // the reading early.
    EXPECT_EQ(window.noShowHelpTicked, true) << "reading went on to the end";
  }
}

// Each edge is judged on its own, and only when it is greater than the screen's size: left 1281
// becomes 1280 / 2 = 640, while 1280 stays. The new position is half the screen's size for the
// window's corner and does not take the window's width or height into account.
TEST(ReadSettings, AWindowBeyondTheScreenComesBackToItsMiddle) {
  struct Case {
    int left, top;
    int expectedLeft, expectedTop;
  };
  const Case cases[] = {
      {1281, 10, 640, 10},   {1280, 10, 1280, 10},  // on the edge stays
      {10, 801, 10, 400},    {3000, 2000, 640, 400},
      {-500, -300, -500, -300},                     // monitors on the left or above
  };
  for (const Case& c : cases) {
    MemorySettingsStore store = FullKey();
    store.values["left"] = c.left;
    store.values["top"] = c.top;
    Folders files;
    FakeWindow window;
    ReadSettings(store, files, window, kScreenW, kScreenH);
    EXPECT_EQ(window.bounds.left, c.expectedLeft) << c.left;
    EXPECT_EQ(window.bounds.top, c.expectedTop) << c.top;
  }
  // Also when nothing could be read.
  MemorySettingsStore broken;
  // The key is there but cannot be opened, so no stored value reaches the window. The correction
  // must then work on the position the window already has: 5000 becomes 640.
  broken.keyExists = true;
  broken.openFails = true;
  Folders files;
  FakeWindow window;
  window.bounds.left = 5000;
  ReadSettings(broken, files, window, kScreenW, kScreenH);
  EXPECT_EQ(window.bounds.left, 640);
}

// One row for KeepOnScreens. `stored` and `expected` are left, top, width and height, whereas the
// rectangles in `areas` are left, top, right and bottom. The order of `areas` matters, because the
// first one is the fallback.
struct ScreenCase {
  const char* what;
  TWindowBounds stored;
  std::vector<TRect> areas;
  TWindowBounds expected;
};

// GoogleTest finds this overload through the parameter's type and prints the description with a
// failing case instead of the raw bytes of the struct.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.what; }

class KeptOnScreens : public ::testing::TestWithParam<ScreenCase> {};

// 1280 x 800 with a 30-pixel panel at the top; the window's least size is
// 48 x 69.
const TRect kPanelled{0, 30, 1280, 800};
// Begins at x = 1280, exactly where the panelled screen ends, so a window can lie across both
// without a gap. It is 1920 wide and 1080 high.
const TRect kRightOf{1280, 0, 3200, 1080};

// The size is settled along with the position: a window larger than its screen shrinks to it, and
// one below 48 x 69 grows to that. Where no screen is known, the bounds come back unchanged, even
// when they are far off.
TEST_P(KeptOnScreens, TheTitleStripLiesOnAScreenAndTheSizeWithinThem) {
  const ScreenCase& c = GetParam();
  EXPECT_EQ(KeepOnScreens(c.stored, c.areas, 48, 69), c.expected);
}

// A window that sticks out is pushed back just far enough: at left 1000 with width 467 it would
// end at 1467, so it moves to 1280 - 467 = 813. The strip at 780 moves up to 800 - 418 = 382. The
// rows with INT_MIN and INT_MAX guard the sums of edge and size, which would overflow in plain
// int. The cases are named by their index because GoogleTest does not accept spaces in test names,
// which rules out the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Bounds, KeptOnScreens,
    ::testing::Values(
        ScreenCase{"a window that lies well stays", {100, 100, 467, 418}, {kPanelled}, {100, 100, 467, 418}},
        ScreenCase{"a huge stored size fits the screen", {10, 40, 30000, 30000}, {kPanelled}, {0, 30, 1280, 770}},
        ScreenCase{"far off to the left and up", {-100000, -100000, 467, 418}, {kPanelled}, {0, 30, 467, 418}},
        ScreenCase{"the smallest edges there are", {INT_MIN, INT_MIN, 467, 418}, {kPanelled}, {0, 30, 467, 418}},
        ScreenCase{"the largest edges and sizes", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {kPanelled},
                   {0, 30, 1280, 770}},
        ScreenCase{"saved on a 4K screen, opened on 800 x 600", {1200, 600, 2400, 1400}, {TRect{0, 0, 800, 600}},
                   {0, 0, 800, 600}},
        ScreenCase{"under the panel", {100, 0, 467, 418}, {kPanelled}, {100, 30, 467, 418}},
        ScreenCase{"the close box off the right edge", {1000, 100, 467, 418}, {kPanelled}, {813, 100, 467, 418}},
        ScreenCase{"the strip below the bottom", {100, 780, 467, 418}, {kPanelled}, {100, 382, 467, 418}},
        ScreenCase{"too small grows to the least size", {100, 100, 0, -5}, {kPanelled}, {100, 100, 48, 69}},
        ScreenCase{"on a second screen stays", {2000, 100, 467, 418}, {kPanelled, kRightOf}, {2000, 100, 467, 418}},
        ScreenCase{"across two screens stays", {1000, 100, 800, 418}, {kPanelled, kRightOf}, {1000, 100, 800, 418}},
        ScreenCase{"where a screen was goes to the one it overlaps most", {3000, 900, 400, 400},
                   {kPanelled, kRightOf}, {2800, 680, 400, 400}},
        ScreenCase{"overlapping none goes to the first", {-5000, 100, 467, 418}, {kRightOf, kPanelled},
                   {1280, 100, 467, 418}},
        ScreenCase{"no screens known changes nothing", {-5000, 100, 467, 418}, {}, {-5000, 100, 467, 418}}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return "case" + std::to_string(info.index); });

// Each format makes the whole trip through the store and back, together with a negative left edge,
// which must survive for windows on a monitor to the left.
TEST(WriteSettings, StoresEveryValueAndReadsBackTheSame) {
  for (TOutputFormat format :
       {TOutputFormat::JPG, TOutputFormat::GIF, TOutputFormat::BMP, TOutputFormat::PNG, TOutputFormat::Clipboard}) {
    MemorySettingsStore store;
    test::EventLog log;
    test::RecordingMessageBoxes messages(log);
    WriteSettings(store, messages, {-7, 33, 200, 150}, "/home/u/Capturas Velamira/", format);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(store.Integer("left"), -7);
    EXPECT_EQ(store.Integer("top"), 33);
    EXPECT_EQ(store.Integer("width"), 200);
    EXPECT_EQ(store.Integer("height"), 150);
    EXPECT_EQ(store.Text("carpetaCapturas"), "/home/u/Capturas Velamira/");
    // WriteSettings leaves the help flag alone; that value is written by WriteShowHelp.
    EXPECT_FALSE(store.values.count("mostrarAyuda"));

    // Supplies the flag that WriteSettings does not write, so the reading runs to its end and the
    // false result comes from the stored 0, not from a missing value.
    store.values["mostrarAyuda"] = 0;
    Folders files;
    // Reading takes a stored folder only if it exists, so it has to be created before the
    // comparison.
    files.folders.insert("/home/u/Capturas Velamira/");
    FakeWindow window;
    EXPECT_FALSE(ReadSettings(store, files, window, kScreenW, kScreenH));
    EXPECT_EQ(window.bounds, (TWindowBounds{-7, 33, 200, 150}));
    EXPECT_EQ(window.folder, "/home/u/Capturas Velamira/");
    EXPECT_EQ(window.format, format);
  }
  // The round trip above would pass with any text that reads back as the clipboard. This pins the
  // stored name itself.
  MemorySettingsStore store;
  test::EventLog log;
  test::RecordingMessageBoxes messages(log);
  WriteSettings(store, messages, {0, 0, 10, 10}, "/f/", TOutputFormat::Clipboard);
  EXPECT_EQ(store.Text("UltimoFormato"), "CLI");
}

// Failure is reported once for each call, not once for each value: two writing calls give two
// messages. The message box has no owner window.
TEST(WriteSettings, AFailedWriteShowsTheOneMessage) {
  MemorySettingsStore store;
  store.closeFails = true;
  test::EventLog log;
  test::RecordingMessageBoxes messages(log);
  WriteSettings(store, messages, {1, 2, 3, 4}, "/f/", TOutputFormat::JPG);
  WriteShowHelp(store, messages, true);
  ASSERT_EQ(messages.shown.size(), 2u);
  for (const test::MessageRecord& shown : messages.shown) {
    EXPECT_EQ(shown.text,
              "No se pudieron guardar tus preferencias en su archivo de configuración. Tal vez no tengas los "
              "permisos necesarios, o el disco esté lleno. :-(");
    EXPECT_EQ(shown.caption, "Error guardando configuración");
    EXPECT_EQ(shown.icon, TMsgIcon::Error);
    EXPECT_EQ(shown.owner, nullptr);
  }
  // When closing fails, nothing of what was written counts as stored, neither the bounds nor the
  // flag.
  EXPECT_TRUE(store.values.empty());

  // A key that cannot be opened (no plain file where the settings go) loses
  // the values just the same, and says so.
  MemorySettingsStore closed;
  // `messages` is shared with the first half of the test, so the two calls here bring its count
  // from 2 to 4.
  closed.openFails = true;
  WriteSettings(closed, messages, {1, 2, 3, 4}, "/f/", TOutputFormat::JPG);
  WriteShowHelp(closed, messages, false);
  EXPECT_EQ(messages.shown.size(), 4u);
}

TEST(WriteShowHelp, CreatesTheKeyAndKeepsTheOtherValues) {
  MemorySettingsStore store;
  test::EventLog log;
  test::RecordingMessageBoxes messages(log);
  WriteShowHelp(store, messages, false);
  EXPECT_TRUE(store.keyExists);
  EXPECT_EQ(store.Integer("mostrarAyuda"), 0);
  // Only the flag: the next start applies nothing and shows no help.
  Folders files;
  // The key now exists, so this is no longer a first run, but "top" is missing and the reading
  // ends at its first value.
  FakeWindow window;
  EXPECT_FALSE(ReadSettings(store, files, window, kScreenW, kScreenH));
  EXPECT_TRUE(window.steps.empty());

  // Starts again from a complete key whose flag is 0, to show that the flag alone changes to 1 and
  // the width of 328 is kept.
  store = FullKey();
  WriteShowHelp(store, messages, true);
  EXPECT_EQ(store.Integer("mostrarAyuda"), 1);
  EXPECT_EQ(store.Integer("width"), 328);
}

// The file is looked for as Velamira.ini in the folder passed in. Its values are text and are
// turned into numbers one by one: a bad or missing number is replaced by the matching one from the
// bounds passed in, and the rest of the import goes on.
TEST(LegacyImport, MovesTheFileIntoTheKeyAndDeletesIt) {
  MemorySettingsStore store;
  Folders files;
  const std::string ini = "/pics/Capturas Velamira/Velamira.ini";
  files.files.insert(ini);
  store.iniFiles[ini] = {{"top", "15"}, {"left", "25"}, {"width", "abc"}, {"carpetaCapturas", "/gone/"},
                         {"UltimoFormato", "BMP"}};
  ImportLegacySettings(store, files, "/pics/Capturas Velamira/", {300, 200, 459, 350});
  EXPECT_FALSE(files.files.count(ini));
  EXPECT_EQ(store.Integer("top"), 15);
  EXPECT_EQ(store.Integer("left"), 25);
  EXPECT_EQ(store.Integer("width"), 459) << "not a number: the window's own width";
  EXPECT_EQ(store.Integer("height"), 350) << "missing: the window's own height";
  // The import stores the folder without checking that it exists. That check is made when the
  // settings are read, as the window below shows.
  EXPECT_EQ(store.Text("carpetaCapturas"), "/gone/");
  EXPECT_EQ(store.Text("UltimoFormato"), "BMP");

  // Read in the same run: applied, but the missing folder is not taken, and
  // without a stored flag the help stays away and its box is left alone.
  FakeWindow window;
  EXPECT_FALSE(ReadSettings(store, files, window, kScreenW, kScreenH));
  EXPECT_EQ(window.bounds, (TWindowBounds{25, 15, 459, 350}));
  EXPECT_EQ(window.folder, "/default/");
  EXPECT_EQ(window.format, TOutputFormat::BMP);
  EXPECT_FALSE(window.noShowHelpTicked.has_value());
}

// With no file, the import must not create the key: an existing key would end the first run and
// with it the help.
TEST(LegacyImport, DefaultsForAnEmptyFileAndNothingWithoutOne) {
  MemorySettingsStore store;
  Folders files;
  ImportLegacySettings(store, files, "/pics/", {1, 2, 3, 4});
  EXPECT_FALSE(store.keyExists);
  EXPECT_TRUE(files.removed.empty());

  // The file exists but holds no values, so every one takes its default: the bounds passed in, the
  // JPG format and, as the capture folder, the folder the file lies in.
  files.files.insert("/pics/Velamira.ini");
  ImportLegacySettings(store, files, "/pics/", {1, 2, 3, 4});
  EXPECT_EQ(store.Text("carpetaCapturas"), "/pics/");
  EXPECT_EQ(store.Text("UltimoFormato"), "JPG");
  EXPECT_EQ(store.Integer("left"), 1);
  EXPECT_EQ(store.Integer("top"), 2);
}

// The file may be deleted only after the key has been closed successfully. Until then it is the
// only copy of the user's values. The loop covers both ways to fail: the key does not open, or it
// opens and fails on closing.
TEST(LegacyImport, KeepsTheFileWhenItsValuesCouldNotBeStored) {
  for (bool openFails : {true, false}) {
    MemorySettingsStore store;
    store.openFails = openFails;
    store.closeFails = !openFails;
    Folders files;
    files.files.insert("/pics/Velamira.ini");
    store.iniFiles["/pics/Velamira.ini"] = {{"top", "15"}};
    ImportLegacySettings(store, files, "/pics/", {1, 2, 3, 4});
    EXPECT_TRUE(files.files.count("/pics/Velamira.ini")) << openFails;
    EXPECT_TRUE(store.values.empty());
  }
}

// One key press changes one value by one pixel. With Ctrl it is the left or top edge; without it
// the width or height, where Up and Left shrink and Down and Right grow. Keys other than the
// arrows return the bounds unchanged.
TEST(Positioning, ArrowKeysMoveWithCtrlAndResizeWithout) {
  const TWindowBounds start{100, 50, 459, 350};
  struct Case {
    int key;
    bool ctrl;
    TWindowBounds expected;
  };
  const Case cases[] = {
      {kKeyUp, true, {100, 49, 459, 350}},    {kKeyDown, true, {100, 51, 459, 350}},
      {kKeyLeft, true, {99, 50, 459, 350}},   {kKeyRight, true, {101, 50, 459, 350}},
      {kKeyUp, false, {100, 50, 459, 349}},   {kKeyDown, false, {100, 50, 459, 351}},
      {kKeyLeft, false, {100, 50, 458, 350}}, {kKeyRight, false, {100, 50, 460, 350}},
      {65, true, start},                      {13, false, start},
  };
  for (const Case& c : cases) EXPECT_EQ(BoundsAfterKey(start, c.key, c.ctrl), c.expected) << c.key << c.ctrl;
}

// The window is 8 pixels wider and 68 higher than its hole: 320 x 240 gives 328 x 308. Typed sizes
// may have spaces around them, but both must be whole numbers of at least 1, or there is no
// result. Large ones are limited to kMaxHoleSide before the border is added, since 2147483647 + 8
// would not fit in an int.
TEST(Positioning, PresetAndTypedHoleSizes) {
  EXPECT_EQ(WindowSizeForHole(320, 240), (TWindowSize{328, 308}));
  EXPECT_EQ(WindowSizeForHole(160, 160), (TWindowSize{168, 228}));
  EXPECT_EQ(ManualWindowSize("451", "282"), (TWindowSize{459, 350}));
  EXPECT_EQ(ManualWindowSize(" 1 ", "1"), (TWindowSize{9, 69}));
  for (auto [w, h] : {std::pair{"0", "100"}, {"100", ""}, {"", ""}, {"-5", "10"}, {"12a", "10"}, {"1.5", "10"},
                      {"10", "abc"}}) {
    EXPECT_FALSE(ManualWindowSize(w, h).has_value()) << w << " x " << h;
  }
  // Sizes no window can have are capped instead of overflowing.
  EXPECT_EQ(ManualWindowSize("2147483647", "99999999999999999999999"),
            (TWindowSize{kMaxHoleSide + 8, kMaxHoleSide + 68}));
}

// On a scaled display a hole size counts device pixels, the pixels of the
// picture. Where the display can show the size asked for, that size; else
// no window size gives a nearer one (checked against every candidate).
TEST(Positioning, HoleSizesInDevicePixelsAreTheNearestTheDisplayCanShow) {
  // Only the hole is scaled, not the border around it: at ratio 2 a hole of 320 x 240 device
  // pixels is 160 x 120 in window units, and adding 8 and 68 gives 168 x 188.
  EXPECT_EQ(WindowSizeForDeviceHole(320, 240, 1.0), (TWindowSize{328, 308}));
  EXPECT_EQ(WindowSizeForDeviceHole(320, 240, 2.0), (TWindowSize{168, 188}));
  EXPECT_EQ(WindowSizeForDeviceHole(160, 160, 2.0), (TWindowSize{88, 148}));
  for (const double ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0}) {
    for (const int asked : {1, 2, 7, 160, 240, 282, 320, 451, 1001}) {
      const TWindowSize size = WindowSizeForDeviceHole(asked, asked, ratio);
      const TRect hole = DeviceHoleRect(size.width, size.height, ratio);
      // Start values larger than any distance that can occur here, so the first candidate replaces
      // them.
      int bestWidth = 1 << 30, bestHeight = 1 << 30;
      // Tries each hole side from 1 upwards: 9 is 1 + 8, and for the height 9 + 60 = 69 is 1 + 68.
      // The upper end grows with the size asked for, so the nearest candidate lies inside the
      // range. Width and height are searched separately, with the other side fixed at 400.
      for (int side = 9; side < 2 * asked + 80; ++side) {
        bestWidth = std::min(bestWidth, std::abs(DeviceHoleRect(side, 400, ratio).Width() - asked));
        bestHeight = std::min(bestHeight, std::abs(DeviceHoleRect(400, side + 60, ratio).Height() - asked));
      }
      // Compares distances and not sizes, because two windows can be equally near: at ratio 2,
      // holes of 6 and 8 are both one pixel away from 7.
      EXPECT_EQ(std::abs(hole.Width() - asked), bestWidth) << ratio << " " << asked;
      EXPECT_EQ(std::abs(hole.Height() - asked), bestHeight) << ratio << " " << asked;
    }
  }
}

}  // namespace
}  // namespace velamira

// The settings file keeps only the names it knows: each value the program
// stores must be among them, or it would be dropped at the next save.
TEST(SettingNames, NameEveryValueTheProgramStores) {
  using namespace velamira::settings;
  // This list is written out by hand, so a newly added setting is checked only once its name
  // stands here as well.
  for (const char* name : {kTop, kLeft, kWidth, kHeight, kCaptureFolder, kLastFormat, kShowHelp,
                           static_cast<const char*>(velamira::kShortcutRequestName)}) {
    EXPECT_NE(std::find(velamira::kSettingNames.begin(), velamira::kSettingNames.end(), name), velamira::kSettingNames.end()) << name;
  }
}
