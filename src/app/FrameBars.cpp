// The frame's tool bar and menus: made once, laid out at every resize.
#include <QActionGroup>
#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <algorithm>

#include "app/Unit1.h"
#include "assets/Assets.h"

namespace velamira {

// ---------------------------------------------------------------------------
// Building the window

QToolButton* TFrmMain::MakeButton(const char* name, const QString& hint, int width, const char* icon) {
  // Panel1 becomes the parent, so BuildToolBar has to create it before the first button.
  auto* button = new QToolButton(Panel1);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setToolTip(hint);
  // In milliseconds: the hint stays for 20 seconds.
  button->setToolTipDuration(20000);
  button->setFixedSize(width, 35);
  // Keeps the keyboard focus on the frame after a click, so the arrow keys still reach its
  // keyPressEvent and move or size it.
  button->setFocusPolicy(Qt::NoFocus);
  // A null icon leaves a button that shows only its text, as btn_formato does.
  if (icon) {
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(24, 24));
  }
  return button;
}

void TFrmMain::BuildToolBar() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setAutoFillBackground(true);
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, Qt::black);
  Panel1->setPalette(pal);
  // Flat buttons that light up under the mouse; the selected mode stays lit.
  Panel1->setStyleSheet(
      "QToolButton { border: 1px solid transparent; border-radius: 2px; background: transparent; color: white; }"
      "QToolButton:hover { border-color: rgba(255,255,255,110); background: rgba(255,255,255,40); }"
      "QToolButton:pressed, QToolButton:checked { border-color: rgba(255,255,255,160);"
      " background: rgba(166,202,240,90); }");

  // Qt stacks later siblings on top, so the banner must be made before the buttons it lies behind.
  ImgSoloParaMoverVentana = new QLabel(Panel1);
  ImgSoloParaMoverVentana->setObjectName("ImgSoloParaMoverVentana");
  ImgSoloParaMoverVentana->setScaledContents(true);
  ImgSoloParaMoverVentana->setPixmap(QIcon(assets::kHeaderBanner).pixmap(QSize(450, 36)));
  // The frame's eventFilter turns a left press on the banner or the bare panel into a window move,
  // and a context-menu event into PopupMenu1.
  ImgSoloParaMoverVentana->installEventFilter(this);
  Panel1->installEventFilter(this);

  btn_capturar = MakeButton("btn_capturar", "Capturar (HotKey = CTRL+F12)", 64, assets::kToolCapture);
  btn_capturar->setAutoRaise(false);
  // A style sheet set on the button itself wins over the one inherited from Panel1.
  btn_capturar->setStyleSheet(
      "QToolButton { background: black; color: white; font: bold 13px 'Arial'; border: 1px solid #333; }"
      "QToolButton:hover { background: #1a1a40; }");
  btn_grabar = MakeButton("btn_grabar", QString::fromUtf8("Grabar lo que muestra el marco (CTRL+SHIFT+F12)"), 32,
                          assets::kToolRecord);
  btn_grabar->setAccessibleName(QString::fromUtf8("Grabar"));
  btn_pantalla_completa =
      MakeButton("btn_pantalla_completa", "Capturar la pantalla completa", 32, assets::kToolFullScreen);
  btn_ventana = MakeButton("btn_ventana",
                           QString::fromUtf8("Capturar la ventana que esté activa (Usar CTRL+F12 para capturar)"),
                           32, assets::kToolActiveWindow);
  btn_marco = MakeButton("btn_marco", "Capturar con el marco transparente", 34, assets::kToolFrame);
  for (QToolButton* b : {btn_pantalla_completa, btn_ventana, btn_marco}) b->setCheckable(true);
  modeButtons_ = new QButtonGroup(this);
  // Checking one mode unchecks the other two. Siemprearriba1Click depends on this: it looks for
  // the checked button and clicks it again once the window is rebuilt.
  modeButtons_->setExclusive(true);
  modeButtons_->addButton(btn_pantalla_completa);
  modeButtons_->addButton(btn_ventana);
  modeButtons_->addButton(btn_marco);

  btn_formato = MakeButton("btn_formato", "Formato de archivo de imagen", 32, nullptr);
  // Agrees with JPGFoto1, which BuildMenus checks at the start; SelectFormat rewrites the caption
  // at every choice.
  btn_formato->setText("JPG");
  btn_formato->setStyleSheet("QToolButton { font: 11px 'Arial'; }");
  btn_abrirCarp = MakeButton("btn_abrirCarp", "Abrir carpeta capturas", 35, assets::kToolOpenFolder);
  Label1 = new QLabel(Panel1);
  Label1->setObjectName("Label1");
  Label1->setText(QString::fromUtf8("Me gusta!"));
  Label1->setAttribute(Qt::WA_TranslucentBackground);
  Label1->setCursor(Qt::PointingHandCursor);
  Label1->setToolTip("Velamira en Facebook");
  Label1->setToolTipDuration(20000);
  {
    QPalette labelPalette = Label1->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(labelPalette);
  }
  // PlaceToolBar only moves this label and never sizes it, so its size has to be settled here,
  // after the text.
  Label1->adjustSize();
  // Through eventFilter the label acts as a link: underlined under the mouse, opened when the left
  // button is released inside it.
  Label1->installEventFilter(this);
  btn_opciones = MakeButton("btn_opciones", QString::fromUtf8("Más opciones..."), 39, assets::kToolOptions);
  const char* bevelNames[] = {"Bevel1", "Bevel2", "Bevel3"};
  // Only the look is set here; PlaceToolBar gives the bevels their place and size.
  for (int i = 0; i < 3; ++i) {
    bevels_[i] = new QFrame(Panel1);
    bevels_[i]->setObjectName(bevelNames[i]);
    bevels_[i]->setFrameShape(QFrame::VLine);
    bevels_[i]->setFrameShadow(QFrame::Sunken);
  }

  // click() emits this signal too, so the hot-key, which calls btn_capturar->click(), takes the
  // same path as the mouse.
  connect(btn_capturar, &QToolButton::clicked, this, &TFrmMain::btn_capturarClick);
  connect(btn_grabar, &QToolButton::clicked, this, &TFrmMain::btn_grabarClick);
  connect(btn_marco, &QToolButton::clicked, this, &TFrmMain::btn_marcoClick);
  connect(btn_ventana, &QToolButton::clicked, this, &TFrmMain::btn_ventanaClick);
  connect(btn_pantalla_completa, &QToolButton::clicked, this, &TFrmMain::btn_pantalla_completaClick);
  connect(btn_abrirCarp, &QToolButton::clicked, this, &TFrmMain::btn_abrirCarpClick);
  // The menu opens on the press, not on the release. The button is raised first because the open
  // menu takes the mouse and the release may never arrive. PopupMenuFormatos is read only when the
  // lambda runs, so BuildMenus may create it later.
  connect(btn_formato, &QToolButton::pressed, this, [this] {
    btn_formato->setDown(false);
    PopupMenuFormatos->popup(btn_formato->mapToGlobal(QPoint(0, btn_formato->height())));
  });
  connect(btn_opciones, &QToolButton::clicked, this,
          [this] { PopupMenu1->popup(btn_opciones->mapToGlobal(QPoint(0, btn_opciones->height()))); });
  // Must stay last: it moves every widget made above.
  PlaceToolBar();
}

