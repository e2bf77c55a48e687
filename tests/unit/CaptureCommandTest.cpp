// The capture command end to end with doubles for the windows and the
// screen, and the real file system and writers for what lands on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureDoubles.h"
#include "TestRasters.h"
#include "TestSupport.h"
#include "capture/CaptureCommand.h"
#include "capture/FrameLogic.h"
#include "capture/SystemErrorText.h"
#include "platform/Errors.h"

using namespace velamira;
using test::EventLog;

namespace {

const std::string kSaveFailed =
    "La imagen no se pudo guardar en la carpeta de capturas. Verifica que la carpeta exista y que tenga permisos "
    "de escritura.";

// Passing an error code keeps a folder that does not exist from throwing; it simply gives an empty
// list. The names are sorted because a directory is read in no fixed order, so tests can compare
// whole lists.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Built from the byte range and not from a C string, so image data with zero bytes in it comes
// back whole.
std::string readText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

int countOf(const EventLog& log, const std::string& event) {
  return static_cast<int>(std::count(log.begin(), log.end(), event));
}

// Compares the three colour bytes and skips any fourth. Each side steps by its own pixel size, so
// a 32-bit bitmap can be held against a 24-bit one: pixel 2 starts at byte 8 in the first and at
// byte 6 in the second. A failed assertion leaves only this helper; the calling test goes on.
void expectSamePixels(const TBitmap& actual, const TBitmap& expected) {
  ASSERT_EQ(actual.Width(), expected.Width());
  ASSERT_EQ(actual.Height(), expected.Height());
  const int actualStep = actual.BitsPerPixel() / 8;
  const int expectedStep = expected.BitsPerPixel() / 8;
  for (int y = 0; y < expected.Height(); ++y) {
    for (int x = 0; x < expected.Width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(actual.ScanLine(y)[x * actualStep + c], expected.ScanLine(y)[x * expectedStep + c])
            << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
}

TBitmap loadBmp(const std::string& path) {
  const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(path);
  TBitmap bitmap;
  bitmap.LoadFromMemory(bytes.data(), bytes.size());
  return bitmap;
}

// A different picture for each kind of copy, so that a file shows which copy
// went into it.
TBitmap picture(int width, int height, std::uint8_t seed) {
  // The top left pixel has the seed in all three channels, and the steps of 40 and 30 make
  // neighbours differ. Larger values wrap at 256: seed 170 at x = 8 gives 490, stored as 234.
  return test::MakeRaster(width, height, [seed](int x, int y) {
    return test::Rgb{static_cast<std::uint8_t>(seed + 40 * x), static_cast<std::uint8_t>(seed + 30 * y),
                     static_cast<std::uint8_t>(seed ^ (x * y))};
  });
}

// Holds the doubles and settings that a capture works on. A test changes them, calls
// command().Run() and then reads what the doubles recorded. They live as long as the test, so
// counts, files and shown messages add up over several runs unless the test clears them.
class CaptureCommandTest : public ::testing::Test {
 protected:
  CaptureCommandTest() {
    folder = dir.Path() + "/Capturas";  // made by the first capture
    state.captureFolder = folder;
    state.hole = HoleRect(459, 350);
    // BMP keeps every colour exactly and can be read back with loadBmp, so a saved file can be
    // compared with the grabber's raster.
    state.format = TOutputFormat::BMP;
    // Not empty, so that a test can see a capture clear it.
    state.shareUrl = "https://example.invalid/abc";
    grabber.foregroundTitle = "Informe - Editor";
    // The three rasters differ in size as well as in seed, so a capture that used the wrong kind
    // of copy fails on its dimensions already.
    grabber.rectRaster = picture(7, 5, 10);
    grabber.windowRaster = picture(6, 3, 90);
    grabber.screenRaster = picture(9, 8, 170);
  }

  // The command is made at the first call and kept, which lets a test point fs at another file
  // system beforehand. Once it exists, a change of fs no longer reaches it, while changes to the
  // doubles and to the state do.
  TCaptureCommand& command() {
    if (!command_) {
      command_ = std::make_unique<TCaptureCommand>(state, window, options, dialog, shareUrl, writer, grabber,
                                                   clipboard, messages, sound, *fs, clock);
    }
    return *command_;
  }

  // The size check alone would let the test go on, and front() of an empty vector is undefined, so
  // an empty list throws. The reference points into messages.shown and must not be used after that
  // list is cleared or grows.
  const test::MessageRecord& onlyMessage() {
    EXPECT_EQ(messages.shown.size(), 1u);
    if (messages.shown.empty()) throw std::logic_error("no message was shown");
    return messages.shown.front();
  }

  testsupport::TempDir dir;
  std::string folder;
  // Declared before the doubles, because their initialisers below take a reference to it. They all
  // write to this one log, which is what makes the order of events between window, grabber and
  // messages comparable.
  EventLog log;
  TMainWindowState state;
  test::FakeCaptureWindow window{log};
  test::FakeCaptureOptions options;
  test::FakePostCaptureDialog dialog{log};
  test::CountingShareUrlCache shareUrl;
  test::RecordingWriter writer;
  test::FakeScreenGrabber grabber{log};
  test::FakeClipboard clipboard{log};
  test::RecordingMessageBoxes messages{log};
  test::CountingSound sound{log};
  TPosixFileSystem posixFs;
  IFileSystem* fs = &posixFs;
  // With this time the default file name reads "5-3-2014 14.7.9" plus the counter: day first, and
  // no leading zeros.
  test::FixedClock clock{TLocalTime{2014, 3, 5, 14, 7, 9}};

 private:
  // Declared last, so it is destroyed first, while the doubles it was given still exist.
  std::unique_ptr<TCaptureCommand> command_;
};

TEST_F(CaptureCommandTest, ActiveWindowModeRefusesWhenOurWindowIsTheActiveOne) {
  state.mode = TCaptureMode::ActiveWindow;
  window.active = true;

  command().Run();

  const test::MessageRecord& m = onlyMessage();
  // The box has no owner window, here and in the other messages these tests look at.
  EXPECT_EQ(m.owner, nullptr);
  EXPECT_EQ(m.text,
            "Para usar el modo de captura de ventana activa debes pulsar las teclas CTRL + F12 estando en la ventana "
            "que deseas capturar.");
  EXPECT_EQ(m.caption, "Error");
  EXPECT_EQ(m.icon, TMsgIcon::Information);
  EXPECT_EQ(m.buttons, TMsgButtons::Ok);
  // Nothing else happened: no count, no title, no entry, no copy, no folder.
  EXPECT_EQ(log, EventLog{"message Error"});
  EXPECT_EQ(state.captureCounter, 0);
  EXPECT_FALSE(state.lastCaptureEnabled);
  EXPECT_EQ(shareUrl.clears, 0);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(command().Running());
}

TEST_F(CaptureCommandTest, FrameModeCopiesTheHoleInScreenCoordinatesWithoutHiding) {
  // Differs from the hole set in the state, so the copied rectangle shows that the window is asked
  // where the hole is. It must arrive at the grabber unchanged.
  window.hole = TRect{104, 114, 555, 396};

  command().Run();

  ASSERT_EQ(grabber.rects.size(), 1u);
  EXPECT_EQ(grabber.rects[0], (TRect{104, 114, 555, 396}));
  EXPECT_EQ(countOf(log, "hide") + countOf(log, "show"), 0);
  // An event that is not found yields the end of the log. Without "front" the comparison fails, as
  // the end is not before the copy; that the copy took place is asserted above.
  const auto front = std::find(log.begin(), log.end(), "front");
  EXPECT_LT(front - log.begin(), std::find(log.begin(), log.end(), "copy rect") - log.begin())
      << "the frame is raised before the copy";
  ASSERT_EQ(dialog.shownPaths.size(), 1u);
  expectSamePixels(loadBmp(dialog.shownPaths[0]), grabber.rectRaster);
}

// Two screens side by side, the right one taller: below the left one lies
// a place that no screen shows.
const std::vector<TRect> kTwoScreens{{0, 0, 1280, 800}, {1280, 0, 3200, 1080}};

// The screens and the hole share one coordinate system. The flag says whether the capture must be
// refused before anything is copied.
struct HolePlaceCase {
  const char* name;
  std::vector<TRect> screens;
  TRect hole;
  bool refused;
};

// GoogleTest calls this to show a parameter in its output; without it, a struct is printed as raw
// bytes.
void PrintTo(const HolePlaceCase& c, std::ostream* os) { *os << c.name; }

class HolePlaces : public CaptureCommandTest, public ::testing::WithParamInterface<HolePlaceCase> {};

// A hole that no screen shows would give a black picture of nothing; it is
// refused as a copy that failed, whatever the output.
TEST_P(HolePlaces, OffEveryScreenIsAFailedCopy) {
  const HolePlaceCase& c = GetParam();
  grabber.screens = c.screens;
  window.hole = c.hole;
  // Starts above zero, so a counter that was left alone can be told from one that was reset.
  state.captureCounter = 4;
  // Both outputs run on the same fixture. Messages and copied rectangles are cleared for each
  // turn, but files, clipboard images and sounds add up, so the checks after the loop expect one
  // file, one image and two sounds for an accepted hole.
  for (TOutputFormat format : {TOutputFormat::PNG, TOutputFormat::Clipboard}) {
    SCOPED_TRACE(FormatCode(format));
    state.format = format;
    messages.shown.clear();
    grabber.rects.clear();
    std::vector<TCaptureOutcome> outcomes;

    command().Run([&](const TCaptureOutcome& o) { outcomes.push_back(o); });

    ASSERT_EQ(outcomes.size(), 1u);
    if (c.refused) {
      EXPECT_EQ(outcomes[0].kind, TCaptureOutcome::TKind::CopyFailed);
      EXPECT_EQ(outcomes[0].detail, "la zona a capturar está fuera de todas las pantallas");
      const test::MessageRecord& m = onlyMessage();
      EXPECT_EQ(m.text,
                "No se obtuvo ninguna imagen: la zona a capturar está fuera de todas las pantallas, así que no se "
                "guardó nada.");
      EXPECT_EQ(m.caption, "Error");
      EXPECT_TRUE(grabber.rects.empty()) << "nothing was copied";
      EXPECT_EQ(state.captureCounter, 4);
    } else {
      EXPECT_EQ(outcomes[0].kind,
                format == TOutputFormat::Clipboard ? TCaptureOutcome::TKind::Clipboard : TCaptureOutcome::TKind::Saved);
      // A hole that is partly off the screen is still copied whole; it is not clipped to the
      // visible part.
      EXPECT_EQ(grabber.rects, std::vector<TRect>{c.hole});
    }
  }
  EXPECT_EQ(filesIn(folder).size(), c.refused ? 0u : 1u);
  EXPECT_TRUE(c.refused ? clipboard.images.empty() : clipboard.images.size() == 1u);
  EXPECT_EQ(sound.plays, c.refused ? 0 : 2);
}

// Right and bottom edges are exclusive. A hole starting at x = 1280 shares no column with a screen
// that ends at 1280 and is refused; one starting at 1279 shares a single column and is accepted.
// The hole in the gap lies below y = 800 of the left screen and left of x = 1280 of the right one,
// though it is inside the rectangle around both. With no screens known nothing can be ruled out,
// so the copy is attempted.
INSTANTIATE_TEST_SUITE_P(
    Places, HolePlaces,
    ::testing::Values(
        HolePlaceCase{"RightOfTheOnlyScreen", {{0, 0, 1280, 800}}, {1300, 100, 1751, 382}, true},
        HolePlaceCase{"AboveAndLeftOfIt", {{0, 0, 1280, 800}}, {-600, -400, -149, -118}, true},
        HolePlaceCase{"TouchingItsEdgeFromOutside", {{0, 0, 1280, 800}}, {1280, 0, 1731, 282}, true},
        HolePlaceCase{"InTheGapBelowTheSmallerScreen", kTwoScreens, {100, 850, 551, 1032}, true},
        HolePlaceCase{"OneColumnOnTheScreen", {{0, 0, 1280, 800}}, {1279, 100, 1730, 382}, false},
        HolePlaceCase{"HalfOnTheScreen", {{0, 0, 1280, 800}}, {1000, 600, 1451, 882}, false},
        HolePlaceCase{"OnTheSecondScreen", kTwoScreens, {2000, 900, 2451, 1060}, false},
        HolePlaceCase{"ScreensUnknown", {}, {5000, 5000, 5451, 5282}, false}),
    [](const ::testing::TestParamInfo<HolePlaceCase>& info) { return std::string(info.param.name); });

// A pattern that leaves nothing to read, or only a hidden name, gives the
// default name; the folder never gets a file named ".png" or "...png".
TEST_F(CaptureCommandTest, APatternThatLeavesNoVisibleNameSavesUnderTheDefaultName) {
  state.format = TOutputFormat::PNG;
  grabber.foregroundTitle = "//";
  // The first pattern is empty, the second is only dots, and the third depends on a title of two
  // slashes, which leaves no usable character. These three runs take the default name with the
  // numbers 1 to 3.
  for (const char* pattern : {"", "...", " %titulo."}) {
    options.pattern = pattern;
    command().Run();
  }
  // The fourth run expands to ".4". Without the leading dot, which would hide the file, a name
  // remains, so it becomes "4.png" and the default is not needed.
  options.pattern = ".%n";
  command().Run();

  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"4.png", "5-3-2014 14.7.9 1.png", "5-3-2014 14.7.9 2.png",
                                                       "5-3-2014 14.7.9 3.png"}));
  EXPECT_TRUE(messages.shown.empty());
}

