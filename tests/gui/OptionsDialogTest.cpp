// The options dialog: its defaults, the name presets, the name preview, the
// choice of the capture folder, the recording's options and what survives
// closing it.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QToolButton>
#include <ostream>
#include <string>
#include <vector>

#include "GuiDoubles.h"
#include "SettingsDoubles.h"
#include "WebDoubles.h"
#include "capture/FileNaming.h"
#include "app/Translations.h"
#include "dialogs/FormOpciones.h"

namespace velamira {
namespace {

using guitest::Component;

class OptionsDialogTest : public ::testing::Test {
 protected:
  // The clock stands still at 5 March 2014, 14:07:09, and the preview rows count on those numbers.
  // The lambda replaces the folder chooser: it reads pickedFolder_ when it is called, so a test
  // sets that field before the click and no window opens.
  OptionsDialogTest()
      : clock_(TLocalTime{2014, 3, 5, 14, 7, 9}),
        dialog_(nullptr, state_, messages_, clock_, files_, [this](const std::string& start) {
          ++pickerCalls_;
          pickerStart_ = start;
          return pickedFolder_;
        }) {}

  // Looks a component up by its object name below dialog_. It throws because the ASSERT macros
  // need a function returning void; GoogleTest reports the exception as a failure of the running
  // test, and no caller has to check for null.
  template <typename T>
  T& Get(const char* name) {
    T* component = Component<T>(dialog_, name);
    if (component == nullptr) throw std::runtime_error(std::string("no component ") + name);
    return *component;
  }

