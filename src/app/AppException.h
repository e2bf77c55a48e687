#pragma once
// The application-wide error handler: every error that leaves an event
// handler ends here, is shown, and the user chooses to end the program or go
// on.

#include <QApplication>
#include <string>

#include "platform/Ports.h"

namespace velamira {

// Shows the error and asks whether to end the program; returns true when the
// user chose to end it.
bool AppException(IMessageBoxes& messages, const std::string& message);

class TVelamiraApplication : public QApplication {
 public:
  TVelamiraApplication(int& argc, char** argv);
  // Set once the platform exists; until then errors go to standard error.
  void SetMessageBoxes(IMessageBoxes* messages) { messages_ = messages; }
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void Report(const std::string& message);
  IMessageBoxes* messages_ = nullptr;
  bool reporting_ = false;
};

}  // namespace velamira