struct HiddenModeCase {
  TCaptureMode mode;
  const char* copyEvent;
};

class HiddenModes : public CaptureCommandTest, public ::testing::WithParamInterface<HiddenModeCase> {};

TEST_P(HiddenModes, HideTheWindowOnlyAroundTheCopy) {
  state.mode = GetParam().mode;
  state.format = TOutputFormat::Clipboard;

  command().Run();

  // The whole log is compared, so an extra or missing event fails as well as a wrong order.
  // Nothing but the copy may happen between hide and show, and the message comes last, when the
  // title is restored and the window is back in front.
  const EventLog expected{"entry on", "title Capturando...", "hide",  GetParam().copyEvent,
                          "show",     "clipboard",           "sound", "title Velamira",
                          "front",    "message Captura realizada"};
  EXPECT_EQ(log, expected);
  ASSERT_EQ(clipboard.images.size(), 1u);
  expectSamePixels(clipboard.images[0],
                   state.mode == TCaptureMode::ActiveWindow ? grabber.windowRaster : grabber.screenRaster);
}

INSTANTIATE_TEST_SUITE_P(Modes, HiddenModes,
                         ::testing::Values(HiddenModeCase{TCaptureMode::ActiveWindow, "copy window"},
                                           HiddenModeCase{TCaptureMode::FullScreen, "copy screen"}),
                         [](const ::testing::TestParamInfo<HiddenModeCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // is built from the mode and not from the event text, which contains a
                           // space.
                           return std::string(info.param.mode == TCaptureMode::ActiveWindow ? "ActiveWindow" : "FullScreen");
                         });