  TMainWindowState state_;
  guitest::RecordingMessageBoxes messages_;
  guitest::StoppedClock clock_;
  guitest::FakeFileSystem files_;
  std::string pickedFolder_;
  int pickerCalls_ = 0;
  // The folder the dialog asked the chooser to open at, from the latest call.
  std::string pickerStart_;
  TFrmOpciones dialog_;
};

TEST_F(OptionsDialogTest, StartsWithTheDefaultOptions) {
  auto& palette = Get<QComboBox>("ComboPaleta");
  EXPECT_FALSE(palette.isEditable());
  ASSERT_EQ(palette.count(), 4);
  EXPECT_EQ(palette.itemText(0), "Optimizada");
  EXPECT_EQ(palette.itemText(1), "256 colores");
  EXPECT_EQ(palette.itemText(2), "4 grises");
  EXPECT_EQ(palette.itemText(3), "Monocromo");
  EXPECT_EQ(palette.currentIndex(), 0);

  auto& quality = Get<QSlider>("CompresionJPG");
  EXPECT_EQ(quality.minimum(), 1);
  EXPECT_EQ(quality.maximum(), 100);
  EXPECT_EQ(quality.value(), 90);
  // Tick marks at the two ends and nowhere else.
  EXPECT_NE(quality.tickPosition(), QSlider::NoTicks);
  // The range 1 to 100 spans 99 steps, so the first tick is at 1 and the next at 1 + 99 = 100.
  EXPECT_EQ(quality.tickInterval(), 99);

  EXPECT_EQ(Get<QLineEdit>("EditNombres").text(), "%d-%m-%a %h.%m.%s %n");

  // Read through the interface, as a user of the options that knows nothing of the dialog's
  // controls would.
  ICaptureOptions& options = dialog_;
  EXPECT_EQ(options.Pattern(), "%d-%m-%a %h.%m.%s %n");
  EXPECT_EQ(options.JpegQuality(), 90);
  EXPECT_EQ(options.PaletteIndex(), 0);
}

TEST_F(OptionsDialogTest, IsAFixedModalWindowCalledVelamira) {
  EXPECT_EQ(dialog_.windowTitle(), "Velamira");
  EXPECT_TRUE(dialog_.isModal());
  // The window is fixed because its minimum and maximum both equal its size; all three have to
  // change together if the layout grows.
  EXPECT_EQ(dialog_.size(), QSize(296, 476));
  EXPECT_EQ(dialog_.minimumSize(), QSize(296, 476));
  EXPECT_EQ(dialog_.maximumSize(), QSize(296, 476));
}

TEST_F(OptionsDialogTest, ShowsCentredOnItsOwner) {
  QWidget owner;
  owner.setGeometry(60, 40, 500, 420);
  owner.show();
  // Declared after owner and so destroyed before it, the order Qt needs when a parent and its
  // child both live on the stack.
  TFrmOpciones owned(&owner, state_, messages_, clock_, files_, [](const std::string&) { return std::string(); });
  owned.show();
  // Two pixels of slack over both axes together, since halving odd sizes rounds the centres.
  EXPECT_LE((owned.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
  owned.hide();
}

TEST_F(OptionsDialogTest, CaptureOptionsFollowTheControls) {
  Get<QComboBox>("ComboPaleta").setCurrentIndex(3);
  Get<QSlider>("CompresionJPG").setValue(35);
  auto& names = Get<QLineEdit>("EditNombres");
  // Typed keys are added to what is there, so the default pattern has to go first.
  names.clear();
  QTest::keyClicks(&names, QStringLiteral("captura %n"));

  EXPECT_EQ(dialog_.PaletteIndex(), 3);
  EXPECT_EQ(dialog_.JpegQuality(), 35);
  EXPECT_EQ(dialog_.Pattern(), "captura %n");

  // The pattern reaches the capture code as UTF-8.
  names.setText(QString::fromUtf8("año ñ %titulo"));
  EXPECT_EQ(dialog_.Pattern(), "año ñ %titulo");

  // Index -1 is a combo box with nothing selected. It is passed on unchanged, so a caller of
  // PaletteIndex has to be ready for it.
  Get<QComboBox>("ComboPaleta").setCurrentIndex(-1);
  EXPECT_EQ(dialog_.PaletteIndex(), -1);
}

TEST_F(OptionsDialogTest, ChangesHoldHoweverTheDialogCloses) {
  // Both ways out run on the same dialog with different values: "Aceptar" leaves 2, 55 and "a %n",
  // then the close box leaves 1, 10 and "b %n". Values left over from the first round therefore
  // can't satisfy the second. There is no way to close and discard.
  for (bool byCloseBox : {false, true}) {
    SCOPED_TRACE(byCloseBox ? "close box" : "Aceptar");
    dialog_.show();
    Get<QComboBox>("ComboPaleta").setCurrentIndex(byCloseBox ? 1 : 2);
    Get<QSlider>("CompresionJPG").setValue(byCloseBox ? 10 : 55);
    Get<QLineEdit>("EditNombres").setText(byCloseBox ? "b %n" : "a %n");
    if (byCloseBox) {
      dialog_.close();
    } else {
      QTest::mouseClick(&Get<QPushButton>("BitBtn1"), Qt::LeftButton);
      EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.PaletteIndex(), byCloseBox ? 1 : 2);
    EXPECT_EQ(dialog_.JpegQuality(), byCloseBox ? 10 : 55);
    EXPECT_EQ(dialog_.Pattern(), byCloseBox ? "b %n" : "a %n");
  }
}

TEST_F(OptionsDialogTest, TheAcceptButtonIsTheDefault) {
  auto& accept = Get<QPushButton>("BitBtn1");
  EXPECT_EQ(accept.text(), "Aceptar");
  // Being the default button, it is the one Enter presses in the dialog.
  EXPECT_TRUE(accept.isDefault());
}

TEST_F(OptionsDialogTest, ThePatternHintIsTheLegendOnSeparateLines) {
  const QString hint = Get<QLineEdit>("EditNombres").toolTip();
  EXPECT_FALSE(hint.contains(QLatin1Char('\r')));
  const QStringList lines = hint.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 10);
  EXPECT_EQ(lines.front(), "%d = Dia");
  EXPECT_EQ(lines.back(), "(Boton derecho para ver formatos predefinidos)");
  // The legend constant separates its lines with CR LF. The hint has to hold the same text with
  // bare line feeds, so the constant is converted before comparing.
  EXPECT_EQ(hint, QString::fromUtf8(kNamePatternLegend).replace("\r\n", "\n"));
}

TEST_F(OptionsDialogTest, ARightClickOnThePatternOffersThePresets) {
  auto& names = Get<QLineEdit>("EditNombres");
  auto& menu = Get<QMenu>("PopupMenu1");
  dialog_.show();
  // The context menu event is built by hand and needs the point twice: relative to the edit box,
  // and on the screen, where a menu is placed.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), names.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&names, &click);
  // The check runs while the menu is still open, so the dialog must show it without waiting. A
  // menu run with exec() would keep sendEvent from returning until it was closed.
  EXPECT_TRUE(menu.isVisible());
  menu.hide();

  const QList<QAction*> entries = menu.actions();
  ASSERT_EQ(entries.size(), 6);
  EXPECT_EQ(entries[0]->text(), "- Formatos predefinidos -");
  EXPECT_FALSE(entries[0]->isEnabled());
  // Object names in menu order. The title is entry 0, so name i belongs to entry i + 1.
  const char* order[] = {"m1", "m2", "dman1", "m4", "m5"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i + 1]->objectName(), order[i]);
    EXPECT_TRUE(entries[i + 1]->isEnabled());
  }
}

TEST_F(OptionsDialogTest, TheMenuTitleChangesNothing) {
  auto& names = Get<QLineEdit>("EditNombres");
  names.setText("mío %n");
  // Triggers the title's action directly, without a mouse click, which a disabled entry would not
  // take. The pattern must stay as it was.
  Get<QMenu>("PopupMenu1").actions().front()->trigger();
  EXPECT_EQ(names.text(), "mío %n");
}

// One menu entry: its object name, also used as the test's name, and the pattern that is both the
// entry's caption and what choosing it writes.
struct PresetRow {
  const char* entry;
  const char* pattern;
};

// GoogleTest finds this overload by the type of the argument. Without it a failing row would be
// printed as the raw bytes of the struct, which are just pointers. The other row types below have
// one for the same reason.
void PrintTo(const PresetRow& row, std::ostream* out) { *out << row.entry; }

// Joins the dialog fixture with a parameter, so each row runs on a dialog of its own.
class OptionsPresetTest : public OptionsDialogTest, public ::testing::WithParamInterface<PresetRow> {};

TEST_P(OptionsPresetTest, ChoosingAPresetReplacesTheWholePattern) {
  auto& names = Get<QLineEdit>("EditNombres");
  names.setText("algo escrito %titulo");
  // With the cursor inside the text, a preset inserted at the cursor would leave "alg" before it
  // and the rest after it. Only a full replacement passes.
  names.setCursorPosition(3);
  auto* entry = Component<QAction>(Get<QMenu>("PopupMenu1"), GetParam().entry);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), GetParam().pattern);
  entry->trigger();
  EXPECT_EQ(names.text(), GetParam().pattern);
  EXPECT_EQ(dialog_.Pattern(), GetParam().pattern);
}

