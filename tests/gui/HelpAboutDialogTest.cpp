// The quick help (the show-help flag it stores on every close, its layout and
// text) and the About dialog (its links, the update check, layout and text).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "GuiDoubles.h"
#include "SettingsDoubles.h"
#include "capture/Settings.h"
#include "dialogs/DialogWidgets.h"
#include "dialogs/FormAyuda.h"
#include "dialogs/FormCreditos.h"
#include "dialogs/LinkSettings.h"

namespace velamira {
namespace {

using guitest::Component;

// Turns a missing or differently typed component into an exception that carries its name, which
// GoogleTest reports as a failure of that test instead of a crash on a null pointer.
template <typename T>
T& Get(const QObject& root, const char* name) {
  T* component = Component<T>(root, name);
  if (component == nullptr) throw std::runtime_error(std::string("no component ") + name);
  return *component;
}

// Blank lines stay as empty entries and trailing spaces are kept, so both count in the comparisons
// with Expected.
QStringList Lines(const QPlainTextEdit& memo) { return memo.toPlainText().split(QLatin1Char('\n')); }

// The strings are read as UTF-8, which the accented Spanish text needs.
QStringList Expected(const std::vector<std::string>& lines) {
  QStringList out;
  for (const std::string& line : lines) out << QString::fromStdString(line);
  return out;
}

// A fixed, single-size window with a title and a close box and nothing else.
void ExpectFixedDialogWithCloseBoxOnly(const QDialog& dialog, const char* title, QSize client) {
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(title));
  EXPECT_EQ(dialog.size(), client);
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(dialog.minimumSize(), client);
  EXPECT_EQ(dialog.maximumSize(), client);
  const Qt::WindowFlags flags = dialog.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

// ---------------------------------------------------------------------------
// Quick help

class HelpDialogTest : public ::testing::Test {
 protected:
  // The dialog is given references to the fixture's own store and message boxes, so a test can
  // prepare and inspect both while the dialog uses them.
  HelpDialogTest() : dialog_(nullptr, store_, messages_) {}
  // Takes a dialog that a test left open off the screen while all the members still exist.
  ~HelpDialogTest() override { dialog_.hide(); }

  QCheckBox& Box() { return Get<QCheckBox>(dialog_, "CheckBoxNoMostrarAyuda"); }

