#pragma once
// TFrmMisSubidas: "Mis subidas", the list of the captures the user uploaded,
// newest first, with the date and link of each: copy the link, open it, or
// take the upload back from the web. The list is the history file's; the
// delete is web::TUploadDeletion's, so this window only shows and asks.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/Ports.h"
#include "web/UploadDeletion.h"
#include "web/UploadHistory.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace velamira {

class TFrmMisSubidas : public QDialog, public web::IDeleteProgress {
  Q_OBJECT

 public:
  // Puts a text on the clipboard; the desktop's clipboard when empty.
  using TextCopier = std::function<void(const std::string& text)>;

  static constexpr int kMinimumWidth = 470;
  static constexpr int kMinimumHeight = 320;

  TFrmMisSubidas(QWidget* parent, web::TUploadHistory& history, IHttpClient& http, IMessageBoxes& messages,
                 IShell& shell, web::TServiceSettings service = web::BuiltInServiceSettings(),
                 TextCopier copyText = {});

  // The user may name another service while the program runs.
  void SetServiceSettings(web::TServiceSettings service) { deletion_.SetSettings(std::move(service)); }

  // Reads the list again and shows the window until it is closed.
  virtual void ShowModal();
  // Reads the list again, keeping the selection near where it was.
  void Refresh();
  // The uploads as listed, newest first.
  const std::vector<web::TUploadRecord>& Records() const { return records_; }

  // Event handlers, named after their components; each acts on the
  // selected upload.
  void btnCopiarClick();
  void btnAbrirClick();
  void btnBorrarWebClick();

  // web::IDeleteProgress
  void* Owner() override { return static_cast<QWidget*>(this); }
  void BeginDeleting() override;
  void EndDeleting() override;
  bool Deleting() const { return deleting_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildHeader();
  void BuildList();
  void BuildButtons();
  // The selected upload, or null.
  const web::TUploadRecord* Selected() const;
  void SelectionChanged();
  void SetNote(const QString& text);

  web::TUploadHistory& history_;
  web::TUploadDeletion deletion_;
  IShell& shell_;
  TextCopier copyText_;
  std::vector<web::TUploadRecord> records_;
  bool deleting_ = false;
  QString restCaption_;

  // Components, named as in the user interface.
  QLabel* Label1 = nullptr;  // the heading
  QTreeWidget* ListaSubidas = nullptr;
  QLabel* LabelVacia = nullptr;  // over the list while it is empty
  QLabel* LabelNota = nullptr;   // about the selection, or what just happened
  QPushButton* btnCopiar = nullptr;
  QPushButton* btnAbrir = nullptr;
  QPushButton* btnBorrarWeb = nullptr;
  QPushButton* btnCerrar = nullptr;
};

}  // namespace velamira