// The lambda turns the entry's name into the end of the test's name. GoogleTest wants such names
// unique and made of letters, digits and underscores, so new rows have to keep to that.
INSTANTIATE_TEST_SUITE_P(Presets, OptionsPresetTest,
                         ::testing::Values(PresetRow{"m1", "%d-%m-%a %h.%m.%s (%titulo)"},
                                           PresetRow{"m2", "%d-%m-%a %h.%m.%s %n"}, PresetRow{"dman1", "%d-%m-%a %n"},
                                           PresetRow{"m4", "%titulo - %n"}, PresetRow{"m5", "%n"}),
                         [](const auto& info) { return std::string(info.param.entry); });

// One preview: the pattern, the capture counter at that moment and the text the message box must
// show. The name only labels the test.
struct PreviewRow {
  const char* name;
  const char* pattern;
  int counter;
  const char* expected;
};

void PrintTo(const PreviewRow& row, std::ostream* out) { *out << row.name; }

class OptionsPreviewTest : public OptionsDialogTest, public ::testing::WithParamInterface<PreviewRow> {};

TEST_P(OptionsPreviewTest, ShowsTheNameAFileWouldGet) {
  // The counter is set after the dialog was built, so the preview must read it from the state at
  // the click and not keep an earlier copy.
  state_.captureCounter = GetParam().counter;
  Get<QLineEdit>("EditNombres").setText(QString::fromUtf8(GetParam().pattern));
  auto& button = Get<QToolButton>("SpeedButton1");
  EXPECT_EQ(button.text(), "ver...");
  EXPECT_EQ(button.toolTip(), "Ver como quedaria el nombre del archivo");

  QTest::mouseClick(&button, Qt::LeftButton);

  ASSERT_EQ(messages_.calls.size(), 1u);
  const auto& box = messages_.calls[0];
  EXPECT_EQ(box.text, GetParam().expected);
  EXPECT_EQ(box.caption, "Vista previa");
  EXPECT_EQ(box.owner, static_cast<QWidget*>(&dialog_));
  EXPECT_EQ(box.icon, TMsgIcon::Information);
  EXPECT_EQ(box.buttons, TMsgButtons::Ok);
  // A preview is only a preview.
  EXPECT_EQ(state_.captureCounter, GetParam().counter);
  EXPECT_EQ(dialog_.Pattern(), GetParam().pattern);
}

