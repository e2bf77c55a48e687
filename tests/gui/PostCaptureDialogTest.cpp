// The dialog after a saved capture: its layout, viewing, opening the folder,
// deleting, the upload and share entry points, and reopening the last capture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "GuiDoubles.h"
#include "TestSupport.h"
#include "WebDoubles.h"
#include "dialogs/FormCapGuardada.h"

namespace velamira {
namespace {

using guitest::Component;

// The ShareRow table writes this address out in full inside longer ones, so a change here has to
// be repeated there.
constexpr const char* kShareUrl = "http://subidas.example:9000/shots/3f9a";

// The second text, without scheme or closing slash, is the form the user gets to read: the hint of
// btnSubir and the error boxes name "subidas.example:9000".
web::TServiceSettings TestService() {
  return test::ExampleService("http://subidas.example:9000/", "subidas.example:9000");
}

// Records ShowModal instead of running a modal loop.
class ModalRecordingDialog : public TFrmCapGuar {
 public:
  using TFrmCapGuar::TFrmCapGuar;
  // Returns at once, so a caller such as reabrirUltimaCaptura runs to its end inside the test and
  // the count tells whether it got as far as showing the dialog.
  void ShowModal() override { ++modalShows; }
  int modalShows = 0;
};

// The dialog is built on doubles for message boxes, shell, file system and HTTP, and on two
// callbacks that only count. A test drives the dialog and then reads what reached the doubles. The
// fixture is built anew for each test, so no answer, reply or count carries over.
class PostCaptureDialogTest : public ::testing::Test {
 protected:
  PostCaptureDialogTest()
      : dialog_(
            nullptr, state_, messages_, shell_, files_, http_, [this] { ++folderOpens_; },
            [this] { ++entryDisables_; }, TestService()) {
    // A real file: the upload reads it.
    std::ofstream(kCapturePath, std::ios::binary) << "\xFF\xD8\xFF\xE0 a capture";
    // SetPath marks the file as a capture, not a recording, so the texts of a fresh fixture are
    // those for an image.
    dialog_.SetPath(kCapturePath);
    // The fake file system does not look at the disk, so the path is entered here as well. Without
    // this entry reabrirUltimaCaptura would report the capture as missing.
    files_.files.insert(kCapturePath);
  }

  // Looks a component up by its name and hands it back as the type the test needs. A failed lookup
  // throws with the name in the text, so callers can use the reference without checking it and a
  // misspelt name fails the test readably.
  template <typename T>
  T& Get(const char* name) {
    T* component = Component<T>(dialog_, name);
    if (component == nullptr) throw std::runtime_error(std::string("no component ") + name);
    return *component;
  }

  // Nothing at all happened outside the dialog.
  void ExpectNoEffects() {
    // EXPECT rather than ASSERT throughout, so one run reports each double that was touched and
    // not just the first.
    EXPECT_TRUE(messages_.calls.empty());
    EXPECT_TRUE(shell_.opened.empty());
    EXPECT_TRUE(files_.removed.empty());
    EXPECT_EQ(folderOpens_, 0);
    EXPECT_EQ(entryDisables_, 0);
    EXPECT_TRUE(http_.posts.empty());
  }

