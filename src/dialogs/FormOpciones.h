#pragma once
// TFrmOpciones: the options dialog. Its controls are the options themselves:
// the capture command reads them at each capture through ICaptureOptions,
// and a recording when it starts through IRecordingOptions, so whatever the
// user changes holds at once, however the dialog is closed.

#include <QDialog>
#include <functional>
#include <string>

#include "capture/CapturePorts.h"
#include "capture/CaptureState.h"
#include "platform/Ports.h"
#include "recording/RecordingOptions.h"
#include "web/ServiceChoice.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace velamira {

namespace dialogs {
class TShape;
}

class TFrmOpciones : public QDialog, public ICaptureOptions, public IRecordingOptions {
  Q_OBJECT

 public:
  // Opens on `startFolder`; returns the folder the user chose, or an empty
  // string when they cancelled.
  using FolderPicker = std::function<std::string(const std::string& startFolder)>;

  static constexpr int kClientWidth = 296;
  static constexpr int kClientHeight = 476;

  // `pickFolder` may be empty: the desktop's folder chooser is used then.
  TFrmOpciones(QWidget* parent, TMainWindowState& state, IMessageBoxes& messages, IClock& clock, IFileSystem& files,
               FolderPicker pickFolder = {});

  // ICaptureOptions
  std::string Pattern() override;
  int JpegQuality() override;
  int PaletteIndex() override;

  // IRecordingOptions
  TRecordingOptions RecordingOptions() const override;
  // Shows `options`; a value outside its control's range is brought within.
  void SetRecordingOptions(const TRecordingOptions& options);
  // Shows the recording options kept in `store`, and keeps them there again
  // whenever the dialog closes with something changed. Without this they
  // hold for this run only.
  void SetRecordingStore(ISettingsStore& store);

  // Event handlers, named after their components.
  void SpeedButton1Click();  // preview of a file name
  void SpeedButton2Click();  // choose the capture folder
  void BitBtn1Click();       // "Aceptar"
  void PresetClick(QAction* entry);
  // Shows the capture folder as the main window holds it now.
  void FormShow();

  // The web service's address field: what the user accepts goes to
  // `choice` and is kept in `store`, then `onChanged` runs. Without this
  // the field stays disabled.
  void SetServiceChoice(web::TServiceChoice& choice, ISettingsStore& store, std::function<void()> onChanged);
  // Opens the dialog on the service's address, for the user to name one.
  void EditServiceAddress();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  // An address that is not one keeps the dialog open, however it closes.
  void done(int result) override;

 private:
  // Takes the typed address; false after saying why it is not one.
  bool ApplyServiceAddress();
  void ShowServiceAddress();
  void BuildHeader();
  void BuildPanel();
  // The "Grabación" rows, from `top` down the panel; returns the y below them.
  int BuildRecordingSection(int top);
  void ShowRateOf(TClipFormat format);
  void KeepRecordingOptions();
  void BuildPresetMenu();
  std::string PickFolderWithDialog(const std::string& startFolder);

  TMainWindowState& state_;
  IMessageBoxes& messages_;
  IClock& clock_;
  IFileSystem& files_;
  FolderPicker pickFolder_;
  web::TServiceChoice* serviceChoice_ = nullptr;
  ISettingsStore* settingsStore_ = nullptr;
  std::function<void()> onServiceChanged_;
  bool focusService_ = false;
  // Each format's own rate: the spin box shows the chosen one's.
  int gifRate_ = TRecordingOptions::kDefaultGifRate;
  int mp4Rate_ = TRecordingOptions::kDefaultMp4Rate;
  ISettingsStore* recordingStore_ = nullptr;
  TRecordingOptions keptRecording_;  // as last read from or written to recordingStore_

  // Components, named as in the user interface.
  dialogs::TShape* Shape1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label7 = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* ComboPaleta = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label5 = nullptr;
  QSlider* CompresionJPG = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* EditNombres = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QLabel* Label6 = nullptr;
  QLineEdit* carpetaCapturas = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  QLabel* Label9 = nullptr;
  QLineEdit* EditServicio = nullptr;
  QLabel* LabelServicio = nullptr;  // which address is in use, when not the one typed
  QLabel* LabelGrabacion = nullptr;  // the section's heading
  QFrame* LineaGrabacion = nullptr;
  QLabel* LabelFormatoGrabacion = nullptr;
  QComboBox* ComboFormatoGrabacion = nullptr;
  QLabel* LabelImagenes = nullptr;
  QSpinBox* SpinImagenes = nullptr;
  QLabel* LabelDuracion = nullptr;
  QSpinBox* SpinDuracion = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
};

}  // namespace velamira