// Worked from the stopped clock: "%d-%m-%a %h.%m.%s %n" with counter 2 gives "5-3-2014 14.7.9 2".
// Numbers carry no leading zeros, the first %m is the month 3 and the second the minute 7. The
// counter appears as it stands, 0 or 12, not one higher, and "captura" has no %n, so its counter 4
// doesn't show.
INSTANTIATE_TEST_SUITE_P(Patterns, OptionsPreviewTest,
                         ::testing::Values(PreviewRow{"CounterBeforeAnyCapture", "%n", 0, "0"},
                                           PreviewRow{"CounterAfterCaptures", "%n", 12, "12"},
                                           PreviewRow{"WindowTitle", "%titulo - %n", 3, "Título de la ventana - 3"},
                                           PreviewRow{"DateAndTime", "%d-%m-%a %h.%m.%s %n", 2, "5-3-2014 14.7.9 2"},
                                           PreviewRow{"PlainText", "captura", 4, "captura"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One answer from the folder chooser. exists puts the folder into the fake file system, and
// accepted says whether it must become the capture folder.
struct BrowseRow {
  const char* name;
  const char* picked;  // what the folder chooser returns; "" is a cancel
  bool exists;
  bool accepted;
};

void PrintTo(const BrowseRow& row, std::ostream* out) { *out << row.name; }

class OptionsBrowseTest : public OptionsDialogTest, public ::testing::WithParamInterface<BrowseRow> {};

TEST_P(OptionsBrowseTest, ChoosingTheCaptureFolder) {
  const BrowseRow& row = GetParam();
  state_.captureFolder = "/home/ana/Imágenes/Capturas Velamira/";
  // The current folder has to exist in the fake file system, or the chooser would be opened at the
  // home folder instead.
  files_.folders.insert(state_.captureFolder);
  // Shown after the state is set, because the folder box is filled from the state when the dialog
  // opens. The refused and cancelled rows need that text to compare with.
  dialog_.show();
  pickedFolder_ = row.picked;
  if (row.exists) files_.folders.insert(row.picked);
  auto& button = Get<QToolButton>("SpeedButton2");
  EXPECT_EQ(button.text(), "...");
  EXPECT_EQ(button.toolTip(), "Examinar...");

  QTest::mouseClick(&button, Qt::LeftButton);

  EXPECT_EQ(pickerCalls_, 1);
  EXPECT_EQ(pickerStart_, "/home/ana/Imágenes/Capturas Velamira/") << "the chooser opens where captures go now";
  // An accepted folder is kept exactly as returned: "/tmp/otra carpeta" gets no slash at the end,
  // and "/srv/capturas/" keeps the one it has.
  const std::string expected = row.accepted ? row.picked : "/home/ana/Imágenes/Capturas Velamira/";
  EXPECT_EQ(state_.captureFolder, expected);
  EXPECT_EQ(Get<QLineEdit>("carpetaCapturas").text(), QString::fromUtf8(expected.c_str()));
  // Two outcomes are silent, an accepted folder and a cancel. A folder that was picked but doesn't
  // exist brings a warning, and the old one stays.
  if (row.accepted || row.picked[0] == '\0') {
    EXPECT_TRUE(messages_.calls.empty());
  } else {
    ASSERT_EQ(messages_.calls.size(), 1u);
    EXPECT_EQ(messages_.calls[0].text, "Carpeta no válida");
    EXPECT_EQ(messages_.calls[0].caption, "Error");
    EXPECT_EQ(messages_.calls[0].owner, static_cast<QWidget*>(&dialog_));
    EXPECT_EQ(messages_.calls[0].icon, TMsgIcon::Warning);
    EXPECT_EQ(messages_.calls[0].buttons, TMsgButtons::Ok);
  }
  EXPECT_TRUE(dialog_.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Folders, OptionsBrowseTest,
                         ::testing::Values(BrowseRow{"Cancelled", "", false, false},
                                           BrowseRow{"ExistingFolderTakenAsReturned", "/tmp/otra carpeta", true, true},
                                           BrowseRow{"ExistingFolderWithSlash", "/srv/capturas/", true, true},
                                           BrowseRow{"MissingFolder", "/no/existe", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionsDialogTest, AChooserForAFolderThatHasGoneOpensAtHome) {
  // Never added to files_, so for the dialog this folder doesn't exist. The chooser then returns
  // an empty string, and the test only looks at where it was told to open.
  state_.captureFolder = "/media/usb/capturas/";
  dialog_.show();
  QTest::mouseClick(&Get<QToolButton>("SpeedButton2"), Qt::LeftButton);
  EXPECT_EQ(pickerStart_, QDir::homePath().toStdString());
}

// The web service's address: checked as the environment variable is, kept
// in the settings, in use at once; a wrong one keeps the dialog open with
// the text as typed, however the dialog is closed.
TEST_F(OptionsDialogTest, TheServiceAddressIsCheckedKeptAndUsedAtOnce) {
  auto& field = Get<QLineEdit>("EditServicio");
  auto& note = Get<QLabel>("LabelServicio");
  // The field stays disabled until SetServiceChoice gives the dialog something to keep an address
  // in.
  EXPECT_FALSE(field.isEnabled()) << "nothing to set it on yet";

  // The dialog goes on working with choice and store after SetServiceChoice returns, as the checks
  // below show. Both are locals while dialog_ belongs to the fixture, so the dialog must not touch
  // them once the test body has ended.
  web::TServiceChoice choice(test::ExampleService("", ""));
  test::MemorySettingsStore store;
  int changes = 0;
  // The callback counts changes of address. It must run once for each address taken and not at all
  // for a refused one.
  dialog_.SetServiceChoice(choice, store, [&] { ++changes; });
  dialog_.show();
  EXPECT_TRUE(field.isEnabled());
  EXPECT_TRUE(field.text().isEmpty());
  EXPECT_EQ(field.placeholderText(), "https://capturas.ejemplo.org/");
  EXPECT_EQ(note.text(), "Sin servicio no se puede subir ni compartir.");

  field.setText(QStringLiteral("capturas.example.org"));
  QTest::mouseClick(&Get<QPushButton>("BitBtn1"), Qt::LeftButton);
  EXPECT_TRUE(dialog_.isVisible());
  ASSERT_EQ(messages_.calls.size(), 1u);
  EXPECT_EQ(messages_.calls[0].text, web::kBadServiceUrlText);
  EXPECT_EQ(messages_.calls[0].icon, TMsgIcon::Warning);
  EXPECT_EQ(field.text(), "capturas.example.org");
  dialog_.reject();  // the close box and Escape too
  EXPECT_TRUE(dialog_.isVisible());
  // Each attempt to close with a bad address is answered with a message of its own, so the second
  // way out makes it two.
  EXPECT_EQ(messages_.calls.size(), 2u);
  EXPECT_EQ(changes, 0);
  // No value at all, so the refused text never reached the store.
  EXPECT_FALSE(store.Text(web::kServiceUrlSetting).has_value());

  // The blanks around the address are dropped before it is checked and kept, as the stored value
  // below shows.
  field.setText(QStringLiteral("  https://capturas.example.org/ "));
  QTest::mouseClick(&Get<QPushButton>("BitBtn1"), Qt::LeftButton);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(choice.UserUrl(), "https://capturas.example.org/");
  EXPECT_EQ(store.Text(web::kServiceUrlSetting), "https://capturas.example.org/");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(messages_.calls.size(), 2u);

  // Emptied and closed with Escape: back to the build's own (none here).
  dialog_.show();
  EXPECT_EQ(field.text(), "https://capturas.example.org/");
  EXPECT_TRUE(note.text().isEmpty());
  field.clear();
  dialog_.reject();
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(choice.Source(), web::TServiceSource::None);
  EXPECT_EQ(store.Text(web::kServiceUrlSetting), "");
  EXPECT_EQ(changes, 2);

  // Settings that cannot be written: said, and still in use for this run.
  store.closeFails = true;
  dialog_.show();
  field.setText(QStringLiteral("http://127.0.0.1:8642/"));
  dialog_.accept();
  // Unlike a bad address, a failed write doesn't hold the dialog open: the message is shown, the
  // callback runs and the new address is in use.
  EXPECT_FALSE(dialog_.isVisible());
  ASSERT_EQ(messages_.calls.size(), 3u);
  EXPECT_EQ(messages_.calls[2].caption, "Error guardando configuración");
  EXPECT_EQ(choice.Current().baseUrl, "http://127.0.0.1:8642/");
  EXPECT_EQ(changes, 3);
}

TEST_F(OptionsDialogTest, TheServiceNoteNamesTheEnvironmentWhenItWins) {
  web::TServiceChoice choice(test::ExampleService("http://127.0.0.1:8642/", "127.0.0.1:8642"));
  std::string error;
  // The environment's address is checked too. When it is refused there is nothing further to test,
  // so the test stops here.
  ASSERT_TRUE(choice.SetEnvironment("http://127.0.0.1:40000/", nullptr, error));
  test::MemorySettingsStore store;
  dialog_.SetServiceChoice(choice, store, {});
  dialog_.show();
  // The two texts answer different questions. The placeholder names the build's default, while the
  // note's hint names the address in use, here the one from the environment.
  EXPECT_EQ(Get<QLineEdit>("EditServicio").placeholderText(), "http://127.0.0.1:8642/ (predeterminado)");
  EXPECT_EQ(Get<QLabel>("LabelServicio").toolTip(), "En uso: http://127.0.0.1:40000/ (de VELAMIRA_SERVICE_URL)");
}

// Opened from a button that needs a service: the address field has the
// focus, ready for typing.
TEST_F(OptionsDialogTest, OpensOnTheServiceAddressWhenAskedForOne) {
  web::TServiceChoice choice(test::ExampleService("", ""));
  test::MemorySettingsStore store;
  // No callback is given here, yet an address is accepted below, so the dialog has to manage
  // without one.
  dialog_.SetServiceChoice(choice, store, {});
  QWidget* focused = nullptr;
  // EditServiceAddress returns only when the dialog closes, so the typing is queued first and runs
  // inside its event loop. Without the accept() in here the test would hang. Capturing by
  // reference works because the test body is still waiting in that call.
  QTimer::singleShot(0, &dialog_, [&] {
    // Asks the dialog for its own focus widget, which is known even when the window isn't the
    // active one on the desktop.
    focused = dialog_.focusWidget();
    Get<QLineEdit>("EditServicio").setText(QStringLiteral("https://mio.example/"));
    dialog_.accept();
  });
  dialog_.EditServiceAddress();
  EXPECT_EQ(focused, &Get<QLineEdit>("EditServicio"));
  EXPECT_EQ(choice.UserUrl(), "https://mio.example/");
}

// Qt's own windows, the folder chooser first, speak the program's language.
TEST(QtTranslations, AreSpanish) {
  // Dereferences the application object, so the test program must have created one. The translator
  // returned is the test's to remove and delete.
  QTranslator* spanish = InstallQtSpanish(*QCoreApplication::instance());
  ASSERT_NE(spanish, nullptr);
  // The translations are taken into strings while the translator is installed, since the
  // comparisons come after it has gone.
  const QString lookIn = QFileDialog::tr("Look in:");
  const QString choose = QFileDialog::tr("&Choose");
  const QString notFound = QFileDialog::tr("Directory:");
  const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  // The other tests expect Qt's own texts.
  QCoreApplication::removeTranslator(spanish);
  delete spanish;
  EXPECT_EQ(lookIn.toStdString(), "Ver en:");
  // These two only have to differ from the English, so the exact Spanish wording is left open.
  EXPECT_NE(choose, QStringLiteral("&Choose"));
  EXPECT_NE(notFound, QStringLiteral("Directory:"));
  EXPECT_EQ(cancel.toStdString(), "Cancelar");
}

TEST_F(OptionsDialogTest, TheFolderBoxShowsTheStateEachTimeTheDialogOpens) {
  state_.captureFolder = "/home/ana/capturas/";
  dialog_.show();
  auto& folder = Get<QLineEdit>("carpetaCapturas");
  EXPECT_EQ(folder.text(), "/home/ana/capturas/");

  // Whatever ends up in the box is never taken as the folder.
  QTest::keyClicks(&folder, QStringLiteral("/otra"));
  // setText works on a read-only box, so it gets text in where the typed keys can't. Closing with
  // "Aceptar" must still leave the state's folder alone.
  folder.setText(QStringLiteral("/escrito/a/mano"));
  QTest::mouseClick(&Get<QPushButton>("BitBtn1"), Qt::LeftButton);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(state_.captureFolder, "/home/ana/capturas/");

  // Changed while the dialog is hidden. The state is the only source, and the box catches up at
  // the next show.
  state_.captureFolder = "/home/ana/nuevas/";
  dialog_.show();
  EXPECT_EQ(folder.text(), "/home/ana/nuevas/");
}

TEST_F(OptionsDialogTest, TheFolderBoxCannotBeTypedInto) {
  state_.captureFolder = "/home/ana/capturas/";
  dialog_.show();
  auto& folder = Get<QLineEdit>("carpetaCapturas");
  EXPECT_TRUE(folder.isReadOnly());
  QTest::keyClicks(&folder, QStringLiteral("xyz"));
  EXPECT_EQ(folder.text(), "/home/ana/capturas/");
}

// Where one component belongs, relative to its parent widget. A null text means the text isn't
// checked.
struct LayoutRow {
  const char* name;
  QRect geometry;  // an empty size means "as large as its text"
  const char* text;
};

void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.name; }

class OptionsLayoutTest : public OptionsDialogTest, public ::testing::WithParamInterface<LayoutRow> {};

TEST_P(OptionsLayoutTest, ComponentSitsWhereDesigned) {
  const LayoutRow& row = GetParam();
  auto& widget = Get<QWidget>(row.name);
  // QSize::isEmpty is true as soon as one side is zero or less, so rows such as QRect(17, 17, 0,
  // 0) check the position only. The size of those labels depends on the font.
  if (row.geometry.size().isEmpty()) {
    EXPECT_EQ(widget.pos(), row.geometry.topLeft());
  } else {
    EXPECT_EQ(widget.geometry(), row.geometry);
  }
  // The cast gives null for anything but a label, which then skips the text check.
  if (auto* label = qobject_cast<QLabel*>(&widget); label != nullptr && row.text != nullptr) {
    EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
    // Nothing of the text may be cut off.
    EXPECT_GE(label->width(), label->sizeHint().width());
  }
}

// Positions count from the parent. ComboPaleta at (8, 24) inside Panel1 at (8, 56) is at (16, 80)
// in the dialog. The panel ends at 56 + 413 = 469 of the window's 476 pixels, and the button ends
// at 377 + 26 = 403 within the panel's 413, so a further row needs more height in panel and
// window. An "&" in a caption belongs to the text and marks its mnemonic.
INSTANTIATE_TEST_SUITE_P(
    Components, OptionsLayoutTest,
    ::testing::Values(LayoutRow{"Shape1", QRect(0, 0, 296, 48), nullptr},
                      LayoutRow{"Image1", QRect(256, 8, 32, 32), nullptr},
                      LayoutRow{"Label8", QRect(17, 17, 0, 0), "Opciones"},
                      LayoutRow{"Label7", QRect(16, 15, 0, 0), "Opciones"},
                      LayoutRow{"Panel1", QRect(8, 56, 281, 413), nullptr},
                      LayoutRow{"Label1", QRect(8, 8, 0, 0), "Paleta de colores (para GIFs):"},
                      LayoutRow{"ComboPaleta", QRect(8, 24, 108, 21), nullptr},
                      LayoutRow{"Label3", QRect(8, 56, 0, 0), "Calidad (para JPGs):"},
                      LayoutRow{"Label5", QRect(8, 76, 0, 0), "más compresión.."},
                      LayoutRow{"CompresionJPG", QRect(89, 73, 121, 25), nullptr},
                      LayoutRow{"Label4", QRect(212, 78, 0, 0), "..más calidad"},
                      LayoutRow{"Label2", QRect(8, 105, 0, 0), "Nombre de los archivos capturados:"},
                      LayoutRow{"EditNombres", QRect(8, 122, 187, 21), nullptr},
                      LayoutRow{"SpeedButton1", QRect(198, 122, 35, 21), nullptr},
                      LayoutRow{"Label6", QRect(8, 157, 0, 0), "Carpeta para guardar las capturas:"},
                      LayoutRow{"carpetaCapturas", QRect(8, 176, 187, 21), nullptr},
                      LayoutRow{"SpeedButton2", QRect(198, 176, 35, 21), nullptr},
                      LayoutRow{"Label9", QRect(8, 211, 0, 0), "Servicio web (subir y compartir):"},
                      LayoutRow{"EditServicio", QRect(8, 228, 225, 21), nullptr},
                      LayoutRow{"LabelGrabacion", QRect(8, 272, 0, 0), "Grabación"},
                      LayoutRow{"LabelFormatoGrabacion", QRect(8, 295, 0, 0), "&Formato:"},
                      LayoutRow{"ComboFormatoGrabacion", QRect(136, 292, 137, 21), nullptr},
                      LayoutRow{"LabelImagenes", QRect(8, 322, 0, 0), "&Imágenes por segundo:"},
                      LayoutRow{"SpinImagenes", QRect(136, 319, 56, 21), nullptr},
                      LayoutRow{"LabelDuracion", QRect(8, 349, 0, 0), "&Duración máxima:"},
                      LayoutRow{"SpinDuracion", QRect(136, 346, 72, 21), nullptr},
                      LayoutRow{"BitBtn1", QRect(96, 377, 81, 26), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The heading is two labels with the same text, the grey copy one pixel to the right and two below
// the dark one.
TEST_F(OptionsDialogTest, TheHeadingIsBoldSixteenPixelsOverALighterShadow) {
  auto& front = Get<QLabel>("Label7");
  auto& shadow = Get<QLabel>("Label8");
  for (QLabel* label : {&front, &shadow}) {
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->font().pixelSize(), 16);
  }
  EXPECT_EQ(front.palette().color(QPalette::WindowText), QColor(65, 65, 65));
  EXPECT_EQ(shadow.palette().color(QPalette::WindowText), QColor(192, 192, 192));
  // The front copy is painted last, over the shadow.
  const QObjectList& order = dialog_.children();
  // Among siblings Qt paints in the order of the children list, so the later one lies on top.
  EXPECT_LT(order.indexOf(&shadow), order.indexOf(&front));
}

TEST_F(OptionsDialogTest, TheQualityCaptionsFitBesideTheSlider) {
  auto& panel = Get<QFrame>("Panel1");
  auto& slider = Get<QSlider>("CompresionJPG");
  auto& less = Get<QLabel>("Label5");
  auto& more = Get<QLabel>("Label4");
  // right() is x + width - 1. Label5 starts at 8 and the slider at 89, so the caption may be at
  // most 81 pixels wide: 8 + 81 - 1 = 88.
  EXPECT_LT(less.geometry().right(), slider.x());
  // contentsRect leaves out the panel's frame, so the caption may not run over the border either.
  EXPECT_LE(more.geometry().right(), panel.contentsRect().right());
  for (QLabel* label : {&less, &more}) EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  // Both ends of the scale share the desktop colour.
  for (QLabel* label : {&less, &more}) {
    // Compared with the label's own highlight colour and not a fixed one, so the check holds under
    // any desktop theme.
    EXPECT_EQ(label->palette().color(QPalette::WindowText),
              label->palette().color(QPalette::Active, QPalette::Highlight));
  }
}

TEST_F(OptionsDialogTest, ThePanelRowsAreInsideThePanel) {
  auto& panel = Get<QWidget>("Panel1");
  for (const char* name :
       {"ComboPaleta", "CompresionJPG", "EditNombres", "carpetaCapturas", "EditServicio", "LabelServicio",
        "LabelGrabacion", "LineaGrabacion", "ComboFormatoGrabacion", "SpinImagenes", "SpinDuracion", "BitBtn1"}) {
    SCOPED_TRACE(name);
    auto& widget = Get<QWidget>(name);
    EXPECT_EQ(widget.parentWidget(), &panel);
    // A child's geometry and its parent's rect() use the same coordinates, so they compare
    // directly. The parent is checked first, because with another parent the numbers would mean
    // something else.
    EXPECT_TRUE(panel.rect().contains(widget.geometry()));
  }
}

// "Grabación": the format, that format's own frame rate and the maximum
// length, each a caption's buddy, reached with Tab between the service
// address and "Aceptar".
TEST_F(OptionsDialogTest, TheRecordingSectionStartsOnTheDefaults) {
  auto& format = Get<QComboBox>("ComboFormatoGrabacion");
  auto& rate = Get<QSpinBox>("SpinImagenes");
  auto& minutes = Get<QSpinBox>("SpinDuracion");
  EXPECT_FALSE(format.isEditable());
  ASSERT_EQ(format.count(), 2);
  EXPECT_EQ(format.itemText(0), "GIF animado");
  EXPECT_EQ(format.itemText(1), "Vídeo MP4 (H.264)");
  EXPECT_EQ(format.currentIndex(), 0);
  EXPECT_EQ(rate.value(), 15);
  EXPECT_EQ(rate.minimum(), 1);
  EXPECT_EQ(rate.maximum(), 50);
  EXPECT_EQ(minutes.value(), 5);
  EXPECT_EQ(minutes.minimum(), 1);
  EXPECT_EQ(minutes.maximum(), 60);
  EXPECT_EQ(minutes.suffix(), " min");
  EXPECT_EQ(Get<QLabel>("LabelFormatoGrabacion").buddy(), &format);
  EXPECT_EQ(Get<QLabel>("LabelImagenes").buddy(), &rate);
  EXPECT_EQ(Get<QLabel>("LabelDuracion").buddy(), &minutes);
  // The controls and a default TRecordingOptions must agree. Changing a default in one place alone
  // breaks this.
  EXPECT_EQ(dialog_.RecordingOptions(), TRecordingOptions{});

  web::TServiceChoice choice(test::ExampleService("", ""));
  test::MemorySettingsStore store;
  // Needed for the Tab round below: without a service choice the address field is disabled and
  // can't take the focus.
  dialog_.SetServiceChoice(choice, store, {});
  dialog_.show();
  dialog_.activateWindow();
  // Mnemonics only work in the active window, so the test stops here if the desktop doesn't
  // activate it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
  Get<QLineEdit>("EditServicio").setFocus();
  for (const char* next : {"ComboFormatoGrabacion", "SpinImagenes", "SpinDuracion", "BitBtn1"}) {
    // Each key goes to the widget that has the focus now, so every step starts where the last one
    // ended.
    QTest::keyClick(dialog_.focusWidget(), Qt::Key_Tab);
    ASSERT_NE(dialog_.focusWidget(), nullptr);
    EXPECT_EQ(dialog_.focusWidget()->objectName(), next);
  }
  // Each caption's mnemonic takes the focus to its control.
  QTest::keyClick(&dialog_, Qt::Key_I, Qt::AltModifier);
  EXPECT_EQ(dialog_.focusWidget(), &rate);
  dialog_.hide();
}

TEST_F(OptionsDialogTest, EachRecordingFormatShowsItsOwnRate) {
  auto& format = Get<QComboBox>("ComboFormatoGrabacion");
  auto& rate = Get<QSpinBox>("SpinImagenes");
  rate.setValue(40);
  format.setCurrentIndex(1);
  // The 40 just set belongs to GIF. MP4 shows its own rate, still the default 30, with its own
  // limit of 60.
  EXPECT_EQ(rate.value(), 30);
  EXPECT_EQ(rate.maximum(), 60);
  // 60 is over GIF's limit of 50. Going back to GIF lowers the box's maximum, and the box would
  // clip 60 to 50 if it still held it. That 50 must not be stored as MP4's rate.
  rate.setValue(60);
  format.setCurrentIndex(0);
  EXPECT_EQ(rate.value(), 40);
  EXPECT_EQ(rate.maximum(), 50);
  // GIF's limit did not clip MP4's rate on the way.
  format.setCurrentIndex(1);
  EXPECT_EQ(rate.value(), 60);
  Get<QSpinBox>("SpinDuracion").setValue(12);

  TRecordingOptions expected;
  expected.format = TClipFormat::Mp4;
  expected.gifRate = 40;
  expected.mp4Rate = 60;
  expected.maxMinutes = 12;
  const IRecordingOptions& options = dialog_;
  EXPECT_EQ(options.RecordingOptions(), expected);
  // Rate() answers for the chosen format: MP4 here, so 60 and not GIF's 40.
  EXPECT_EQ(options.RecordingOptions().Rate(), 60);

  // Values shown from elsewhere are brought within the controls' limits.
  TRecordingOptions wild;
  wild.gifRate = 99;
  wild.mp4Rate = 0;
  wild.maxMinutes = 600;
  dialog_.SetRecordingOptions(wild);
  EXPECT_EQ(format.currentIndex(), 0);
  EXPECT_EQ(rate.value(), 50);
  EXPECT_EQ(dialog_.RecordingOptions().mp4Rate, 1);
  EXPECT_EQ(dialog_.RecordingOptions().maxMinutes, 60);
}

// Shown as stored, kept again when the dialog closes with something changed
// (by "Aceptar" or the close box, as the other options hold either way).
TEST_F(OptionsDialogTest, TheRecordingOptionsAreKeptInTheSettings) {
  test::MemorySettingsStore store;
  store.keyExists = true;
  store.values = {{"grabacionFormato", std::string("MP4")},
                  {"grabacionImagenesGif", 10},
                  {"grabacionImagenesMp4", 24},
                  {"grabacionMinutos", 3}};
  // The stored options are read as soon as the store is set; the checks that follow come before
  // the first show().
  dialog_.SetRecordingStore(store);
  auto& format = Get<QComboBox>("ComboFormatoGrabacion");
  auto& rate = Get<QSpinBox>("SpinImagenes");
  auto& minutes = Get<QSpinBox>("SpinDuracion");
  EXPECT_EQ(format.currentIndex(), 1);
  EXPECT_EQ(rate.value(), 24);
  EXPECT_EQ(minutes.value(), 3);

  // Closed with nothing changed: nothing written.
  dialog_.show();
  QTest::mouseClick(&Get<QPushButton>("BitBtn1"), Qt::LeftButton);
  EXPECT_EQ(store.closes, 0);

  dialog_.show();
  format.setCurrentIndex(0);
  // Switching to GIF brings up the stored 10, not the default 15.
  EXPECT_EQ(rate.value(), 10);
  rate.setValue(8);
  minutes.setValue(45);
  QTest::mouseClick(&Get<QPushButton>("BitBtn1"), Qt::LeftButton);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(store.Text("grabacionFormato"), "GIF");
  EXPECT_EQ(store.Integer("grabacionImagenesGif"), 8);
  // MP4's rate is written along with the rest and keeps its 24, though GIF was the chosen format
  // when the dialog closed.
  EXPECT_EQ(store.Integer("grabacionImagenesMp4"), 24);
  EXPECT_EQ(store.Integer("grabacionMinutos"), 45);
  EXPECT_TRUE(messages_.calls.empty());

  dialog_.show();
  minutes.setValue(20);
  dialog_.close();
  EXPECT_EQ(store.Integer("grabacionMinutos"), 20);

  // Settings that cannot be written: said once, and in use for this run.
  store.closeFails = true;
  dialog_.show();
  rate.setValue(33);
  dialog_.accept();
  EXPECT_FALSE(dialog_.isVisible());
  ASSERT_EQ(messages_.calls.size(), 1u);
  EXPECT_EQ(messages_.calls[0].caption, "Error guardando configuración");
  EXPECT_EQ(messages_.calls[0].icon, TMsgIcon::Error);
  EXPECT_EQ(dialog_.RecordingOptions().gifRate, 33);
  // The store still fails, but nothing has changed since the last close, so no write is tried and
  // no second message appears. The options that couldn't be written count as the current ones.
  dialog_.show();
  dialog_.accept();
  EXPECT_EQ(messages_.calls.size(), 1u);
}

}  // namespace
}  // namespace velamira