TEST_F(CaptureCommandTest, ClipboardCaptureIsConfirmedAndWritesNoFile) {
  state.format = TOutputFormat::Clipboard;

  command().Run();

  const test::MessageRecord& m = onlyMessage();
  EXPECT_EQ(m.owner, nullptr);
  EXPECT_EQ(m.text, "La imagen fue copiada al portapapeles.");
  EXPECT_EQ(m.caption, "Captura realizada");
  EXPECT_EQ(m.icon, TMsgIcon::Information);
  ASSERT_EQ(clipboard.images.size(), 1u);
  expectSamePixels(clipboard.images[0], grabber.rectRaster);
  EXPECT_EQ(sound.plays, 1);
  EXPECT_EQ(state.captureCounter, 1);
  EXPECT_TRUE(state.lastCaptureEnabled);
  // The flag must reach both the stored state and the window's own control.
  EXPECT_TRUE(window.lastCaptureEnabled);
  // The old share address is dropped in two places, the cache and the state.
  EXPECT_EQ(shareUrl.clears, 1);
  EXPECT_EQ(state.shareUrl, "");
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_TRUE(dialog.shownPaths.empty());
  EXPECT_TRUE(filesIn(folder).empty());
  EXPECT_EQ(state.captureFolder, folder) << "the folder gets its slash at the first file capture";
}

TEST_F(CaptureCommandTest, TheCounterCountsClipboardCapturesAndFailedSaves) {
  // With this pattern the file name is the counter itself. The gap between "1.bmp" and "4.bmp"
  // shows that the clipboard capture took number 2 and the failed save number 3.
  options.pattern = "%n";
  command().Run();
  state.format = TOutputFormat::Clipboard;
  command().Run();
  state.format = TOutputFormat::BMP;
  writer.failure = [] { throw std::runtime_error("No space left on device"); };
  command().Run();
  writer.failure = nullptr;
  state.sound = false;
  command().Run();

  EXPECT_EQ(state.captureCounter, 4);
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"1.bmp", "4.bmp"}));
  // Four runs, with the sound switched off before the last one.
  EXPECT_EQ(sound.plays, 3) << "the sound follows the setting, after failed saves too";
}

TEST_F(CaptureCommandTest, SavesTheCopyUnderTheExpandedNameAndOffersItInTheDialog) {
  options.pattern = "%titulo %n";
  // The recorded call must show both settings, though the format is BMP: they are handed to the
  // writer whatever the format.
  options.paletteIndex = 2;
  options.jpegQuality = 77;
  grabber.foregroundTitle = "Informe: enero";

  command().Run();

  // The colon cannot stay in the name and becomes a space. Together with the space that followed
  // it this gives two, which are not merged.
  const std::string expectedPath = folder + "/Informe  enero 1.bmp";
  EXPECT_EQ(filesIn(folder), std::vector<std::string>{"Informe  enero 1.bmp"}) << "the folder was made";
  EXPECT_EQ(dialog.shownPaths, std::vector<std::string>{expectedPath});
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].format, TCaptureFormat::BMP);
  EXPECT_EQ(writer.calls[0].paletteIndex, 2);
  EXPECT_EQ(writer.calls[0].jpegQuality, 77);
  expectSamePixels(loadBmp(expectedPath), grabber.rectRaster);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(window.title, "Velamira");
  EXPECT_EQ(log.back(), "dialog") << "the dialog comes last, after the window is back in front";
  EXPECT_FALSE(command().Running());
}

// The magic bytes are what the format's files begin with, so the test looks at the content and not
// just at the extension.
struct FileFormatCase {
  TOutputFormat format;
  const char* extension;
  std::string magic;
};

class FileFormats : public CaptureCommandTest, public ::testing::WithParamInterface<FileFormatCase> {};