void TFrmMain::PlaceToolBar() {
  // The bar spans the window without its two side borders, and all positions below are relative to
  // the panel.
  const int w = width() - 2 * kBorder;
  Panel1->setGeometry(kBorder, kBorder + kTitleStripHeight, w, kToolBarHeight);
  ImgSoloParaMoverVentana->setGeometry(0, 0, w, kToolBarHeight - 1);
  // x runs along the bar, adding each button's width and a 4-pixel gap between groups. The buttons
  // land at 0, 68, 104, 136, 168, 206 and 238, so a width changed in BuildToolBar must be changed
  // here too.
  int x = 0;
  btn_capturar->move(x, 1);
  x += 64 + 4;
  btn_grabar->move(x, 1);
  x += 32 + 4;
  btn_pantalla_completa->move(x, 1);
  x += 32;
  btn_ventana->move(x, 1);
  x += 32;
  btn_marco->move(x, 1);
  x += 34 + 4;
  btn_formato->move(x, 1);
  x += 32;
  btn_abrirCarp->move(x, 1);
  // With x at 238 the second term is 285, so the label sits at 288; the sum takes over only if the
  // buttons grow.
  Label1->move(std::max(288, x + 35 + 12), 11);
  // The right end keeps its place as the window grows: the options button,
  // then three thin bevels.
  const int fromRight = w - 451;
  // At w = 600, fromRight is 149 and the button sits at 546, ending at 585 where the first bevel
  // begins. Below w = 327 the other term wins and holds it at 273, just right of the folder
  // button.
  btn_opciones->move(std::max(x + 35, fromRight + 397), 1);
  const int bevelLeft[] = {441, 446, 436};
  for (int i = 0; i < 3; ++i) bevels_[i]->setGeometry(fromRight + bevelLeft[i], 6, 3, 25);
}

