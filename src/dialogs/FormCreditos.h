#pragma once
// TFormAcerca: the About dialog. It names the author, offers the contact
// mail and the product's web site through the shell, and starts the update
// check, whose boxes belong to the main window; it stays open meanwhile.

#include <QDialog>
#include <functional>
#include <string>

#include "platform/Ports.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velamira {

namespace dialogs {
class TLinkLabel;
}

// What the dialog shows and opens. Built() gives the values chosen when the
// program was built (dialogs/LinkSettings.h).
struct TAboutContacts {
  std::string authorName;
  std::string contactEmail;
  std::string webSite;      // a full address; the dialog shows its host
  std::string iconSetSite;  // credited in the last line of the text

  static TAboutContacts Built();
};

class TFormAcerca : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 314;
  static constexpr int kClientHeight = 215;
  // The subject of the contact mail: the product's name.
  static constexpr const char* kMailSubject = "Velamira";

  // `checkForUpdates` is the main window's "Chequear actualizaciones" entry;
  // it may be empty.
  TFormAcerca(QWidget* parent, IShell& shell, std::function<void()> checkForUpdates,
              TAboutContacts contacts = TAboutContacts::Built());

  // Shows the dialog modally; returns when it was closed.
  virtual void ShowModal();

  // Event handlers, named after their components.
  void Label3Click();  // write a mail
  void Label4Click();  // the web site
  void Label5Click();  // check for updates

  void setVisible(bool visible) override;

 private:
  void BuildPanel();
  void PlaceInColumn(QLabel* label, int top);

  IShell& shell_;
  std::function<void()> checkForUpdates_;
  TAboutContacts contacts_;

  // Components, named as in the user interface.
  QFrame* Panel1 = nullptr;
  QFrame* Panel2 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  dialogs::TLinkLabel* Label3 = nullptr;
  dialogs::TLinkLabel* Label4 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  dialogs::TLinkLabel* Label5 = nullptr;
  QPushButton* BitBtn1 = nullptr;
};

// The host part of a web address, as the About dialog shows it; the address
// itself when it has no host.
std::string WebSiteHost(const std::string& address);

}  // namespace velamira