TEST_P(FileFormats, WriteTheirOwnKindOfFile) {
  state.format = GetParam().format;
  options.pattern = "shot";

  command().Run();

  const std::string path = folder + "/shot" + GetParam().extension;
  EXPECT_EQ(dialog.shownPaths, std::vector<std::string>{path});
  EXPECT_EQ(readText(path).substr(0, GetParam().magic.size()), GetParam().magic);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileFormats,
                         ::testing::Values(FileFormatCase{TOutputFormat::JPG, ".jpg", "\xFF\xD8\xFF"},
                                           FileFormatCase{TOutputFormat::GIF, ".gif", "GIF8"},
                                           FileFormatCase{TOutputFormat::BMP, ".bmp", "BM"},
                                           FileFormatCase{TOutputFormat::PNG, ".png", "\x89PNG\r\n\x1A\n"}),
                         [](const ::testing::TestParamInfo<FileFormatCase>& info) {
                           return std::string(FormatCode(info.param.format));
                         });

// Each suffix is added to the name that was just found taken, not to the original. "shot" is
// taken, then "shot [2]" too, so the next attempt is "shot [2] [3]" and not "shot [3]".
TEST_F(CaptureCommandTest, TakenNamesGetAccumulatingSuffixes) {
  std::filesystem::create_directory(folder);
  testsupport::WriteFileBytes(folder + "/shot.jpg", "first");
  testsupport::WriteFileBytes(folder + "/shot [2].jpg", "second");
  state.format = TOutputFormat::JPG;
  options.pattern = "shot";

  command().Run();

  EXPECT_EQ(dialog.shownPaths, std::vector<std::string>{folder + "/shot [2] [3].jpg"});
  EXPECT_EQ(readText(folder + "/shot.jpg"), "first");
  EXPECT_EQ(readText(folder + "/shot [2].jpg"), "second");
  EXPECT_EQ(readText(folder + "/shot [2] [3].jpg").substr(0, 2), "\xFF\xD8");
}

TEST_F(CaptureCommandTest, AFileThatAppearsAfterTheCheckIsNeverOverwritten) {
  test::LateFileSystem late;
  // Must be set before the first call of command(), which binds the file system for good.
  fs = &late;
  std::filesystem::create_directory(folder);
  testsupport::WriteFileBytes(folder + "/shot.bmp", "someone else's");
  late.appearLater = {folder + "/shot.bmp"};
  options.pattern = "shot";

  command().Run();

  EXPECT_EQ(readText(folder + "/shot.bmp"), "someone else's");
  // The plain name was tried and refused at the moment of reserving it, and only then came the
  // suffix. Reserving is therefore what decides whether a name is free; the earlier check is not
  // enough.
  EXPECT_EQ(late.reservations, (std::vector<std::string>{folder + "/shot.bmp", folder + "/shot [2].bmp"}));
  EXPECT_EQ(dialog.shownPaths, std::vector<std::string>{folder + "/shot [2].bmp"});
  expectSamePixels(loadBmp(folder + "/shot [2].bmp"), grabber.rectRaster);
}

// The ways a save can go wrong. Some are thrown by the writer double, others come from a real
// link, a missing parent folder or arguments that the real JPEG writer rejects.
enum class SaveFault {
  DiskFull,
  NameTooLong,
  FolderIsALinkLoop,
  UncommonSystemError,
  JpegTooLarge,
  InvalidQuality,
  UnknownError,
  FolderCannotBeMade
};

// The switch has no default, so a compiler can warn when a new fault is added without a name. The
// names serve both as test names and in failure output, so they must be unique.
std::string nameOf(SaveFault fault) {
  switch (fault) {
    case SaveFault::DiskFull: return "DiskFull";
    case SaveFault::NameTooLong: return "NameTooLong";
    case SaveFault::FolderIsALinkLoop: return "FolderIsALinkLoop";
    case SaveFault::UncommonSystemError: return "UncommonSystemError";
    case SaveFault::JpegTooLarge: return "JpegTooLarge";
    case SaveFault::InvalidQuality: return "InvalidQuality";
    case SaveFault::UnknownError: return "UnknownError";
    case SaveFault::FolderCannotBeMade: return "FolderCannotBeMade";
  }
  return "";
}

void PrintTo(SaveFault fault, std::ostream* os) { *os << nameOf(fault); }

class SaveFailures : public CaptureCommandTest, public ::testing::WithParamInterface<SaveFault> {};