  // The store and the message boxes are declared before the dialog so that they are built first
  // and destroyed last.
  test::MemorySettingsStore store_;
  guitest::RecordingMessageBoxes messages_;
  TFrmAyuda dialog_;
};

// One way of closing the help, with the result code the dialog must report afterwards.
struct HelpCloser {
  const char* name;
  std::function<void(TFrmAyuda&)> close;
  QDialog::DialogCode result;
};

void PrintTo(const HelpCloser& closer, std::ostream* out) { *out << closer.name; }

// The button and Enter accept, the close box and Escape reject. Enter is sent to the dialog, not
// to the button, so that row relies on BitBtn1 being the default button.
const HelpCloser kHelpClosers[] = {
    {"CerrarButton", [](TFrmAyuda& d) { QTest::mouseClick(&Get<QPushButton>(d, "BitBtn1"), Qt::LeftButton); },
     QDialog::Accepted},
    {"EnterKey", [](TFrmAyuda& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Accepted},
    {"CloseBox", [](TFrmAyuda& d) { d.close(); }, QDialog::Rejected},
    {"EscapeKey", [](TFrmAyuda& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
};

// Uses WithParamInterface because HelpDialogTest already derives from Test; TestWithParam would
// bring in a second Test base.
class HelpCloseTest : public HelpDialogTest, public ::testing::WithParamInterface<HelpCloser> {};

// Both rounds run on the same dialog and store, so the second also shows that a dialog closed once
// can be shown and closed again.
TEST_P(HelpCloseTest, EveryWayOfClosingStoresTheFlagOnce) {
  // Ticked means "do not show again": the flag is stored as its negation.
  for (const bool ticked : {true, false}) {
    SCOPED_TRACE(ticked ? "ticked" : "unticked");
    // The count runs on across the rounds, so each round compares with its own starting point.
    const int opensBefore = store_.opens;
    dialog_.show();
    dialog_.SetNoShowHelpTicked(ticked);
    GetParam().close(dialog_);

    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.result(), GetParam().result);
    // Exactly one: a closing path that went through two handlers and saved in both would give 2.
    EXPECT_EQ(store_.opens - opensBefore, 1);
    // Ticked stores 0 and unticked stores 1.
    EXPECT_EQ(store_.Integer(settings::kShowHelp), ticked ? 0 : 1);
    // Still one entry after the second round, because the same key is overwritten.
    EXPECT_EQ(store_.values.size(), 1u) << "only the show-help flag is written";
  }
  // Successful saving is silent.
  EXPECT_TRUE(messages_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, HelpCloseTest, ::testing::ValuesIn(kHelpClosers),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one dialog through its closings; the expected open counts are running totals, so adding
// or removing a closing shifts the later ones.
TEST_F(HelpDialogTest, EveryCloseWritesAgainChangedOrNot) {
  // First run: the box starts unticked, so closing stores true.
  EXPECT_FALSE(dialog_.NoShowHelpTicked());
  dialog_.show();
  dialog_.close();
  EXPECT_EQ(store_.Integer(settings::kShowHelp), 1);

  // The main window ticks the box from a stored false; closing unchanged
  // writes the same value once more.
  dialog_.SetNoShowHelpTicked(true);
  EXPECT_TRUE(Box().isChecked());
  dialog_.show();
  dialog_.close();
  EXPECT_EQ(store_.Integer(settings::kShowHelp), 0);
  dialog_.show();
  dialog_.close();
  // Three closings so far, three openings of the store, although the last one had nothing new to
  // save.
  EXPECT_EQ(store_.opens, 3);

  // Unticking it by hand and closing stores true again.
  dialog_.show();
  // The box is ticked at this point, so one click clears it.
  QTest::mouseClick(&Box(), Qt::LeftButton);
  EXPECT_FALSE(dialog_.NoShowHelpTicked());
  // Closes through accept() directly, with no button or key involved, and the flag must be stored
  // all the same.
  dialog_.accept();
  EXPECT_EQ(store_.Integer(settings::kShowHelp), 1);
  EXPECT_EQ(store_.opens, 4);

  // The close box of a dialog that is already closed does not close it again.
  dialog_.close();
  // The dialog is hidden already, so the count stays at 4.
  EXPECT_EQ(store_.opens, 4);
}

// Which step of saving fails, opening the store or closing it, and whether the user is told.
struct StoreFailure {
  const char* name;
  bool openFails;
  bool closeFails;
  bool reported;
};

void PrintTo(const StoreFailure& failure, std::ostream* out) { *out << failure.name; }

// Takes its parameter the same way as HelpCloseTest.
class HelpStoreFailureTest : public HelpDialogTest, public ::testing::WithParamInterface<StoreFailure> {};

// A failed save must not keep the user in the dialog: it closes, the stored value survives and one
// error box appears.
TEST_P(HelpStoreFailureTest, TheDialogClosesAndTheOldFlagStays) {
  // The old value must differ from what closing would write. The ticked box would store 0, so
  // finding 1 at the end proves that nothing was written.
  store_.values[settings::kShowHelp] = 1;
  store_.keyExists = true;
  store_.openFails = GetParam().openFails;
  store_.closeFails = GetParam().closeFails;
  dialog_.show();
  dialog_.SetNoShowHelpTicked(true);
  QTest::mouseClick(&Get<QPushButton>(dialog_, "BitBtn1"), Qt::LeftButton);

  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(store_.Integer(settings::kShowHelp), 1);
  if (!GetParam().reported) {
    EXPECT_TRUE(messages_.calls.empty());
    return;
  }
  // Stops the test unless there is exactly one call, as the next line takes a reference to the
  // first.
  ASSERT_EQ(messages_.calls.size(), 1u);
  const guitest::MessageBoxCall& box = messages_.calls[0];
  // The box is given no owner window, not even the dialog being closed.
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.text,
            "No se pudieron guardar tus preferencias en su archivo de configuración. Tal vez no tengas los "
            "permisos necesarios, o el disco esté lleno. :-(");
  EXPECT_EQ(box.caption, "Error guardando configuración");
  EXPECT_EQ(box.icon, TMsgIcon::Error);
  EXPECT_EQ(box.buttons, TMsgButtons::Ok);
}

// In the second row the store opens normally and the failure shows up on closing it.
INSTANTIATE_TEST_SUITE_P(Failures, HelpStoreFailureTest,
                         ::testing::Values(StoreFailure{"KeyDoesNotOpen", true, false, true},
                                           StoreFailure{"WriteRefused", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpDialogTest, HasTheDesignedLayout) {
  ExpectFixedDialogWithCloseBoxOnly(dialog_, "Ayuda de Velamira", QSize(417, 434));

  // Some rectangles reach past the 417-pixel client area on purpose of the layout: the 433-wide
  // banner is cut off at the right, and Memo1, running from -1 to 419, loses its outer edge on
  // both sides.
  const struct {
    const char* name;
    QRect geometry;
  } placed[] = {
      {"Image2", QRect(0, 0, 433, 49)},       {"Image3", QRect(0, 48, 417, 257)},
      {"Memo1", QRect(-1, 305, 420, 93)},     {"CheckBoxNoMostrarAyuda", QRect(8, 408, 185, 17)},
      {"BitBtn1", QRect(336, 405, 75, 25)},
  };
  for (const auto& row : placed) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Get<QWidget>(dialog_, row.name).geometry(), row.geometry);
  }

  // The heading and its shadow, one pixel apart, over the banner.
  auto& shadow = Get<QLabel>(dialog_, "Label8");
  auto& front = Get<QLabel>(dialog_, "Label7");
  EXPECT_EQ(shadow.pos(), QPoint(17, 17));
  EXPECT_EQ(front.pos(), QPoint(16, 16));
  for (QLabel* label : {&shadow, &front}) {
    EXPECT_EQ(label->text(), "Ayuda rápida:");
    EXPECT_EQ(label->font().pixelSize(), 16);
    EXPECT_TRUE(label->font().bold());
  }
  EXPECT_EQ(shadow.palette().color(QPalette::WindowText), QColor(192, 192, 192));
  EXPECT_EQ(front.palette().color(QPalette::WindowText), QColor(Qt::white));

  EXPECT_EQ(Box().text(), "No volver a mostrar esta ayuda");
  auto& close = Get<QPushButton>(dialog_, "BitBtn1");
  EXPECT_EQ(close.text(), "Cerrar");
  // The Enter key closes the dialog through this button, so the property matters beyond its looks.
  EXPECT_TRUE(close.isDefault());

  // The legend fills its picture and is drawn, not left blank.
  auto& legend = Get<QLabel>(dialog_, "Image3");
  const QPixmap picture = legend.pixmap();
  // Measured in device-independent pixels, so the check also holds on a scaled display, where the
  // pixmap itself has more pixels: 834x514 at a ratio of 2.
  EXPECT_EQ(picture.deviceIndependentSize().toSize(), QSize(417, 257));
  const QImage image = picture.toImage();
  // A pixel near the top right corner stands for the background. A picture in one flat colour
  // would match it everywhere.
  const QRgb corner = image.pixel(image.width() - 2, 2);
  int differing = 0;
  // Sampling every third pixel both ways is enough: at 417x257 that makes 139 x 86 = 11954
  // samples, of which more than 500 must differ from the corner.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) differing += image.pixel(x, y) != corner;
  EXPECT_GT(differing, 500);
}

// The memo's lines are compared as a list, so a failure shows which text differs. Spaces at the
// ends of lines belong to the expected text.
TEST_F(HelpDialogTest, ShowsTheHelpTextLineForLine) {
  auto& memo = Get<QPlainTextEdit>(dialog_, "Memo1");
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Lines(memo),
            Expected({
                "UN POCO MAS DE AYUDA:",
                "",
                "- Posicionar el recuadro transparente sobre la zona de la pantalla que desees ",
                "  capturar y cliquear el botón capturar. (o pulsa CTRL + F12).",
                "",
                "- Cambiar el tamaño del recuadro de captura desde los bordes de la ventana.",
                "",
                "- Puedes mover la ventana y cambiarla de tamaño con las teclas de dirección del ",
                "  teclado para más precisión. (Usar: Flechas + CTRL para mover o solo Flechas ",
                "  para cambiar el tamaño).",
                "",
                "- Puedes usar la opción Copiar al portapapeles para pegar la imagen capturada ",
                "  en otro programa. (ej: en Word, Paint, Etc...)",
                "",
                "- Para grabar lo que se ve a través del recuadro, pulsa el botón grabar (o ",
                "  CTRL + SHIFT + F12) y vuelve a pulsarlo para detener la grabación. El ",
                "  formato, GIF animado o vídeo MP4, se elige en Opciones.",
            }));
}

// ---------------------------------------------------------------------------
// About

const TAboutContacts kContacts{"Ana Pérez", "ana@correo.example", "https://sitio.example:8080/velamira/",
                               "iconos.example"};

// The shell records what it is asked to open and the callback counts update checks, so clicking a
// link starts nothing outside the test.
class AboutDialogTest : public ::testing::Test {
 protected:
  // The callback captures this, so the counter has to be initialised before the dialog and outlive
  // it; the declaration order below ensures both.
  AboutDialogTest() : dialog_(nullptr, shell_, [this] { ++updateChecks_; }, kContacts) {}
  ~AboutDialogTest() override { dialog_.hide(); }

  guitest::RecordingShell shell_;
  int updateChecks_ = 0;
  TFormAcerca dialog_;
};

// A link label and what one activation of it must cause: an address handed to the shell or an
// update check.
struct AboutLink {
  const char* label;
  const char* opened;  // null: nothing is handed to the shell
  int updateChecks;
};

void PrintTo(const AboutLink& link, std::ostream* out) { *out << link.label; }

class AboutLinkTest : public AboutDialogTest, public ::testing::WithParamInterface<AboutLink> {};

// Goes through three stages on the same dialog: a proper click, mouse actions that must be
// ignored, then the keyboard. The counts add up from one stage to the next.
TEST_P(AboutLinkTest, AClickActsAndTheDialogStaysOpen) {
  dialog_.show();
  auto& label = Get<QLabel>(dialog_, GetParam().label);
  QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(3, 3));

  // A null address becomes an empty list, so the update link must open nothing at all, and an
  // extra opening fails for the others too.
  const std::vector<std::string> expected =
      GetParam().opened ? std::vector<std::string>{GetParam().opened} : std::vector<std::string>{};
  EXPECT_EQ(shell_.opened, expected);
  EXPECT_EQ(updateChecks_, GetParam().updateChecks);
  EXPECT_TRUE(dialog_.isVisible());

  // Dragging off before releasing, or the other button, is no click.
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(3, 3));
  // The release lands 20 pixels beyond the label's right edge.
  QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(label.width() + 20, 3));
  QTest::mouseClick(&label, Qt::RightButton, {}, QPoint(3, 3));
  // Unchanged since the first click.
  EXPECT_EQ(shell_.opened, expected);
  EXPECT_EQ(updateChecks_, GetParam().updateChecks);