  // The order of these members matters, since they are built from top to bottom: kCapturePath
  // needs dir_, and dialog_ is handed the doubles above it. Destruction runs the other way, so
  // dialog_ goes while the doubles still exist. Keep dialog_ last.
  testsupport::TempDir dir_;
  // The upload history test expects the bare file name of this path in its record, so the two
  // change together.
  const std::string kCapturePath = dir_.File("5-3-2014 14.7.9 1.jpg");
  TMainWindowState state_;
  guitest::RecordingMessageBoxes messages_;
  guitest::RecordingShell shell_;
  guitest::FakeFileSystem files_;
  int folderOpens_ = 0;
  int entryDisables_ = 0;
  test::ScriptedHttpClient http_;
  ModalRecordingDialog dialog_;
};

TEST_F(PostCaptureDialogTest, HoldsThePathOfTheCapture) {
  EXPECT_EQ(dialog_.Path(), kCapturePath);
  dialog_.show();
  // A child of a hidden window is never visible, so the check means something only after show().
  EXPECT_FALSE(Get<QLabel>("LabelPath").isVisible());
  // The ñ takes two bytes in UTF-8: the path must come back byte for byte after its way through
  // the dialog.
  dialog_.SetPath("/tmp/otra ñ.gif");
  EXPECT_EQ(dialog_.Path(), "/tmp/otra ñ.gif");
}

// The same dialog serves captures and recordings, one after another: what it
// says follows the last file it was given.
TEST_F(PostCaptureDialogTest, SpeaksOfARecordingOnlyForARecording) {
  // Checks the places where the kind of file is named. The heading exists twice, Label6 one pixel
  // to the right of and below Label1, so a text changed in only one of them would show as two
  // headings on top of each other.
  const auto says = [this](const char* heading, const char* view, const char* remove, const char* uploading) {
    EXPECT_EQ(Get<QLabel>("Label6").text(), QString::fromUtf8(heading));
    EXPECT_EQ(Get<QLabel>("Label1").text(), QString::fromUtf8(heading));
    // The recording's heading is longer than the capture's, so the label has to be resized with
    // its text or the end is cut off.
    EXPECT_GE(Get<QLabel>("Label1").width(), Get<QLabel>("Label1").sizeHint().width());
    EXPECT_EQ(Get<QAbstractButton>("btnAbrir").toolTip(), QString::fromUtf8(view));
    EXPECT_EQ(Get<QAbstractButton>("btnAbrir").accessibleName(), QString::fromUtf8(view));
    EXPECT_EQ(Get<QAbstractButton>("btnEliminar").toolTip(), QString::fromUtf8(remove));
    EXPECT_EQ(Get<QLabel>("Label4").text(), QString::fromUtf8(uploading));
    // The caption is switched on only to read it and switched off again, so the next call starts
    // from the normal title.
    dialog_.SetUploadingCaption(true);
    EXPECT_EQ(dialog_.windowTitle(), QString::fromUtf8(uploading));
    dialog_.SetUploadingCaption(false);
  };
  // The fixture has already set a capture, so the dialog goes from capture to recording and back.
  // The way back shows that no recording text is left behind.
  dialog_.SetRecordingPath("/tmp/grabación.mp4");
  EXPECT_EQ(dialog_.Path(), "/tmp/grabación.mp4");
  says("Grabación realizada:", "Ver grabación", "Eliminar la grabación", "Subiendo grabación...");
  dialog_.SetPath(kCapturePath);
  says("Captura realizada:", "Ver imagen", "Eliminar la imagen", "Subiendo imagen...");
}

TEST_F(PostCaptureDialogTest, IsAFixedBlueWindowWithOnlyACloseBox) {
  EXPECT_EQ(dialog_.windowTitle(), "Velamira");
  EXPECT_EQ(dialog_.size(), QSize(324, 290));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(dialog_.minimumSize(), dialog_.maximumSize());
  const Qt::WindowFlags flags = dialog_.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

  dialog_.show();
  // grab() renders the dialog into a pixmap, so the colours are read from what is really painted
  // and not from a palette or style sheet.
  const QImage picture = dialog_.grab().toImage();
  // Below the banner and away from every control, the background shows.
  EXPECT_EQ(QColor(picture.pixel(5, 120)), QColor(25, 118, 222));
  // A point close to the lower right corner of the 324 by 290 window, so the colour has to reach
  // all the way down.
  EXPECT_EQ(QColor(picture.pixel(318, 285)), QColor(25, 118, 222));
}

TEST_F(PostCaptureDialogTest, ShowsCentredOnItsOwner) {
  QWidget owner;
  owner.setGeometry(30, 20, 600, 460);
  owner.show();
  // The fixture's dialog has no owner, so this test builds its own. Both callbacks stay empty
  // because nothing is clicked here.
  TFrmCapGuar owned(&owner, state_, messages_, shell_, files_, http_, {}, {});
  owned.show();
  // Centres are whole pixels, so halving an odd width or height rounds. The limit is on both axes
  // added together: one pixel off each way still passes.
  EXPECT_LE((owned.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
  owned.hide();
}

// One component and what is expected of it. A null hint or text means that this is not checked for
// the row, not that the component has none.
struct PlacementRow {
  const char* name;
  QRect geometry;  // an empty size means "as large as its text"
  const char* hint;
  const char* text;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter; otherwise it
// would dump the bytes of the struct.
void PrintTo(const PlacementRow& row, std::ostream* out) { *out << row.name; }

class PostCaptureLayoutTest : public PostCaptureDialogTest, public ::testing::WithParamInterface<PlacementRow> {};

TEST_P(PostCaptureLayoutTest, ComponentSitsWhereDesigned) {
  const PlacementRow& row = GetParam();
  // Geometry is relative to the parent widget. SpeedButtonFacebook at (14, 18) lies in GroupBox1
  // at (14, 134), which puts it at (28, 152) in the dialog.
  auto& widget = Get<QWidget>(row.name);
  // A size of 0 by 0 counts as empty, so for such labels only the corner is compared. Their size
  // depends on the font of the machine the test runs on.
  if (row.geometry.size().isEmpty()) {
    EXPECT_EQ(widget.pos(), row.geometry.topLeft());
  } else {
    EXPECT_EQ(widget.geometry(), row.geometry);
  }
  // Rows with a hint are the buttons, so the hand cursor and the button class are checked along
  // with the tooltip.
  if (row.hint != nullptr) {
    EXPECT_EQ(widget.toolTip(), QString::fromUtf8(row.hint));
    EXPECT_EQ(widget.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(&widget) != nullptr);
  }
  if (row.text != nullptr) {
    auto* label = qobject_cast<QLabel*>(&widget);
    // Stops the test here, because the lines below use the pointer.
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
    // The label was given no fixed size in the table, so this is what makes sure its text is not
    // cut off.
    EXPECT_GE(label->width(), label->sizeHint().width());
  }
}

// Two rows reach past the window on purpose. Image3 starts at -109 and is 433 wide, so its right
// edge meets the window's at 324. PanelSubiendo starts at 333, beyond that edge. The row name
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Components, PostCaptureLayoutTest,
    ::testing::Values(PlacementRow{"Image3", QRect(-109, 0, 433, 49), nullptr, nullptr},
                      PlacementRow{"Label6", QRect(15, 16, 0, 0), nullptr, "Captura realizada:"},
                      PlacementRow{"Label1", QRect(14, 15, 0, 0), nullptr, "Captura realizada:"},
                      PlacementRow{"btnAbrir", QRect(14, 50, 45, 46), "Ver imagen", nullptr},
                      PlacementRow{"btnAbrirCarpeta", QRect(98, 50, 45, 46), "Abrir carpeta de captura", nullptr},
                      PlacementRow{"btnSubir", QRect(182, 50, 45, 46), "Subir a subidas.example:9000 para compartir",
                                   nullptr},
                      PlacementRow{"btnEliminar", QRect(266, 50, 45, 46), "Eliminar la imagen", nullptr},
                      PlacementRow{"Label2", QRect(28, 101, 0, 0), nullptr, "Ver"},
                      PlacementRow{"Label3", QRect(91, 101, 0, 0), nullptr, "Abrir carpeta"},
                      PlacementRow{"Label5", QRect(194, 101, 0, 0), nullptr, "Subir"},
                      PlacementRow{"Label7", QRect(271, 101, 0, 0), nullptr, "Eliminar"},
                      PlacementRow{"GroupBox1", QRect(14, 134, 297, 73), nullptr, nullptr},
                      PlacementRow{"SpeedButtonFacebook", QRect(14, 18, 49, 45), "Compartir en Facebook", nullptr},
                      PlacementRow{"SpeedButtonGoogle", QRect(68, 18, 49, 45), "Compartir en Google+", nullptr},
                      PlacementRow{"SpeedButtonTwitter", QRect(122, 18, 49, 45), "Compartir en Twitter", nullptr},
                      PlacementRow{"SpeedButtonPinterest", QRect(177, 18, 49, 45), "Compartir en Pinterest", nullptr},
                      PlacementRow{"SpeedButtonLinkendin", QRect(233, 18, 49, 45), "Compartir en LinkedIn", nullptr},
                      PlacementRow{"PanelSubiendo", QRect(333, 104, 313, 177), nullptr, nullptr},
                      PlacementRow{"Image1", QRect(120, 96, 48, 48), nullptr, nullptr},
                      PlacementRow{"Label4", QRect(72, 64, 0, 0), nullptr, "Subiendo imagen..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostCaptureDialogTest, TheShareButtonsAreInTheShareBox) {
  auto& box = Get<QGroupBox>("GroupBox1");
  EXPECT_EQ(box.title(), " Compartir ");
  EXPECT_EQ(box.palette().color(QPalette::WindowText), QColor(Qt::white));
  for (const char* name : {"SpeedButtonFacebook", "SpeedButtonGoogle", "SpeedButtonTwitter", "SpeedButtonPinterest",
                           "SpeedButtonLinkendin"}) {
    SCOPED_TRACE(name);
    // The positions in the layout table count from the box, so a button moved to another parent
    // would land elsewhere with the same numbers.
    EXPECT_EQ(Get<QWidget>(name).parentWidget(), &box);
  }
}

TEST_F(PostCaptureDialogTest, TheUploadPanelWaitsOutOfSight) {
  dialog_.show();
  auto& panel = Get<QWidget>("PanelSubiendo");
  // The panel is parked outside the window, not hidden, so the test compares geometry instead of
  // asking isVisible().
  EXPECT_FALSE(dialog_.rect().intersects(panel.geometry()));

  // Only the left edge moves, from 333 to 8. The panel then ends at 8 + 313 = 321 and 104 + 177 =
  // 281, inside 324 by 290. The point (150, 200) tried below lies in GroupBox1 as well, so childAt
  // tells which of the two is on top.
  dialog_.ShowUploadPanel();
  EXPECT_EQ(panel.geometry(), QRect(8, 104, 313, 177));
  EXPECT_TRUE(dialog_.rect().contains(panel.geometry()));
  // Over the buttons, not under them.
  EXPECT_EQ(dialog_.childAt(150, 200), &panel);

  dialog_.HideUploadPanel();
  EXPECT_EQ(panel.geometry(), QRect(333, 104, 313, 177));
}

TEST_F(PostCaptureDialogTest, TheCaptionTellsWhenAnUploadRuns) {
  dialog_.SetUploadingCaption(true);
  EXPECT_EQ(dialog_.windowTitle(), "Subiendo imagen...");
  dialog_.SetUploadingCaption(false);
  EXPECT_EQ(dialog_.windowTitle(), "Velamira");
}

TEST_F(PostCaptureDialogTest, ViewOpensTheFileAndStaysOpen) {
  dialog_.show();
  QTest::mouseClick(&Get<QAbstractButton>("btnAbrir"), Qt::LeftButton);
  // Comparing the whole list shows that the file was opened exactly once and nothing else with it.
  EXPECT_EQ(shell_.opened, std::vector<std::string>{kCapturePath});
  EXPECT_TRUE(messages_.calls.empty());
  EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(PostCaptureDialogTest, OpenFolderRunsTheMainWindowsActionAndStaysOpen) {
  dialog_.show();
  QTest::mouseClick(&Get<QAbstractButton>("btnAbrirCarpeta"), Qt::LeftButton);
  // The dialog leaves the folder to the callback it was built with, so the count goes up while the
  // shell stays untouched.
  EXPECT_EQ(folderOpens_, 1);
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_TRUE(messages_.calls.empty());
  EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(PostCaptureDialogTest, DeleteAsksFirst) {
  dialog_.show();
  // The answer has to be set before the click, because the box is asked and answered while the
  // click is still being handled.
  messages_.Answer(TMsgResult::No);
  QTest::mouseClick(&Get<QAbstractButton>("btnEliminar"), Qt::LeftButton);

  ASSERT_EQ(messages_.calls.size(), 1u);
  const auto& box = messages_.calls[0];
  EXPECT_EQ(box.text, "¿Eliminar permanentemente el archivo?");
  EXPECT_EQ(box.caption, "Confirmar eliminar");
  EXPECT_EQ(box.owner, static_cast<QWidget*>(&dialog_));
  EXPECT_EQ(box.icon, TMsgIcon::Question);
  EXPECT_EQ(box.buttons, TMsgButtons::YesNoDefaultNo) << "Enter must not delete";
}

TEST_F(PostCaptureDialogTest, DeleteAnsweredNoKeepsEverything) {
  dialog_.show();
  messages_.Answer(TMsgResult::No);
  // Calls the handler directly; DeleteAsksFirst has already shown that the button leads to it.
  dialog_.btnEliminarClick();
  EXPECT_TRUE(files_.removed.empty());
  EXPECT_TRUE(files_.FileExists(kCapturePath));
  EXPECT_EQ(entryDisables_, 0);
  EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(PostCaptureDialogTest, DeleteAnsweredYesRemovesTheFileAndCloses) {
  // The second round runs with the file missing from the fake file system. The removal is still
  // tried and the outcome is the same: entry disabled, dialog closed, no second box.
  for (bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "file there" : "file already gone");
    // Both rounds share one fixture, so what the first one left has to go, or the lists and counts
    // below would add up over the two.
    files_.removed.clear();
    messages_.calls.clear();
    entryDisables_ = 0;
    if (fileThere)
      files_.files.insert(kCapturePath);
    else
      files_.files.clear();
    // The first round closed the dialog, so it is shown again for the second.
    dialog_.show();
    messages_.Answer(TMsgResult::Yes);
    dialog_.btnEliminarClick();

    EXPECT_EQ(files_.removed, std::vector<std::string>{kCapturePath});
    EXPECT_FALSE(files_.FileExists(kCapturePath));
    EXPECT_EQ(entryDisables_, 1);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    // A failed removal is not reported: the question is the only box.
    EXPECT_EQ(messages_.calls.size(), 1u);
  }
}

// The image extension in Pinterest's address is that of the output format at
// the moment of the click; BMP and the clipboard keep "gif".
TEST_F(PostCaptureDialogTest, PinterestNamesTheImageAfterTheCurrentFormat) {
  dialog_.show();
  // With an address already in the state, the share button skips the upload. That is why the HTTP
  // double needs no reply here and must have no post at the end.
  state_.shareUrl = kShareUrl;  // uploaded already
  const std::pair<TOutputFormat, std::string> rows[] = {
      {TOutputFormat::PNG, ".png"}, {TOutputFormat::GIF, ".gif"}, {TOutputFormat::JPG, ".jpg"},
      {TOutputFormat::BMP, ".gif"}, {TOutputFormat::Clipboard, ".gif"}};
  for (const auto& [format, ending] : rows) {
    // The format changes while the same dialog stays open, so an ending worked out once, when the
    // dialog was built or shown, would fail from the second row on.
    state_.format = format;
    shell_.opened.clear();
    QTest::mouseClick(&Get<QAbstractButton>("SpeedButtonPinterest"), Qt::LeftButton);
    ASSERT_EQ(shell_.opened.size(), 1u) << ending;
    // Only the media part carries the ending: for PNG, url ends in "3f9a" and media in "3f9a.png".
    EXPECT_EQ(shell_.opened[0], std::string("https://pin.example/pin/create/button/?description=Screenshot&url=") +
                                    kShareUrl + "&media=" + kShareUrl + ending);
  }
  EXPECT_TRUE(http_.posts.empty());
}

struct ShareRow {
  const char* name;
  const char* address;  // opened with JPG output
};

void PrintTo(const ShareRow& row, std::ostream* out) { *out << row.name; }

class PostCaptureShareTest : public PostCaptureDialogTest, public ::testing::WithParamInterface<ShareRow> {};

// The state is left as it starts, and the Pinterest row expects ".jpg", so this test also relies
// on JPG being the initial format.
TEST_P(PostCaptureShareTest, EachButtonUploadsOnceThenOpensItsAddress) {
  dialog_.show();
  // "OK", a space and the address is the reply of a successful upload. The address goes into the
  // shared state, and from there into what the button opens.
  http_.Reply(std::string("OK ") + kShareUrl);
  messages_.Answer(TMsgResult::Ok);  // Facebook's notice
  QTest::mouseClick(&Get<QAbstractButton>(GetParam().name), Qt::LeftButton);
  EXPECT_EQ(http_.posts.size(), 1u);
  EXPECT_EQ(state_.shareUrl, kShareUrl);
  EXPECT_EQ(shell_.opened, std::vector<std::string>{GetParam().address});
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_EQ(dialog_.windowTitle(), "Velamira");
}

// The upload address goes into each of these queries as it is, with its colon and slashes
// unescaped. btnSubir opens it alone.
INSTANTIATE_TEST_SUITE_P(
    Buttons, PostCaptureShareTest,
    ::testing::Values(
        ShareRow{"btnSubir", "http://subidas.example:9000/shots/3f9a"},
        ShareRow{"SpeedButtonFacebook", "https://fb.example/sharer/sharer.php?u=http://subidas.example:9000/shots/3f9a"},
        ShareRow{"SpeedButtonGoogle", "https://g.example/share?url=http://subidas.example:9000/shots/3f9a"},
        ShareRow{"SpeedButtonTwitter", "https://tw.example/home?status=http://subidas.example:9000/shots/3f9a"},
        ShareRow{"SpeedButtonPinterest",
                 "https://pin.example/pin/create/button/?description=Screenshot&url=http://subidas.example:9000/shots/"
                 "3f9a&media=http://subidas.example:9000/shots/3f9a.jpg"},
        ShareRow{"SpeedButtonLinkendin",
                 "https://li.example/shareArticle?mini=true&url=http://subidas.example:9000/shots/"
                 "3f9a&title=Screenshot&summary=&source="}),
    [](const auto& info) { return std::string(info.param.name); });

struct CaptionRow {
  const char* name;
  bool uploads;
};

void PrintTo(const CaptionRow& row, std::ostream* out) { *out << row.name; }

class PostCaptureCaptionTest : public PostCaptureDialogTest, public ::testing::WithParamInterface<CaptionRow> {};

// The captions are separate labels beside the buttons. Of the four, only Label5, the "Subir" one,
// acts on a click; the other three must leave the doubles alone.
TEST_P(PostCaptureCaptionTest, OnlyTheUploadCaptionIsClickable) {
  dialog_.show();
  auto& caption = Get<QLabel>(GetParam().name);
  QTest::mouseClick(&caption, Qt::LeftButton, {}, QPoint(3, 3));
  if (GetParam().uploads) {
    EXPECT_EQ(http_.posts.size(), 1u);  // unanswered: the upload fails
    ASSERT_EQ(messages_.calls.size(), 1u);
    EXPECT_EQ(messages_.calls[0].text, "Ocurrió un error al subir el archivo a subidas.example:9000");
    http_.posts.clear();
    messages_.calls.clear();
    return;
  }
  ExpectNoEffects();
  EXPECT_TRUE(dialog_.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Captions, PostCaptureCaptionTest,
                         ::testing::Values(CaptionRow{"Label2", false}, CaptionRow{"Label3", false},
                                           CaptionRow{"Label5", true}, CaptionRow{"Label7", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostCaptureDialogTest, APressThatEndsOffTheUploadCaptionIsNoClick) {
  dialog_.show();
  auto& caption = Get<QLabel>("Label5");
  QTest::mousePress(&caption, Qt::LeftButton, {}, QPoint(3, 3));
  // The release still goes to the caption, but 20 pixels past its right edge, so the label has to
  // look at where the button came up and not only that it did.
  QTest::mouseRelease(&caption, Qt::LeftButton, {}, QPoint(caption.width() + 20, 3));
  // A whole click inside the caption, but with the right button, which must not start an upload
  // either.
  QTest::mouseClick(&caption, Qt::RightButton, {}, QPoint(3, 3));
  ExpectNoEffects();
}

// The scripted service sends this in its X-Delete-Url header, and the delete must post to exactly
// this address.
const std::string kDeleteUrl = std::string(kShareUrl) + "/delete/0123456789abcdef0123456789abcdef";

// "Borrar de la web" belongs to the upload the share buttons hand out, and
// only where the service gave a link to take it back.
TEST_F(PostCaptureDialogTest, OffersTheWebDeleteOnlyForTheCurrentUploadWithALink) {
  testsupport::TempDir data;
  web::TUploadHistory history(data.File("subidas.txt"));
  // The second argument is a clock that stands still, so the time in the stored record can be
  // compared with a fixed number.
  dialog_.SetUploadHistory(&history, [] { return std::int64_t{1394028429}; });
  dialog_.show();
  auto& button = Get<QPushButton>("btnBorrarWeb");
  EXPECT_FALSE(button.isVisible());
  EXPECT_EQ(button.text(), "Borrar de la web");
  EXPECT_FALSE(button.autoDefault()) << "Enter must never start taking an upload back";
  // Checked while the button is hidden: its place is inside the window all along, so showing it
  // needs no resizing.
  EXPECT_TRUE(dialog_.rect().contains(button.geometry()));

  // An older service: no link, no button, but the upload is written down.
  http_.Reply(std::string("OK ") + kShareUrl);
  QTest::mouseClick(&Get<QAbstractButton>("btnSubir"), Qt::LeftButton);
  EXPECT_EQ(state_.shareUrl, kShareUrl);
  EXPECT_FALSE(button.isVisible());

  // Forgetting the address makes the next share button upload again. Otherwise the Twitter click
  // would reuse it and the reply with the delete link would never be asked for.
  state_.shareUrl.clear();
  http_.Reply(std::string("OK ") + kShareUrl, {{"X-Delete-Url", kDeleteUrl}});
  QTest::mouseClick(&Get<QAbstractButton>("SpeedButtonTwitter"), Qt::LeftButton);
  EXPECT_TRUE(button.isVisible());
  std::vector<web::TUploadRecord> records;
  std::string error;
  ASSERT_TRUE(history.Load(records, error)) << error;
  // Both uploads are in the history, the one without a delete link too, and the newer one comes
  // last.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], (web::TUploadRecord{1394028429, kShareUrl, kDeleteUrl, "5-3-2014 14.7.9 1.jpg"}));

  // The next capture empties the cache: its dialog shows no button.
  dialog_.hide();
  // The dialog object is reused from one capture to the next, so whether the button shows has to
  // be decided again on each showing, from the state at that moment.
  state_.shareUrl.clear();
  dialog_.show();
  EXPECT_FALSE(button.isVisible());
  EXPECT_EQ(http_.posts.size(), 2u);
}

TEST_F(PostCaptureDialogTest, TheWebDeleteAsksThenTakesTheUploadBack) {
  testsupport::TempDir data;
  web::TUploadHistory history(data.File("subidas.txt"));
  dialog_.SetUploadHistory(&history);
  dialog_.show();
  http_.Reply(std::string("OK ") + kShareUrl, {{"X-Delete-Url", kDeleteUrl}});
  QTest::mouseClick(&Get<QAbstractButton>("btnSubir"), Qt::LeftButton);
  auto& button = Get<QPushButton>("btnBorrarWeb");
  ASSERT_TRUE(button.isVisible());
  // The upload opened the share address. Clearing the list lets the later check show that the
  // delete opens nothing.
  shell_.opened.clear();

  // "No" keeps everything.
  messages_.Answer(TMsgResult::No);
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_EQ(messages_.calls.size(), 1u);
  EXPECT_EQ(messages_.calls[0].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_EQ(messages_.calls[0].owner, static_cast<QWidget*>(&dialog_));
  // Still just the upload: after "No" nothing is sent to the service.
  EXPECT_EQ(http_.posts.size(), 1u);
  EXPECT_TRUE(button.isVisible());

  // "Sí": the delete goes out while the dialog says so, then the dialog
  // stays open with nothing left to share.
  QString captionDuring;
  int panelLeftDuring = 0;
  // Runs while the post is under way, the only moment the busy title and panel can be seen,
  // because both are back to normal when the click returns. It refers to local variables, so it is
  // taken off again before the next upload.
  http_.duringPost = [&] {
    captionDuring = dialog_.windowTitle();
    panelLeftDuring = Get<QWidget>("PanelSubiendo").x();
  };
  // A delete needs no address in its reply; a bare "OK" is enough.
  http_.Reply("OK");
  messages_.Answer(TMsgResult::Yes);
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_EQ(http_.posts.size(), 2u);
  EXPECT_EQ(http_.posts[1].url, kDeleteUrl);
  EXPECT_EQ(http_.posts[1].body, "");
  EXPECT_EQ(captionDuring, "Borrando de la web...");
  // 8 is the left edge that ShowUploadPanel gives the panel, so the delete uses the same panel as
  // an upload.
  EXPECT_EQ(panelLeftDuring, 8);
  EXPECT_EQ(dialog_.windowTitle(), "Velamira");
  // The panel serves the next upload too, so its text has to be the upload one again after the
  // delete.
  EXPECT_EQ(Get<QLabel>("Label4").text(), "Subiendo imagen...");
  EXPECT_EQ(messages_.calls.back().text, "La captura se borró de subidas.example:9000. Se quitó de «Mis subidas».");
  EXPECT_FALSE(button.isVisible());
  // The emptied address is what makes the share button below upload anew.
  EXPECT_EQ(state_.shareUrl, "");
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_TRUE(shell_.opened.empty());
  std::vector<web::TUploadRecord> records;
  std::string error;
  ASSERT_TRUE(history.Load(records, error));
  EXPECT_TRUE(records.empty());

  // A share button now uploads the capture again rather than hand out the
  // dead link.
  http_.duringPost = nullptr;
  http_.Reply("OK http://subidas.example:9000/shots/nuevo");
  QTest::mouseClick(&Get<QAbstractButton>("btnSubir"), Qt::LeftButton);
  // Upload, delete and second upload make three.
  EXPECT_EQ(http_.posts.size(), 3u);
  EXPECT_EQ(shell_.opened, std::vector<std::string>{"http://subidas.example:9000/shots/nuevo"});
}

TEST_F(PostCaptureDialogTest, AFailedWebDeleteKeepsTheUploadOnOffer) {
  // No history is set here: the delete link alone is enough to offer the button.
  dialog_.show();
  http_.Reply(std::string("OK ") + kShareUrl, {{"X-Delete-Url", kDeleteUrl}});
  QTest::mouseClick(&Get<QAbstractButton>("btnSubir"), Qt::LeftButton);
  http_.Refuse(503);
  messages_.Answer(TMsgResult::Yes);
  dialog_.btnBorrarWebClick();
  EXPECT_EQ(messages_.calls.back().text, "Ocurrió un error al borrar la captura de subidas.example:9000");
  EXPECT_EQ(messages_.calls.back().icon, TMsgIcon::Error);
  // The upload is still on the service after a failed delete, so its address and the button stay
  // and the user can try again.
  EXPECT_EQ(state_.shareUrl, kShareUrl);
  EXPECT_TRUE(Get<QPushButton>("btnBorrarWeb").isVisible());
  EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(PostCaptureDialogTest, ReopeningShowsTheDialogWhileTheFileIsThere) {
  // The callback here stands for disabling the menu entry; with the file in place it must not run,
  // which ExpectNoEffects checks through the count.
  reabrirUltimaCaptura(dialog_, messages_, files_, [this] { ++entryDisables_; });
  EXPECT_EQ(dialog_.modalShows, 1);
  ExpectNoEffects();
}

TEST_F(PostCaptureDialogTest, ReopeningAMissingFileSaysSoAndDisablesTheEntry) {
  files_.files.clear();
  reabrirUltimaCaptura(dialog_, messages_, files_, [this] { ++entryDisables_; });

  EXPECT_EQ(dialog_.modalShows, 0);
  ASSERT_EQ(messages_.calls.size(), 1u);
  const auto& box = messages_.calls[0];
  EXPECT_EQ(box.text, "El archivo no existe o fue borrado");
  EXPECT_EQ(box.caption, "Velamira");
  // The dialog was not shown, so the box has no owner to sit on.
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.icon, TMsgIcon::Warning);
  EXPECT_EQ(box.buttons, TMsgButtons::Ok);
  EXPECT_EQ(entryDisables_, 1);
}

}  // namespace
}  // namespace velamira
