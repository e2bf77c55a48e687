/*
 * Wraps Qt's event delivery so that no exception from a handler unwinds into the event loop; each
 * becomes a yes/no question, and Yes leaves the loop with code 1.
 */
#include "app/AppException.h"

#include <cstdio>
#include <exception>

namespace velamira {

bool AppException(IMessageBoxes& messages, const std::string& message) {
  const TMsgResult answer = messages.Show(nullptr, message + "\r\nOcurrió un error no esperado! :-( ¿Cerrar el programa?",
                                          "Error no esperado", TMsgIcon::Error, TMsgButtons::YesNo);
  return answer == TMsgResult::Yes;
}

TVelamiraApplication::TVelamiraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVelamiraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    Report(e.what());
  } catch (...) {
    Report("Error desconocido");
  }
  // After a throw the event counts as not handled.
  return false;
}

void TVelamiraApplication::Report(const std::string& message) {
  // An error raised while the question is still open comes back here through notify; printing it
  // keeps a second box from opening over the first.
  if (!messages_ || reporting_) {
    std::fprintf(stderr, "velamira: %s\n", message.c_str());
    return;
  }
  reporting_ = true;
  const bool end = AppException(*messages_, message);
  reporting_ = false;
  // Ending here skips the close request, so nothing of this run is stored.
  if (end) exit(1);
}

}  // namespace velamira
