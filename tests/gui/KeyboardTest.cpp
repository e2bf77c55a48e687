// The dialogs from the keyboard: a focus mark that can be seen on every
// control that takes the focus, a harmless first focus after a capture, and
// the frame's menu from the keys that open context menus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "GuiDoubles.h"
#include "MainDoubles.h"
#include "SettingsDoubles.h"
#include "app/FormTama.h"
#include "app/Unit1.h"
#include "dialogs/DialogWidgets.h"
#include "dialogs/FormAyuda.h"
#include "dialogs/FormCapGuardada.h"
#include "dialogs/FormCreditos.h"
#include "dialogs/FormOpciones.h"

using namespace velamira;
using namespace velamira::guitest;

namespace {

class Keyboard : public ::testing::Test, protected MainWindowDoubles {
 protected:
  test::MemorySettingsStore store;
  TMainWindowState state;
};

// How many pixels of the mark's outline show in the window's text colour.
int OutlinePixels(QWidget& window, const QWidget& mark) {
  const QImage image = window.grab().toImage();
  const QColor ink = window.palette().color(QPalette::WindowText);
  const QRect r = mark.geometry();
  int count = 0;
  const auto check = [&](int x, int y) {
    if (image.valid(x, y) && QColor(image.pixel(x, y)) == ink) ++count;
  };
  for (int x = r.left(); x <= r.right(); ++x) {
    check(x, r.top());
    check(x, r.bottom());
  }
  for (int y = r.top(); y <= r.bottom(); ++y) {
    check(r.left(), y);
    check(r.right(), y);
  }
  return count;
}

// Every control of `dialog` that Tab reaches gets the mark around it.
void ExpectAMarkOnEveryFocusableControl(QDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* mark = dialog.findChild<dialogs::TFocusMark*>();
  ASSERT_NE(mark, nullptr) << dialog.objectName().toStdString();
  int controls = 0;
  QList<QPointer<QWidget>> all;
  for (QWidget* w : dialog.findChildren<QWidget*>()) all.append(w);
  for (const QPointer<QWidget>& control : all) {
    if (!control || !(control->focusPolicy() & Qt::TabFocus) || !control->isVisibleTo(&dialog) ||
        !control->isEnabled()) {
      continue;
    }
    // Parts of a composite control (a spin box's line edit) take the focus
    // for it.
    if (control->focusProxy() != nullptr) continue;
    ++controls;
    SCOPED_TRACE(dialog.objectName().toStdString() + "/" + control->objectName().toStdString());
    control->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(mark->Target(), control.data())
        << (mark->Target() ? mark->Target()->metaObject()->className() : "none") << " "
        << (mark->Target() ? mark->Target()->objectName().toStdString() : "");
    EXPECT_TRUE(mark->isVisible());
    const QRect around(control->mapTo(&dialog, QPoint(0, 0)), control->size());
    EXPECT_EQ(mark->geometry(), around.adjusted(-2, -2, 2, 2));
    // Dotted: about every other pixel of the outline.
    EXPECT_GT(OutlinePixels(dialog, *mark), mark->width() / 2);
  }
  EXPECT_GT(controls, 0);
  dialog.hide();
}

TEST_F(Keyboard, EveryDialogMarksItsFocusedControl) {
  TFrmCapGuar postCapture(nullptr, state, messages, shell, files, http, {}, {});
  ExpectAMarkOnEveryFocusableControl(postCapture);
  TFrmOpciones options(nullptr, state, messages, clock, files);
  ExpectAMarkOnEveryFocusableControl(options);
  TFrmAyuda help(nullptr, store, messages);
  ExpectAMarkOnEveryFocusableControl(help);
  TFormAcerca about(nullptr, shell, {});
  ExpectAMarkOnEveryFocusableControl(about);
  TFormTam size(nullptr, [](int, int) {});
  ExpectAMarkOnEveryFocusableControl(size);
}

TEST_F(Keyboard, ThePostCaptureDialogStartsOnView) {
  TFrmCapGuar dialog(nullptr, state, messages, shell, files, http, {}, {});
  for (int showing = 0; showing < 2; ++showing) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.focusWidget(), Component<QWidget>(dialog, "btnAbrir"));
    // Left on "Subir", the next showing still starts on "Ver".
    Component<QWidget>(dialog, "btnSubir")->setFocus();
    dialog.hide();
  }
}

// Arrows walk along a row of the post-capture dialog and stop at its ends:
// they never reach the share buttons from "Ver", where Space would publish.
TEST_F(Keyboard, ArrowsInThePostCaptureDialogStayInTheirRow) {
  TFrmCapGuar dialog(nullptr, state, messages, shell, files, http, {}, {});
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto focused = [&dialog] { return dialog.focusWidget() ? dialog.focusWidget()->objectName().toStdString() : ""; };
  struct TStep {
    Qt::Key key;
    const char* then;
  };
  const std::vector<TStep> walk{{Qt::Key_Up, "btnAbrir"},          {Qt::Key_Left, "btnAbrir"},
                                {Qt::Key_Right, "btnAbrirCarpeta"}, {Qt::Key_Down, "btnSubir"},
                                {Qt::Key_Right, "btnEliminar"},     {Qt::Key_Right, "btnEliminar"},
                                {Qt::Key_Down, "btnEliminar"},      {Qt::Key_Left, "btnSubir"}};
  for (const TStep& step : walk) {
    QTest::keyClick(dialog.focusWidget(), step.key);
    EXPECT_EQ(focused(), step.then) << "after key " << step.key;
  }
  Component<QWidget>(dialog, "SpeedButtonFacebook")->setFocus(Qt::TabFocusReason);
  for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Left}) {
    QTest::keyClick(dialog.focusWidget(), key);
    EXPECT_EQ(focused(), "SpeedButtonFacebook");
  }
  Component<QWidget>(dialog, "SpeedButtonLinkendin")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Down);
  EXPECT_EQ(focused(), "SpeedButtonLinkendin");
  EXPECT_TRUE(http.posts.empty()) << "nothing was published";
}

struct MenuKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

class MenuKeys : public Keyboard, public ::testing::WithParamInterface<MenuKey> {};

TEST_P(MenuKeys, OpenTheFramesMenuWithoutChangingTheMode) {
  TFrmMain main(Services(files, store), "/capturas/");
  main.show();
  Component<QToolButton>(main, "btn_pantalla_completa")->click();
  auto* menu = Component<QMenu>(main, "PopupMenu1");
  ASSERT_FALSE(menu->isVisible());

  QTest::keyClick(&main, GetParam().key, GetParam().modifiers);

  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(Component<QToolButton>(main, "btn_pantalla_completa")->isChecked()) << "no key selects the frame";
  menu->hide();
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeys,
                         ::testing::Values(MenuKey{"MenuKey", Qt::Key_Menu, Qt::NoModifier},
                                           MenuKey{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
