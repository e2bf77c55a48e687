#pragma once
// TFrmAyuda: the quick help. It shows a legend of the main window's buttons
// and a few tips, and remembers whether the user wants it at start-up: every
// close, however it happens, stores the show-help flag from the "No volver a
// mostrar esta ayuda" box.

#include <QDialog>
#include <optional>
#include <string>

#include "platform/Ports.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velamira {

// In a Wayland session CTRL+F12 reaches the program only while an X11 window
// has the focus; this tells the user how to capture from anywhere instead.
// The start-up note and the quick help show the same text.
extern const char kWaylandHotKeyNote[];

class TFrmAyuda : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 417;
  static constexpr int kClientHeight = 434;
  static constexpr int kLegendWidth = 417;
  static constexpr int kLegendHeight = 257;

  TFrmAyuda(QWidget* parent, ISettingsStore& store, IMessageBoxes& messages);

  // "No volver a mostrar esta ayuda": ticked means the help does not open at
  // start-up. The main window sets it from the stored flag.
  void SetNoShowHelpTicked(bool ticked);
  bool NoShowHelpTicked() const;

  // Puts the Wayland note at the head of the help text, or takes it away.
  // With `desktopTrigger` the desktop has bound the key for us (the keys as
  // it names them, maybe empty): the note then says so, and offers the
  // command for other keys.
  void SetWaylandNote(bool show, const std::optional<std::string>& desktopTrigger = std::nullopt);

  // Shows the help modally; returns when it was closed.
  virtual void ShowModal();

  // Every way of closing a dialog (its button, the close box, Escape, and
  // accept() or reject() from code) ends here.
  void done(int result) override;
  void setVisible(bool visible) override;

 private:
  // Stores the show-help flag; runs once per close, whatever closed it.
  void FormClose();
  void BuildHeader();
  void BuildBody();

  ISettingsStore& store_;
  IMessageBoxes& messages_;

  // Components, named as in the user interface.
  QLabel* Image2 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Image3 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QCheckBox* CheckBoxNoMostrarAyuda = nullptr;
  QPushButton* BitBtn1 = nullptr;
};

}  // namespace velamira
