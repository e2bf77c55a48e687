// Velamira: lay the see-through frame over any part of the screen and press
// CTRL+F12 in any program to capture it.

#include <QAction>
#include <QDir>
#include <QMenu>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <exception>
#include <QProxyStyle>
#include <QScreen>
#include <QStandardPaths>

#include "assets/Assets.h"
#include "app/AppException.h"
#include "app/CaptureChannel.h"
#include "app/RecordingControl.h"
#include "app/CaptureClient.h"
#include "app/FormTama.h"
#include "app/Translations.h"
#include "app/Unit1.h"
#include "capture/CapturePorts.h"
#include "dialogs/FormAyuda.h"
#include "dialogs/FormCapGuardada.h"
#include "dialogs/FormCreditos.h"
#include "dialogs/FormMisSubidas.h"
#include "dialogs/FormOpciones.h"
#include "platform/CurlHttpClient.h"
#include "platform/qt/services/BackgroundHttpClient.h"
#include "platform/qt/Platform.h"
#include "platform/qt/services/QtSettingsStore.h"
#include "web/ServiceChoice.h"
#include "web/UploadHistory.h"
#include "web/WebService.h"

namespace {

// Hints appear after 50 ms.
class TVelamiraStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 50;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace velamira;
  // Before Qt: the capture command needs no display, and its answer is the
  // exit status.
  if (const int status = RunCommandLine(argc, argv); status >= 0) return status;
  // The hot-key and the screen copies speak X11; in a Wayland session the
  // program runs through XWayland.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  TVelamiraApplication app(argc, argv);
  QApplication::setApplicationName("Velamira");
  QGuiApplication::setDesktopFileName("velamira");
  QApplication::setStyle(new TVelamiraStyle);
  InstallQtSpanish(app);
  velamiraInitAssets();
  QApplication::setWindowIcon(QIcon(assets::kProgramIcon));

  // One instance per user and display: a second start brings the first one's
  // frame to the front and ends. The same channel serves `velamira
  // --capture` from the desktop's shortcut settings, once the frame exists
  // (requests are read only while events are served).
  TFrmMain* frame = nullptr;
  TCaptureChannel channel(
      [&frame](TCaptureCommand::TOutcomeHandler onOutcome) { frame->CaptureOnRequest(onOutcome); },
      [&frame] {
        frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
        frame->show();
        frame->raise();
        frame->activateWindow();
      });
  if (!TakeChannelOrShowOther(channel, ChannelPlace())) return 0;
  // Without the channel (its folder is not safe) the program runs as before.
  if (!channel.IsOpen()) {
    std::fprintf(stderr, "velamira: «velamira --capture» no funcionará con esta ventana: %s\n", channel.Error().c_str());
  }

  // The start command may point the program at a service of its own.
  web::TServiceChoice service(web::BuiltInServiceSettings());
  std::string serviceError;
  if (!service.SetEnvironment(std::getenv(web::kServiceUrlVariable), std::getenv(web::kServiceHostVariable),
                              serviceError)) {
    std::fprintf(stderr, "velamira: %s\n", serviceError.c_str());
    return 2;
  }

  TQtSettingsStore settings;
  TPlatform platform;
  try {
    platform = MakeX11Platform(app, settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velamira: %s\n", e.what());
    return 1;
  }
  app.SetMessageBoxes(platform.messages.get());
  TPosixFileSystem files;
  TSystemClock clock;
  TImageFileWriter writer;
  // The address the user named in the options. One edited by hand into
  // something that is not an address is left out, with a word on stderr;
  // the settings keep it until the user names another.
  if (const std::string stored = web::ReadServiceUrl(settings); !service.SetUserUrl(stored)) {
    std::fprintf(stderr, "velamira: la dirección del servicio web guardada no es válida y no se usa: '%s'\n",
                 stored.c_str());
  }
  TCurlHttpClient curl;
  // Requests run off the interface thread, so windows keep repainting.
  TBackgroundHttpClient http(curl);

  const std::string pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
  if (!pictures.empty()) QDir().mkpath(QString::fromStdString(pictures));
  const std::string folder =
      defaultCaptureFolder(pictures, QCoreApplication::applicationDirPath().toStdString(), files);

  TMainServices services{*platform.screen,  *platform.clipboard,       *platform.messages,
                         *platform.shell,   *platform.sound,           *platform.hotKey,
                         *platform.dragFullWindows, files, clock, writer, settings, http};
  // The windows in their order: the main window, then the dialogs it owns.
  TFrmMain main(services, folder);
  frame = &main;
  main.SetServiceSettings(service.Current());
  TFormAcerca about(&main, *platform.shell, [&main] {
    if (QAction* check = main.MainMenu()->findChild<QAction*>("Chequearactualizaciones1")) check->trigger();
  });
  TFrmOpciones options(&main, main.State(), *platform.messages, clock, files);
  TFrmCapGuar postCapture(&main, main.State(), *platform.messages, *platform.shell, files, http,
                          [&main] { main.btn_abrirCarpClick(); }, [&main] { main.SetLastCaptureEnabled(false); },
                          service.Current());
  // The user's uploads, under the program's own data folder.
  web::TUploadHistory uploads(
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() + "/" +
      web::kUploadHistoryFileName);
  postCapture.SetUploadHistory(&uploads);
  TFrmMisSubidas uploadsWindow(&main, uploads, http, *platform.messages, *platform.shell, service.Current());
  TFormTam size(&main, [&main](int width, int height) { main.SetHoleSize(width, height); });
  TFrmAyuda help(&main, settings, *platform.messages);
  main.SetDialogs(TMainDialogs{&options, &postCapture, &about, &size, &help, &uploadsWindow});
  options.SetServiceChoice(service, settings, [&] {
    main.SetServiceSettings(service.Current());
    postCapture.SetServiceSettings(service.Current());
    uploadsWindow.SetServiceSettings(service.Current());
  });
  const web::TServicePrompt askForService = [&options](void*) { options.EditServiceAddress(); };
  main.SetServicePrompt(askForService);
  postCapture.SetServicePrompt(askForService);
  platform.screen->SetScreenMarker(&main);
  options.SetRecordingStore(settings);
  TRecordingControl recording(main, *platform.frameSources, options, [&options] { return options.RecordingOptions(); },
                              postCapture, *platform.messages, *platform.screen, clock, platform.recordHotKey.get());
  // In a Wayland session CTRL+SHIFT+F12 is asked of the desktop with
  // CTRL+F12, in the same binding.
  if (platform.desktopShortcut) {
    platform.desktopShortcut->AddShortcut("grabar", "Grabar con Velamira lo que muestra su marco", "CTRL+SHIFT+F12",
                                          [&recording] { recording.Command().Toggle(); });
  }
  channel.SetRecordHandler([&recording](const std::string& verb, std::function<void(const std::string&)> reply) {
    recording.OnChannelRequest(verb, std::move(reply));
  });
  // In a Wayland session the hot-key reaches the program only while an X11
  // window has the focus: the desktop is asked to bind it too, and where it
  // cannot, the user is told how to bind the capture command.
  const bool wayland = IsWaylandSession();
  main.SetHotKeyNote(wayland);
  main.SetDesktopShortcut(platform.desktopShortcut.get());
  help.SetWaylandNote(wayland);

  // Shown centred; the first showing reads the stored place and size.
  main.show();
  main.activateWindow();
  // Its native window exists from here on.
  platform.frameSources->SetFrameWindow(&main, main.winId());
  return app.exec();
}