// The folder text blames the folder, so it is shown only when the folder is
// the cause; every other failure names its own, in Spanish: the system's
// descriptions of its errors are English.
TEST_P(SaveFailures, NameTheirCauseAndLeaveNothingBehind) {
  state.format = TOutputFormat::JPG;
  // Stays empty when the folder itself is to blame. The checks at the end choose the expected text
  // by it.
  std::string cause;
  switch (GetParam()) {
    case SaveFault::DiskFull:
      // The error number carried by the exception selects the Spanish sentence. The exception's
      // English text must not appear in the message.
      writer.failure = [] { throw EWriteError("Stream write error", ENOSPC); };
      cause = "No queda espacio libre en el disco.";
      break;
    case SaveFault::NameTooLong:
      writer.failure = [] { throw EFCreateError("Cannot create file", ENAMETOOLONG); };
      cause = "La ruta del archivo es demasiado larga.";
      break;
    case SaveFault::FolderIsALinkLoop:
      // Real: the folder cannot be made, and the writer meets the loop.
      std::filesystem::create_symlink("Capturas", folder);
      cause = "La ruta pasa por un enlace simbólico que lleva a sí mismo, o por demasiados enlaces seguidos.";
      break;
    case SaveFault::UncommonSystemError:
      // An error without a sentence of its own is shown by its symbolic name, which still lets
      // support identify it without quoting the English description.
      writer.failure = [] { throw EFCreateError("Cannot create file. Channel number out of range", ECHRNG); };
      cause = "El sistema informó un error inesperado (ECHRNG).";
      break;
    case SaveFault::JpegTooLarge:
      // One pixel beyond the limit of 65500. The height of 2 keeps the raster small.
      grabber.rectRaster = TBitmap(65501, 2);  // the real JPEG writer refuses it
      cause = "La imagen mide 65501 × 2 píxeles, y el formato JPEG admite como mucho 65500 de ancho y de alto. "
              "Elige otro formato o una zona más pequeña.";
      break;
    case SaveFault::InvalidQuality:
      options.jpegQuality = 0;  // the real JPEG writer refuses it
      cause = "No se pudo preparar la imagen en el formato elegido. Detalle técnico: JPEG quality must lie between 1 "
              "and 100";
      break;
    case SaveFault::UnknownError:
      // A plain exception has no error number to go by, so its text is quoted as a technical
      // detail after a Spanish sentence.
      writer.failure = [] { throw std::runtime_error("something odd"); };
      cause = "No se pudo preparar la imagen en el formato elegido. Detalle técnico: something odd";
      break;
    case SaveFault::FolderCannotBeMade:
      folder = dir.Path() + "/missing/Capturas";  // only one level is created
      // The constructor copied the first path into the state, so both have to change; folder is
      // used again for the expected message.
      state.captureFolder = folder;
      break;
  }

  command().Run();

  const test::MessageRecord& m = onlyMessage();
  EXPECT_EQ(m.owner, nullptr);
  if (cause.empty()) {
    // Both texts name the folder with the slash that the command has added by then. Blaming the
    // folder uses one sentence with the path after it; other causes follow the path after an empty
    // line.
    EXPECT_EQ(m.text, kSaveFailed + "\r\n" + folder + "/");
  } else {
    EXPECT_EQ(m.text, "La imagen no se pudo guardar en la carpeta de capturas:\r\n" + folder + "/\r\n\r\n" + cause);
  }
  EXPECT_EQ(m.caption, "Error");
  EXPECT_EQ(m.icon, TMsgIcon::Error);
  // Holds even where the folder could not be made: the writer is still called, and the failure
  // surfaces there.
  EXPECT_EQ(writer.calls.size(), 1u);
  EXPECT_TRUE(dialog.shownPaths.empty());
  // A folder that is missing or is a link loop also lists as empty, because filesIn swallows the
  // error.
  EXPECT_TRUE(filesIn(folder).empty()) << "no empty or unfinished capture is left";
  EXPECT_EQ(sound.plays, 1);
  EXPECT_TRUE(state.lastCaptureEnabled);
  // A failed save uses up its number, unlike a failed copy, which leaves the counter alone.
  EXPECT_EQ(state.captureCounter, 1);
  EXPECT_EQ(window.title, "Velamira");
  EXPECT_EQ(shareUrl.clears, 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFailures,
                         ::testing::Values(SaveFault::DiskFull, SaveFault::NameTooLong, SaveFault::FolderIsALinkLoop,
                                           SaveFault::UncommonSystemError, SaveFault::JpegTooLarge,
                                           SaveFault::InvalidQuality, SaveFault::UnknownError,
                                           SaveFault::FolderCannotBeMade),
                         [](const ::testing::TestParamInfo<SaveFault>& info) { return nameOf(info.param); });

// Whatever the system reports, the user reads Spanish, never the system's
// own English description of it.
TEST(SystemErrors, AreToldInSpanishNeverInTheSystemsWords) {
  // Covers the error numbers of Linux. It leaves 41 and 58 unassigned, and those must yield a
  // proper sentence as well.
  for (int error = 1; error <= 133; ++error) {
    const std::string text = SystemErrorText(error);
    ASSERT_FALSE(text.empty()) << error;
    // A search and not a comparison, so the English description is also found when it is embedded
    // in a longer text.
    EXPECT_EQ(text.find(std::strerror(error)), std::string::npos) << text;
    EXPECT_EQ(text.back(), '.') << text;
  }
}

// A pattern without placeholders collides every time; the suffixes then
// outgrow any file name, and the captures must go on being saved.
TEST_F(CaptureCommandTest, ManyCapturesUnderOneNameAreAllSaved) {
  options.pattern = "captura";
  // Enough to pass the limit of 255 bytes. Kept in full, the suffixes [2] to [9] would take 8 * 4
  // = 32 bytes and [10] to [70] 61 * 5 = 305; with "captura" and ".bmp" that makes 348.
  constexpr int kCaptures = 70;
  for (int i = 0; i < kCaptures; ++i) command().Run();

  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(messages.shown.empty()) << messages.shown.front().text;
  ASSERT_EQ(dialog.shownPaths.size(), static_cast<std::size_t>(kCaptures));
  const std::vector<std::string> files = filesIn(folder);
  // As many files as captures means that no shortened name met and replaced an earlier one.
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kCaptures));
  for (const std::string& name : files) {
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.rfind("captura", 0), 0u) << name;
  }
  // The last nine characters. Shortening must take from the front part of the name and keep the
  // newest suffix, which is what sets the names apart.
  EXPECT_EQ(dialog.shownPaths.back().substr(dialog.shownPaths.back().size() - 9), " [70].bmp");
}

TEST_F(CaptureCommandTest, AnEmptyFolderSettingIsAFailedSaveNotTheRootFolder) {
  // Adding a slash to an empty setting would give "/", the root folder. The setting must stay
  // empty, the writer must not be called, and the message ends with a line break and no path.
  state.captureFolder = "";

  command().Run();

  EXPECT_EQ(onlyMessage().text, kSaveFailed + "\r\n");
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_TRUE(dialog.shownPaths.empty());
  EXPECT_EQ(state.captureFolder, "");
}

class NothingCaptured : public CaptureCommandTest, public ::testing::WithParamInterface<TOutputFormat> {};

TEST_P(NothingCaptured, IsReportedInsteadOfAnEmptyImage) {
  state.mode = TCaptureMode::ActiveWindow;
  state.format = GetParam();
  // An empty bitmap stands for having no window to copy, which is reported differently from a copy
  // that the system refused.
  grabber.windowRaster = TBitmap();  // no foreground window

  command().Run();

  const test::MessageRecord& m = onlyMessage();
  EXPECT_EQ(m.icon, TMsgIcon::Warning);
  EXPECT_EQ(m.caption, "Error");
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_TRUE(clipboard.images.empty());
  EXPECT_TRUE(dialog.shownPaths.empty());
  EXPECT_TRUE(filesIn(folder).empty());
  // The window was hidden for the attempt and must come back although there was nothing to copy.
  EXPECT_EQ(countOf(log, "show"), 1);
  EXPECT_EQ(window.title, "Velamira");
}

// A copy that failed, in each mode: refused by the server, or black where
// the window's own pixels, copied the same way, come back black too.
struct FailedCopyCase {
  const char* name;
  TCaptureMode mode;
  bool refused;
};