void TFrmMain::BuildMenus() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  // Headings are disabled entries, so they show as captions and cannot be chosen.
  auto heading = [this](const char* name, const QString& caption) {
    QAction* a = PopupMenu1->addAction(caption);
    a->setObjectName(name);
    a->setEnabled(false);
    return a;
  };
  auto command = [this](const char* name, const QString& caption) {
    QAction* a = PopupMenu1->addAction(caption);
    a->setObjectName(name);
    return a;
  };
  heading("Guardarenformato1", "- Formato de archivo a capturar -");
  formatGroup_ = new QActionGroup(this);
  formatGroup_->setExclusive(true);
  struct FormatEntry {
    // The address of the frame's own pointer, so that the loop can fill in the member SelectFormat
    // later reads.
    QAction** action;
    const char* name;
    const char* caption;
    TOutputFormat format;
  };
  const FormatEntry entries[] = {
      {&JPGFoto1, "JPGFoto1", "JPG (para fotos)", TOutputFormat::JPG},
      {&GIFImagen1, "GIFImagen1", "GIF (para imágenes)", TOutputFormat::GIF},
      {&PNGsinprdida1, "PNGsinprdida1", "PNG (sin pérdida)", TOutputFormat::PNG},
      {&BMP1, "BMP1", "BMP", TOutputFormat::BMP},
      {&Copiaralportapapeles1, "Copiaralportapapeles1", "Copiar al portapapeles", TOutputFormat::Clipboard},
  };
  PopupMenuFormatos = new QMenu(this);
  PopupMenuFormatos->setObjectName("PopupMenuFormatos");
  // Runs parallel to entries, by position: a format added or moved there needs the same change
  // here.
  const char* formatMenuNames[] = {"JPGparafotos1", "GIFparaimgenes1", "PNGsinprdida2", "BMP2",
                                   "Copiaralportapapeles2"};
  int i = 0;
  for (const FormatEntry& e : entries) {
    QAction* a = command(e.name, QString::fromUtf8(e.caption));
    a->setCheckable(true);
    formatGroup_->addAction(a);
    *e.action = a;
    // Copied for the lambdas, which run long after the local array that e refers to is gone.
    const TOutputFormat format = e.format;
    // triggered is not emitted by setChecked, so SelectFormat can check the entry without calling
    // itself again.
    connect(a, &QAction::triggered, this, [this, format] { SelectFormat(format); });
    // The button's menu has its own plain entry without a check mark; both menus end in
    // SelectFormat, which keeps the mark and the button's caption in step.
    QAction* plain = PopupMenuFormatos->addAction(QString::fromUtf8(e.caption));
    plain->setObjectName(formatMenuNames[i++]);
    connect(plain, &QAction::triggered, this, [this, format] { SelectFormat(format); });
    // Hidden in both menus but still created, because SelectFormat uses BMP1 when that format is
    // set from code.
    if (format == TOutputFormat::BMP) {
      a->setVisible(false);
      plain->setVisible(false);
    }
  }
  // Sets the mark only: no triggered signal follows, so SelectFormat does not run here.
  JPGFoto1->setChecked(true);
  PopupMenu1->addSeparator()->setObjectName("N4");
  connect(command("Opcionesmenu", "Opciones"), &QAction::triggered, this, &TFrmMain::OpcionesmenuClick);
  Ultimacaptura1 = command("Ultimacaptura1", "Ultima captura...");
  // Stays grey until SetLastCaptureEnabled switches it on.
  Ultimacaptura1->setEnabled(false);
  connect(Ultimacaptura1, &QAction::triggered, this, &TFrmMain::Ultimacaptura1Click);
  connect(command("Missubidas1", "Mis subidas..."), &QAction::triggered, this, &TFrmMain::Missubidas1Click);
  // Goes through the button, so the menu and the tool bar share one handler.
  connect(command("Abrircarpetacapturas1", "Abrir carpeta capturas"), &QAction::triggered, this,
          [this] { btn_abrirCarp->click(); });
  Siemprearriba1 = command("Siemprearriba1", "Mantener Velamira siempre arriba");
  Siemprearriba1->setCheckable(true);
  // Only a user's choice emits triggered. Code that changes the mark, like
  // btn_pantalla_completaClick, has to call Siemprearriba1Click itself.
  connect(Siemprearriba1, &QAction::triggered, this, &TFrmMain::Siemprearriba1Click);
  Consonido1 = command("Consonido1", "Reproducir sonido al capturar");
  Consonido1->setCheckable(true);
  // Checked before the connection below exists, so this does not write state_.sound.
  Consonido1->setChecked(true);
  // toggled also reports changes made by code, so from here on the flag follows the mark however
  // it is set.
  connect(Consonido1, &QAction::toggled, this, [this](bool on) { state_.sound = on; });
  heading("CTRLF12paracapturar1", "- Usar CTRL+F12 para capturar -");
  PopupMenu1->addSeparator()->setObjectName("N1");
  // Qt shows the text after the tab in the shortcut column without registering a shortcut; the key
  // itself is handled elsewhere. ShowRecording replaces the whole text, tab included.
  Grabar1 = command("Grabar1", QString::fromUtf8("Grabar lo que muestra el marco\tCtrl+Shift+F12"));
  connect(Grabar1, &QAction::triggered, this, &TFrmMain::btn_grabarClick);
  PopupMenu1->addSeparator()->setObjectName("N4");
  heading("amaospredefinidos1", QString::fromUtf8("- Tamaños predefinidos -"));
  connect(command("N320x2401", "320 x 240"), &QAction::triggered, this, &TFrmMain::N320x2401Click);
  connect(command("N160x1601", "160 x 160 (foto de perfil de Facebook)"), &QAction::triggered, this,
          &TFrmMain::N160x1601Click);
  connect(command("Ingresartamaomanualmente1", QString::fromUtf8("Ingresar tamaño manualmente...")),
          &QAction::triggered, this, &TFrmMain::Ingresartamaomanualmente1Click);
  PopupMenu1->addSeparator()->setObjectName("N3");
  QAction* help = command("Ayudarpida1", "Ayuda");
  help->setShortcut(QKeySequence(Qt::Key_F1));
  help->setShortcutContext(Qt::WindowShortcut);
  addAction(help);  // a shortcut works only on a widget that is shown
  connect(help, &QAction::triggered, this, &TFrmMain::ayudaRapida);
  connect(command("Acercade1", "Acerca de..."), &QAction::triggered, this, &TFrmMain::Acercade1Click);
  connect(command("Chequearactualizaciones1", "Chequear actualizaciones"), &QAction::triggered, this,
          &TFrmMain::Chequearactualizaciones1Click);
  connect(command("Msprogramas1", QString::fromUtf8("Más programas del autor...")), &QAction::triggered, this,
          &TFrmMain::Msprogramas1Click);
}

}  // namespace velamira
