#pragma once
// TFrmOpciones: the options dialog. Its controls are the options themselves:
// the capture command reads them at each capture through ICaptureOptions, so
// whatever the user changes holds at once, however the dialog is closed.

#include <QDialog>
#include <functional>
#include <string>

#include "capture/CapturePorts.h"
#include "capture/CaptureState.h"
#include "platform/Ports.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;

namespace velamira {

namespace dialogs {
class TShape;
}

class TFrmOpciones : public QDialog, public ICaptureOptions {
  Q_OBJECT

 public:
  // Opens on `startFolder`; returns the folder the user chose, or an empty
  // string when they cancelled.
  using FolderPicker = std::function<std::string(const std::string& startFolder)>;

  static constexpr int kClientWidth = 296;
  static constexpr int kClientHeight = 312;

  // `pickFolder` may be empty: the desktop's folder chooser is used then.
  TFrmOpciones(QWidget* parent, TMainWindowState& state, IMessageBoxes& messages, IClock& clock, IFileSystem& files,
               FolderPicker pickFolder = {});

  // ICaptureOptions
  std::string Pattern() override;
  int JpegQuality() override;
  int PaletteIndex() override;

  // Event handlers, named after their components.
  void SpeedButton1Click();  // preview of a file name
  void SpeedButton2Click();  // choose the capture folder
  void BitBtn1Click();       // "Aceptar"
  void PresetClick(QAction* entry);
  // Shows the capture folder as the main window holds it now.
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BuildHeader();
  void BuildPanel();
  void BuildPresetMenu();
  std::string PickFolderWithDialog(const std::string& startFolder);

  TMainWindowState& state_;
  IMessageBoxes& messages_;
  IClock& clock_;
  IFileSystem& files_;
  FolderPicker pickFolder_;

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
  QPushButton* BitBtn1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
};

}  // namespace velamira