  // From the keyboard, as any link.
  QTest::keyClick(&label, Qt::Key_Space);
  // The space key acts once more, doubling the totals: Label3 ends with two openings and no check,
  // Label5 with no opening and two checks.
  EXPECT_EQ(shell_.opened.size(), 2 * expected.size());
  EXPECT_EQ(updateChecks_, 2 * GetParam().updateChecks);
}

// The labels serve as test names. Label4 opens the complete address, port and path included,
// although the dialog displays the host alone.
INSTANTIATE_TEST_SUITE_P(Links, AboutLinkTest,
                         ::testing::Values(AboutLink{"Label3", "mailto:ana@correo.example?subject=Velamira", 0},
                                           AboutLink{"Label4", "https://sitio.example:8080/velamira/", 0},
                                           AboutLink{"Label5", nullptr, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// Besides the result, checks that closing triggers neither a link nor an update check.
TEST_F(AboutDialogTest, TheCloseButtonClosesWithOk) {
  dialog_.show();
  auto& close = Get<QPushButton>(dialog_, "BitBtn1");
  EXPECT_EQ(close.text(), "Cerrar ventana");
  EXPECT_TRUE(close.font().bold());
  QTest::mouseClick(&close, Qt::LeftButton);
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_EQ(updateChecks_, 0);
}

TEST_F(AboutDialogTest, HasTheDesignedLayout) {
  ExpectFixedDialogWithCloseBoxOnly(dialog_, "Acerca de Velamira", QSize(314, 215));

  auto& panel = Get<QFrame>(dialog_, "Panel1");
  auto& logoPanel = Get<QFrame>(dialog_, "Panel2");
  // Geometry is relative to the parent, so the parent is checked as well. Image1 at (3, 3) in
  // Panel2 at (16, 16) in Panel1 at (8, 8) appears at (27, 27) in the dialog.
  const struct {
    QWidget* widget;
    QWidget* parent;
    QRect geometry;
  } placed[] = {
      {&panel, &dialog_, QRect(8, 8, 297, 169)},
      {&logoPanel, &panel, QRect(16, 16, 70, 70)},
      {&Get<QWidget>(dialog_, "Image1"), &logoPanel, QRect(3, 3, 64, 64)},
      {&Get<QWidget>(dialog_, "Memo1"), &panel, QRect(16, 96, 265, 57)},
      {&Get<QWidget>(dialog_, "BitBtn1"), &dialog_, QRect(168, 184, 137, 25)},
  };
  for (const auto& row : placed) {
    SCOPED_TRACE(row.widget->objectName().toStdString());
    EXPECT_EQ(row.widget->parentWidget(), row.parent);
    EXPECT_EQ(row.widget->geometry(), row.geometry);
  }
  EXPECT_EQ(logoPanel.frameShadow(), QFrame::Raised);
  // The position alone is fixed here; the label's width follows from its text and font.
  EXPECT_EQ(Get<QWidget>(dialog_, "Label5").pos(), QPoint(10, 188));

  // Beside the logo: the labels at their designed heights, balanced on one
  // centre line, clear of the logo and of the panel's edge.
  const struct {
    const char* name;
    int top;
    const char* text;
  } column[] = {
      {"Label1", 16, "Desarrollado por:"},
      {"Label2", 32, "Ana Pérez"},
      {"Label3", 53, "ana@correo.example"},
      {"Label4", 73, "sitio.example"},
  };
  for (const auto& row : column) {
    SCOPED_TRACE(row.name);
    auto& label = Get<QLabel>(dialog_, row.name);
    EXPECT_EQ(label.parentWidget(), &panel);
    EXPECT_EQ(label.text(), QString::fromUtf8(row.text));
    EXPECT_EQ(label.y(), row.top);
    // One pixel of tolerance, because the centre of an integer rectangle is rounded and the
    // labels' widths depend on the font.
    EXPECT_NEAR(label.geometry().center().x(), 184, 1);
    // QRect's right edge is the last pixel inside: 16 + 70 - 1 = 85 for the logo panel, so a label
    // may start at 86 at the earliest.
    EXPECT_GT(label.x(), logoPanel.geometry().right());
    // The panel is 297 wide, so a label must end at 295 or before, leaving the outermost column
    // free.
    EXPECT_LT(label.geometry().right(), panel.width() - 1);
    // A label narrower than its size hint would cut its text.
    EXPECT_GE(label.width(), label.sizeHint().width());
  }
}

TEST_F(AboutDialogTest, StylesNameAndLinks) {
  EXPECT_TRUE(Get<QLabel>(dialog_, "Label1").font().bold());
  auto& name = Get<QLabel>(dialog_, "Label2");
  // Colours are read from the palette, so they must be set there for this test to see them.
  EXPECT_EQ(name.palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(name.font().pixelSize(), 19);
  EXPECT_TRUE(name.font().bold());

  // The three clickable labels must share one appearance: blue, underlined and with a hand cursor.
  for (const char* link : {"Label3", "Label4", "Label5"}) {
    SCOPED_TRACE(link);
    auto& label = Get<QLabel>(dialog_, link);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  }
  EXPECT_EQ(Get<QLabel>(dialog_, "Label3").toolTip(), "Enviar un mail...");
  EXPECT_EQ(Get<QLabel>(dialog_, "Label5").text(), "Chequear actualizaciones");

  auto& memo = Get<QPlainTextEdit>(dialog_, "Memo1");
  // The text's background takes the button colour, so the memo blends into the dialog instead of
  // looking like an input field.
  EXPECT_EQ(memo.palette().color(QPalette::Base), memo.palette().color(QPalette::Button));
}

// The last line is built from the final entry of kContacts; the other lines are fixed text.
TEST_F(AboutDialogTest, ShowsTheAboutTextLineForLine) {
  auto& memo = Get<QPlainTextEdit>(dialog_, "Memo1");
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Lines(memo), Expected({
                             "Si tienes algún comentario, sugerencia o",
                             "encontraste alguna falla envía un mail a la ",
                             "dirección que figura en esta ventana.",
                             "",
                             "El autor se excluye de toda responsabilidad por ",
                             "cualquier posible daño que puedan sufrir los ",
                             "equipos informáticos del usuario, incluyendo ",
                             "daños debidos a un uso del programa como ",
                             "incompatibilidades con otras aplicaciones. ",
                             "¡Que lo disfrutes!",
                             "",
                             "Iconos gracias a iconos.example",
                         }));
}

// Leaves out the contacts argument, so the dialog falls back on the constants in links, which are
// also used for the expectations. Changing an address there needs no change here.
TEST(AboutDialog, ShowsAndOpensTheAddressesChosenAtBuildTime) {
  guitest::RecordingShell shell;
  TFormAcerca dialog(nullptr, shell, {});
  EXPECT_EQ(Get<QLabel>(dialog, "Label2").text(), QString::fromUtf8(links::kAuthorName));
  EXPECT_EQ(Get<QLabel>(dialog, "Label3").text(), QString::fromUtf8(links::kContactEmail));
  // WebSiteHost supplies the expected value, so this checks that the label uses it; the host rules
  // themselves are tested separately below.
  EXPECT_EQ(Get<QLabel>(dialog, "Label4").text(), QString::fromStdString(WebSiteHost(links::kWebSite)));
  EXPECT_TRUE(Get<QPlainTextEdit>(dialog, "Memo1")
                  .toPlainText()
                  .endsWith(QStringLiteral("\nIconos gracias a ") + QString::fromUtf8(links::kIconSetSite)));

  // The handlers are called directly, without showing the dialog or sending mouse events.
  dialog.Label3Click();
  dialog.Label4Click();
  dialog.Label5Click();  // no update check was given: nothing happens
  // Two entries in the order of the calls: the third call added none and must also cope with the
  // empty callback.
  EXPECT_EQ(shell.opened, (std::vector<std::string>{std::string("mailto:") + links::kContactEmail +
                                                        "?subject=Velamira",
                                                    links::kWebSite}));
}

// The name is far too long at the usual 19 pixels, so the font has to give way while the label
// stays between the logo and the panel's edge.
TEST(AboutDialog, ALongAuthorNameShrinksToFitBesideTheLogo) {
  guitest::RecordingShell shell;
  TFormAcerca dialog(nullptr, shell, {},
                     {"Cooperativa de Programadores Independientes del Sur", "x@y.example", "https://y.example/", ""});
  auto& name = Get<QLabel>(dialog, "Label2");
  EXPECT_LT(name.font().pixelSize(), 19);
  // Shows that the name itself is still displayed and was not replaced to make it fit.
  EXPECT_TRUE(name.text().startsWith(QStringLiteral("Cooperativa de")));
  EXPECT_GT(name.x(), Get<QWidget>(dialog, "Panel2").geometry().right());
  EXPECT_LE(name.geometry().right(), Get<QWidget>(dialog, "Panel1").width() - 1);
}

// The second case drops scheme, port, path and query and lowers the case of the host. Text with no
// host in it is shown unchanged, and an empty address stays empty.
TEST(AboutDialog, ShowsTheHostOfTheWebSite) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"https://velamira.tessaluna.example/", "velamira.tessaluna.example"},
      {"http://Sitio.Example:8080/ruta/?q=1", "sitio.example"},
      {"sitio sin esquema", "sitio sin esquema"},
      {"", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(WebSiteHost(row.address), row.shown);
  }
}

// ---------------------------------------------------------------------------
// Both dialogs

TEST(HelpAndAbout, ShowCentredOnTheirOwnerEveryTime) {
  // These three are declared before the dialogs that hold references to them, so they outlive
  // both.
  test::MemorySettingsStore store;
  guitest::RecordingMessageBoxes messages;
  guitest::RecordingShell shell;
  // The owner must also come before the dialogs: they are its children and live on the stack, so
  // they have to be destroyed first, or the owner would try to delete them.
  QWidget owner;
  owner.setGeometry(40, 30, 700, 520);
  owner.show();
  TFrmAyuda help(&owner, store, messages);
  TFormAcerca about(&owner, shell, {});

  for (QDialog* dialog : std::initializer_list<QDialog*>{&help, &about}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    // Puts the owner back, since the first dialog's round left it at (60, 50).
    owner.move(40, 30);
    dialog->show();
    // Frame rectangles are compared, title bars included where there are any. A distance of up to
    // 2 allows for rounding when sizes are odd.
    EXPECT_LE((dialog->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    // Moved away by the user, closed, and the owner moved on: the next
    // showing is centred on the owner again.
    dialog->move(0, 0);
    dialog->hide();
    // With the owner moved as well, neither the dialog's old centred place nor the spot it was
    // dragged to would pass the next check.
    owner.move(60, 50);
    dialog->show();
    EXPECT_LE((dialog->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    dialog->hide();
  }
}

}  // namespace
}  // namespace velamira
