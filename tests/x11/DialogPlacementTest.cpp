// Dialogs over the frameless frame window, under a real window manager that
// draws a title bar around them: their frame's centre is the frame window's
// centre, on the first showing and on later ones.

#include <gtest/gtest.h>

#include <QDialog>
#include <QPoint>
#include <QWindow>

#include "X11TestEnvironment.h"
#include "dialogs/DialogWidgets.h"

namespace velamira {
namespace {

using x11test::ProcessEventsUntil;

class TOwner : public QWidget {
 public:
  TOwner() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) { setGeometry(300, 200, 459, 350); }
};

// As the window manager drew it.
QRect Frame(const QWidget& window) {
  return window.geometry().marginsAdded(window.windowHandle()->frameMargins());
}

TEST(DialogPlacement, TheFrameIsCentredOnTheFrameWindow) {
  TOwner owner;
  owner.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return owner.windowHandle() && owner.windowHandle()->isExposed(); }));

  // Two dialogs of different sizes: the first is placed before any frame has
  // been seen, the second with the frame learnt from the first.
  for (const QSize size : {QSize(324, 290), QSize(296, 312)}) {
    QDialog dialog(&owner);
    dialog.setFixedSize(size);
    new dialogs::TCentredOnOwner(&dialog);
    for (int showing = 0; showing < 2; ++showing) {
      SCOPED_TRACE(std::to_string(size.width()) + " showing " + std::to_string(showing));
      dialog.show();
      const QPoint wanted = owner.frameGeometry().center();
      ASSERT_TRUE(ProcessEventsUntil([&] {
        return Frame(dialog) != dialog.geometry() && (Frame(dialog).center() - wanted).manhattanLength() <= 2;
      })) << "frame " << Frame(dialog).x() << "," << Frame(dialog).y() << " " << Frame(dialog).width() << "x"
          << Frame(dialog).height() << ", owner centre " << wanted.x() << "," << wanted.y();
      dialog.hide();
      owner.move(owner.pos() + QPoint(40, 30));  // the next showing follows the owner
      ASSERT_TRUE(ProcessEventsUntil([&] { return owner.pos() == owner.frameGeometry().topLeft(); }));
    }
  }
}

}  // namespace
}  // namespace velamira
