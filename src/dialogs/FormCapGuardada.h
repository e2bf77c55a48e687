#pragma once
// TFrmCapGuar: the dialog shown after a capture was saved to a file. It offers
// to view the picture, open its folder, upload it, share it or delete it.

#include <QDialog>
#include <functional>
#include <string>

#include "capture/CapturePorts.h"
#include "capture/CaptureState.h"
#include "platform/Http.h"
#include "platform/Ports.h"
#include "web/ShareActions.h"
#include "web/UploadDeletion.h"
#include "web/UploadHistory.h"

class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QWidget;

namespace velamira {

namespace dialogs {
class TFlatPictureButton;
class TShape;
}  // namespace dialogs

class TFrmCapGuar : public QDialog,
                    public IPostCaptureDialog,
                    public web::IUploadDialog,
                    public web::IDeleteProgress {
  Q_OBJECT

 public:

  static constexpr int kClientWidth = 324;
  static constexpr int kClientHeight = 290;
  // PanelSubiendo rests beyond the right edge, where the client area clips it
  // away, and slides in over the buttons while an upload runs.
  static constexpr int kUploadPanelRestLeft = 333;
  static constexpr int kUploadPanelShownLeft = 8;

  // `openFolder` is the main window's "open capture folder" action and
  // `disableLastCapture` greys its "Ultima captura..." entry. The upload goes
  // through `http` to the service `service` names.
  TFrmCapGuar(QWidget* parent, TMainWindowState& state, IMessageBoxes& messages, IShell& shell, IFileSystem& files,
              IHttpClient& http, std::function<void()> openFolder, std::function<void()> disableLastCapture,
              web::TServiceSettings service = web::BuiltInServiceSettings(), web::TNow now = LocalTimeNow);

  // IPostCaptureDialog (Path serves the upload too)
  void SetPath(const std::string& path) override;
  void SetRecordingPath(const std::string& path) override;
  std::string Path() override;
  void ShowModal() override;

  // The user may name another service while the program runs; the prompt
  // is where they name one when none is known.
  void SetServiceSettings(web::TServiceSettings service);
  void SetServicePrompt(web::TServicePrompt prompt) { share_.SetServicePrompt(std::move(prompt)); }
  // Where uploads are written down and taken out again once deleted; null
  // for nowhere.
  void SetUploadHistory(web::TUploadHistory* history, web::TEpochClock clock = web::EpochSecondsNow);

  // The upload step: the share URL, or "ERROR" after saying why.
  std::string subirImagen();

  // Event handlers, named after their components.
  void btnAbrirClick();
  void btnAbrirCarpetaClick();
  void btnSubirClick();
  void btnEliminarClick();
  void SpeedButtonFacebookClick();
  void SpeedButtonGoogleClick();
  void SpeedButtonTwitterClick();
  void SpeedButtonPinterestClick();
  void SpeedButtonLinkendinClick();
  // "Borrar de la web": takes the capture's upload back, after asking.
  void btnBorrarWebClick();

  // The upload's progress display.
  void ShowUploadPanel();
  void HideUploadPanel();
  // The window title reads "Subiendo imagen..." ("Subiendo grabación..."
  // for a recording) while `uploading`, else "Velamira".
  void SetUploadingCaption(bool uploading);

  // web::IUploadDialog (Owner serves the delete too)
  void* Owner() override { return static_cast<QWidget*>(this); }
  void BeginUploading() override;
  void EndUploading() override;
  void Close() override { reject(); }
  // Whether an upload, or a delete, is under way.
  bool Uploading() const { return uploading_; }
  void DisableLastCapture() override;

  // web::IDeleteProgress
  void BeginDeleting() override;
  void EndDeleting() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Moves the focus along the row of `watched` for an arrow key, without
  // leaving it; false for anything else.
  bool ArrowWithinRow(QObject* watched, const QKeyEvent& key);
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildHeader();
  // The heading, the tiles' hints and the upload's caption name what was
  // saved.
  void ShowSavedKind(bool recording);
  QString UploadingCaption() const;
  void BuildActions();
  void BuildShareBox();
  void BuildUploadPanel();
  void BuildWebDelete();
  void Share(web::TShareTarget target);
  // While a request runs the panel covers the buttons, the caption says
  // what is going on, and input goes nowhere but to the cancel.
  void BeginRequest(const QString& caption);
  void EndRequest();
  // "Borrar de la web" shows while the cached share link is the latest
  // upload's and the service gave a link to delete it.
  void ShowWebDelete();

  TMainWindowState& state_;  // the share URL cache and the output format
  IMessageBoxes& messages_;
  IShell& shell_;
  IFileSystem& files_;
  std::function<void()> openFolder_;
  std::function<void()> disableLastCapture_;
  web::TShareActions share_;
  web::TUploadDeletion deletion_;
  QString restCaption_;
  bool label5Pressed_ = false;
  bool uploading_ = false;
  bool recording_ = false;  // the saved file is a recording

  // Components, named as in the user interface.
  QLabel* Image3 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* LabelPath = nullptr;
  dialogs::TFlatPictureButton* btnAbrir = nullptr;
  dialogs::TFlatPictureButton* btnAbrirCarpeta = nullptr;
  dialogs::TFlatPictureButton* btnSubir = nullptr;
  dialogs::TFlatPictureButton* btnEliminar = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label7 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  dialogs::TFlatPictureButton* SpeedButtonFacebook = nullptr;
  dialogs::TFlatPictureButton* SpeedButtonGoogle = nullptr;
  dialogs::TFlatPictureButton* SpeedButtonTwitter = nullptr;
  dialogs::TFlatPictureButton* SpeedButtonPinterest = nullptr;
  dialogs::TFlatPictureButton* SpeedButtonLinkendin = nullptr;
  QWidget* PanelSubiendo = nullptr;
  dialogs::TShape* Shape2 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label4 = nullptr;
  QPushButton* btnBorrarWeb = nullptr;
};

// The main window's "Ultima captura..." entry: shows the dialog again for the
// last capture while its file is still there; otherwise says so (the box
// belongs to the main window) and disables the entry through `disableEntry`.
void reabrirUltimaCaptura(TFrmCapGuar& dialog, IMessageBoxes& messages, IFileSystem& files,
                          const std::function<void()>& disableEntry);

}  // namespace velamira