class FailedCopy : public CaptureCommandTest, public ::testing::WithParamInterface<FailedCopyCase> {
 protected:
  void SetUp() override {
    state.mode = GetParam().mode;
    state.captureCounter = 6;
    if (GetParam().refused) {
      grabber.refuse = true;
    } else {
      const TBitmap black = test::SolidRaster(7, 5, 0, 0, 0);
      grabber.rectRaster = grabber.windowRaster = grabber.screenRaster = black;
      // The window reports part of itself as visible, and the copy of that part is black as well.
      // Since the window is not black, copying cannot be working.
      window.ownPixels = grabber.probeRect;
      grabber.probeRaster = test::SolidRaster(4, 2, 0, 0, 0);
    }
  }
};

TEST_P(FailedCopy, IsAnErrorWithNoFileSoundOrCount) {
  // Only the log and the messages are cleared between the two outputs. The zero counts and empty
  // lists below must hold for both runs together.
  for (TOutputFormat format : {TOutputFormat::JPG, TOutputFormat::Clipboard}) {
    state.format = format;
    log.clear();
    messages.shown.clear();

    command().Run();

    const test::MessageRecord& m = onlyMessage();
    EXPECT_EQ(m.text, "No se obtuvo ninguna imagen: el sistema no permitió copiar la pantalla, así que no se guardó "
                      "nada.");
    EXPECT_EQ(m.caption, "Error");
    EXPECT_EQ(m.icon, TMsgIcon::Warning);
    EXPECT_TRUE(writer.calls.empty());
    EXPECT_TRUE(clipboard.images.empty());
    EXPECT_TRUE(dialog.shownPaths.empty());
    EXPECT_EQ(sound.plays, 0);
    EXPECT_EQ(state.captureCounter, 6) << "the next capture gets the number this one did not use";
    EXPECT_EQ(window.title, "Velamira");
    EXPECT_FALSE(window.hidden);
  }
  EXPECT_TRUE(filesIn(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FailedCopy,
    ::testing::Values(FailedCopyCase{"FrameRefused", TCaptureMode::Frame, true},
                      FailedCopyCase{"WindowRefused", TCaptureMode::ActiveWindow, true},
                      FailedCopyCase{"ScreenRefused", TCaptureMode::FullScreen, true},
                      FailedCopyCase{"FrameUnreadable", TCaptureMode::Frame, false},
                      FailedCopyCase{"WindowUnreadable", TCaptureMode::ActiveWindow, false},
                      FailedCopyCase{"ScreenUnreadable", TCaptureMode::FullScreen, false}),
    [](const ::testing::TestParamInfo<FailedCopyCase>& info) { return std::string(info.param.name); });

// A black copy is kept whenever it may be what the screen shows.
TEST_F(CaptureCommandTest, ABlackCopyIsSavedUnlessTheWindowsOwnPixelsReadBlackToo) {
  const TBitmap black = test::SolidRaster(7, 5, 0, 0, 0);
  // Two reasons to keep a black picture. In the first the probe comes back in colour, so copying
  // works and the screen really is black; in the second there is nothing to probe, and the doubt
  // counts in favour of the picture.
  struct Case {
    const char* what;
    std::optional<TRect> ownPixels;
    std::optional<TBitmap> probe;
  } cases[] = {
      {"our pixels read as they are: the screen is black there", grabber.probeRect,
       test::SolidRaster(4, 2, 10, 36, 106)},
      {"no part of our window to check with", std::nullopt, std::nullopt},
  };
  int files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    grabber.rectRaster = black;
    window.ownPixels = c.ownPixels;
    grabber.probeRaster = c.probe;
    messages.shown.clear();

    command().Run();

    EXPECT_TRUE(messages.shown.empty());
    // The list of dialogs is not cleared, so the expected count rises with each case, first 1 and
    // then 2.
    EXPECT_EQ(static_cast<int>(dialog.shownPaths.size()), ++files);
  }
  EXPECT_EQ(sound.plays, 2);
}

// Copies made straight into shared memory keep whatever the display holds
// in the unused fourth byte; only colour counts.
TEST(BlackCheck, LooksAtEveryPixelsColourAndNothingElse) {
  TBitmap padded = test::SolidRaster(5, 3, 0, 0, 0);
  // Fills the fourth byte of each pixel, which would make a check of all bytes see something other
  // than black.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) padded.ScanLine(y)[4 * x + 3] = 0xFF;
  EXPECT_TRUE(IsAllBlack(padded));
  for (int channel = 0; channel < 3; ++channel) {
    // A fresh clone each time, so one channel alone is set. The last pixel, x = 4 in row 2,
    // catches a scan that stops early; its bytes start at 4 * 4 = 16.
    TBitmap last = padded.Clone();
    last.ScanLine(2)[4 * 4 + channel] = 1;
    EXPECT_FALSE(IsAllBlack(last)) << "channel " << channel << " of the last pixel";
  }
}

TEST_F(CaptureCommandTest, ACopyWithColourIsNotCheckedFurther) {
  command().Run();
  EXPECT_EQ(countOf(log, "own pixels"), 0);
  // A single copy shows that the probe is skipped. It is needed only when the picture comes back
  // entirely black.
  EXPECT_EQ(grabber.rects.size(), 1u);
  EXPECT_EQ(dialog.shownPaths.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outputs, NothingCaptured, ::testing::Values(TOutputFormat::BMP, TOutputFormat::Clipboard),
                         [](const ::testing::TestParamInfo<TOutputFormat>& info) {
                           return std::string(FormatCode(info.param));
                         });

// The flag chooses which double throws: the grabber while copying, or the clipboard when it
// receives the image.
struct ErrorCase {
  const char* what;
  TCaptureMode mode;
  TOutputFormat format;
  bool grabberFails;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

class PropagatedErrors : public CaptureCommandTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PropagatedErrors, LeaveTheWindowShownTitledAndReadyForTheNextCapture) {
  const ErrorCase& c = GetParam();
  state.mode = c.mode;
  state.format = c.format;
  grabber.fail = c.grabberFails;
  clipboard.fail = !c.grabberFails;

  // These errors reach the caller, while a failed save ends in a message box and lets Run return
  // normally.
  EXPECT_THROW(command().Run(), std::runtime_error);

  EXPECT_EQ(window.titles, (std::vector<std::string>{"Capturando...", "Velamira"}));
  EXPECT_FALSE(window.hidden);
  // Compared with each other and not with 1, because frame mode does not hide the window and has
  // neither event.
  EXPECT_EQ(countOf(log, "hide"), countOf(log, "show"));
  EXPECT_FALSE(command().Running());

  grabber.fail = false;
  clipboard.fail = false;
  command().Run();
  // Both runs count: the one that threw had already taken its number.
  EXPECT_EQ(state.captureCounter, 2);
  // The capture after the error yields exactly one result, a clipboard image or a saved file,
  // depending on the format.
  EXPECT_EQ(clipboard.images.size() + dialog.shownPaths.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PropagatedErrors,
    ::testing::Values(ErrorCase{"frame copy", TCaptureMode::Frame, TOutputFormat::BMP, true},
                      ErrorCase{"window copy", TCaptureMode::ActiveWindow, TOutputFormat::JPG, true},
                      ErrorCase{"screen copy", TCaptureMode::FullScreen, TOutputFormat::Clipboard, true},
                      ErrorCase{"clipboard", TCaptureMode::FullScreen, TOutputFormat::Clipboard, false}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return "case" + std::to_string(info.index); });

// The moments in a capture when other events can be handled: an open dialog or message box, and
// the wait while the window is hidden. A hot key pressed then would call Run again from inside the
// first call.
enum class NestedLoop { Dialog, HiddenWait, ClipboardMessage, FailureMessage };

std::string nameOf(NestedLoop loop) {
  switch (loop) {
    case NestedLoop::Dialog: return "Dialog";
    case NestedLoop::HiddenWait: return "HiddenWait";
    case NestedLoop::ClipboardMessage: return "ClipboardMessage";
    case NestedLoop::FailureMessage: return "FailureMessage";
  }
  return "";
}

void PrintTo(NestedLoop loop, std::ostream* os) { *os << nameOf(loop); }

class HotKeyDuringACapture : public CaptureCommandTest, public ::testing::WithParamInterface<NestedLoop> {};

TEST_P(HotKeyDuringACapture, StartsNoSecondCapture) {
  bool runningInside = false;
  int presses = 0;
  // One press: a nested capture that did start would otherwise press again
  // inside itself without end.
  auto press = [&] {
    if (presses++ > 0) return;
    // Read before the nested call, so it shows the state that the outer capture had set.
    runningInside = command().Running();
    command().Run();
  };
  switch (GetParam()) {
    case NestedLoop::Dialog: dialog.whileOpen = press; break;
    case NestedLoop::HiddenWait:
      // Frame mode never hides the window, so the hidden wait needs another mode.
      state.mode = TCaptureMode::FullScreen;
      window.whileHidden = press;
      break;
    case NestedLoop::ClipboardMessage:
      state.format = TOutputFormat::Clipboard;
      messages.whileOpen = press;
      break;
    case NestedLoop::FailureMessage:
      writer.failure = [] { throw std::runtime_error("No space left on device"); };
      messages.whileOpen = press;
      break;
  }

  command().Run();

  ASSERT_GE(presses, 1);
  EXPECT_TRUE(runningInside);
  EXPECT_EQ(state.captureCounter, 1);
  // The modes log different copy events. Their sum must be 1 whichever of them the case uses.
  EXPECT_EQ(countOf(log, "copy rect") + countOf(log, "copy screen"), 1);
  EXPECT_EQ(countOf(log, "sound"), 1);
  EXPECT_FALSE(command().Running());

  dialog.whileOpen = nullptr;
  window.whileHidden = nullptr;
  messages.whileOpen = nullptr;
  // In the failure case the writer still throws, so this capture fails too, but it runs and takes
  // the next number.
  command().Run();
  EXPECT_EQ(state.captureCounter, 2) << "the next press after the capture works";
}

INSTANTIATE_TEST_SUITE_P(Loops, HotKeyDuringACapture,
                         ::testing::Values(NestedLoop::Dialog, NestedLoop::HiddenWait, NestedLoop::ClipboardMessage,
                                           NestedLoop::FailureMessage),
                         [](const ::testing::TestParamInfo<NestedLoop>& info) { return nameOf(info.param); });

TEST_F(CaptureCommandTest, TheFolderGetsItsSlashAtTheFirstFileCaptureAndKeepsIt) {
  options.pattern = "%n";
  state.format = TOutputFormat::Clipboard;
  command().Run();
  // A clipboard capture needs no folder and leaves the setting as it was. It still takes number 1,
  // which is why the files below start at 2.
  EXPECT_EQ(state.captureFolder, folder);

  state.format = TOutputFormat::BMP;
  command().Run();
  EXPECT_EQ(state.captureFolder, folder + "/");
  command().Run();
  // A second file capture must not add another slash.
  EXPECT_EQ(state.captureFolder, folder + "/");

  EXPECT_EQ(dialog.shownPaths, (std::vector<std::string>{folder + "/2.bmp", folder + "/3.bmp"}));
}

struct LongTitleCase {
  const char* what;
  std::string pattern;
  std::string title;
  std::string expectedName;
};

void PrintTo(const LongTitleCase& c, std::ostream* os) { *os << c.what; }

// The unit is a string because the letters used here take several bytes in UTF-8; the fill
// constructor of std::string repeats only a single char.
std::string repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

class LongTitles : public CaptureCommandTest, public ::testing::WithParamInterface<LongTitleCase> {};

TEST_P(LongTitles, AreCutWithoutBreakingACharacter) {
  grabber.foregroundTitle = GetParam().title;
  options.pattern = GetParam().pattern;

  command().Run();

  EXPECT_EQ(filesIn(folder), std::vector<std::string>{GetParam().expectedName});
  EXPECT_EQ(dialog.shownPaths, std::vector<std::string>{folder + "/" + GetParam().expectedName});
}

// A name may have 255 bytes. The 99 letters of two bytes make 198 and fit with ".bmp". With three
// bytes each, 83 characters give 249 + 4 = 253, and one more would give 256. In the last case " -
// 1" and ".bmp" take 8 bytes, so 82 characters fit: 246 + 8 = 254.
INSTANTIATE_TEST_SUITE_P(
    Titles, LongTitles,
    ::testing::Values(
        // The grabber's own limit, applied again.
        LongTitleCase{"120 two-byte letters keep 99", "%titulo", repeat("ñ", 120), repeat("ñ", 99) + ".bmp"},
        // 99 three-byte characters are 297 bytes, more than a Linux file
        // name holds: cut to the whole characters that fit with ".bmp".
        LongTitleCase{"99 three-byte characters fit the file system", "%titulo", repeat("日", 99),
                      repeat("日", 83) + ".bmp"},
        // The counter keeps names apart; cut, two captures would collide.
        LongTitleCase{"the title is cut, not the counter", "%titulo - %n", repeat("日", 120),
                      repeat("日", 82) + " - 1.bmp"}),
    [](const ::testing::TestParamInfo<LongTitleCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace

// The outcome that a caller outside the window (the command line) waits for:
// one per run, given before the dialog or message box that ends the capture,
// which may stay open for as long as the user likes.
class Outcomes;

// The arrange function prepares the fixture just before the run. It takes a reference, so the
// declaration of Outcomes above is enough, though the class is defined later. An empty
// closingWindow means that no window may open.
struct OutcomeCase {
  const char* name;
  std::function<void(Outcomes&)> arrange;
  TCaptureOutcome::TKind kind;
  const char* closingWindow;  // what opens after the outcome, in the event log
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Makes some protected members of the fixture public, because the arrange functions in the case
// list are lambdas outside the class.
class Outcomes : public CaptureCommandTest, public ::testing::WithParamInterface<OutcomeCase> {
 public:
  using CaptureCommandTest::clipboard;
  using CaptureCommandTest::grabber;
  using CaptureCommandTest::state;
  using CaptureCommandTest::window;
  using CaptureCommandTest::writer;
};

TEST_P(Outcomes, ComeOnceAndBeforeTheClosingWindow) {
  const OutcomeCase& c = GetParam();
  GetParam().arrange(*this);
  std::vector<TCaptureOutcome> outcomes;
  // Writes into the same log as the doubles, so the place of the outcome among their events can be
  // compared.
  const auto onOutcome = [&](const TCaptureOutcome& o) {
    outcomes.push_back(o);
    log.push_back("outcome");
  };

  // A failure is reported twice: as an outcome to the callback, and as the exception that still
  // leaves Run.
  if (c.kind == TCaptureOutcome::TKind::Failed) {
    EXPECT_THROW(command().Run(onOutcome), std::runtime_error);
  } else {
    command().Run(onOutcome);
  }

  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, c.kind);
  const auto outcome = std::find(log.begin(), log.end(), "outcome");
  const auto closing = std::find(log.begin(), log.end(), std::string(c.closingWindow));
  if (std::string(c.closingWindow).empty()) {
    EXPECT_EQ(countOf(log, "dialog") + countOf(log, "message Error"), 0);
  } else {
    // Must be asserted before the comparison: a window that never opened would be found at the end
    // of the log, and the outcome would seem to come before it.
    ASSERT_NE(closing, log.end()) << c.closingWindow;
    EXPECT_LT(outcome - log.begin(), closing - log.begin()) << "the outcome comes first";
  }
  switch (c.kind) {
    case TCaptureOutcome::TKind::Saved:
      ASSERT_EQ(dialog.shownPaths.size(), 1u);
      EXPECT_EQ(outcomes[0].path, dialog.shownPaths[0]);
      EXPECT_EQ(filesIn(folder).size(), 1u) << "the file is complete when the outcome comes";
      break;
    case TCaptureOutcome::TKind::SaveFailed:
      // For a failed save the detail carries the folder with its slash. The exception arranged for
      // this case has no error number, so the cause is the general sentence about writing the
      // file.
      EXPECT_EQ(outcomes[0].detail, folder + "/");
      // The reason the box gives, for the capture command to print too.
      EXPECT_EQ(outcomes[0].cause, "No se pudo escribir el archivo.");
      break;
    case TCaptureOutcome::TKind::Failed: EXPECT_FALSE(outcomes[0].detail.empty()); break;
    // The other outcomes produce no file and must not name one.
    default: EXPECT_TRUE(outcomes[0].path.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Outcomes,
    ::testing::Values(
        OutcomeCase{"Saved", [](Outcomes&) {}, TCaptureOutcome::TKind::Saved, "dialog"},
        OutcomeCase{"Clipboard", [](Outcomes& o) { o.state.format = TOutputFormat::Clipboard; },
                    TCaptureOutcome::TKind::Clipboard, "message Captura realizada"},
        OutcomeCase{"OwnWindowActive",
                    [](Outcomes& o) {
                      o.state.mode = TCaptureMode::ActiveWindow;
                      o.window.active = true;
                    },
                    TCaptureOutcome::TKind::ActiveWindowIsOurs, "message Error"},
        OutcomeCase{"NothingCaptured",
                    [](Outcomes& o) {
                      o.state.mode = TCaptureMode::ActiveWindow;
                      o.grabber.windowRaster = TBitmap();
                    },
                    TCaptureOutcome::TKind::NothingCaptured, "message Error"},
        OutcomeCase{"CopyFailed", [](Outcomes& o) { o.grabber.refuse = true; },
                    TCaptureOutcome::TKind::CopyFailed, "message Error"},
        OutcomeCase{"SaveFailed", [](Outcomes& o) { o.writer.failure = [] { throw EWriteError("disk gone"); }; },
                    TCaptureOutcome::TKind::SaveFailed, "message Error"},
        OutcomeCase{"ClipboardError",
                    [](Outcomes& o) {
                      o.state.format = TOutputFormat::Clipboard;
                      o.clipboard.fail = true;
                    },
                    TCaptureOutcome::TKind::Failed, ""}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureCommandTest, ARunDuringAnotherIsBusyAndTheOuterOutcomeStands) {
  std::vector<TCaptureOutcome::TKind> inner, outer;
  // Runs inside the outer capture, while its dialog is open. The inner call must return at once
  // with Busy instead of waiting or staying silent, so that its caller is not left without an
  // answer.
  dialog.whileOpen = [&] { command().Run([&](const TCaptureOutcome& o) { inner.push_back(o.kind); }); };

  command().Run([&](const TCaptureOutcome& o) { outer.push_back(o.kind); });

  EXPECT_EQ(inner, std::vector<TCaptureOutcome::TKind>{TCaptureOutcome::TKind::Busy});
  // Exactly one entry: the outer outcome was given before the dialog opened, and the inner run
  // neither repeats nor replaces it.
  EXPECT_EQ(outer, std::vector<TCaptureOutcome::TKind>{TCaptureOutcome::TKind::Saved});
  // A run turned away as busy takes no number.
  EXPECT_EQ(state.captureCounter, 1);
}
