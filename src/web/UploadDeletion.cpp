/*
 * Takes one upload back from the web and reports what became of it. Delete first checks that the
 * record has a delete link and that the link belongs to the service in use, then asks the user,
 * posts the request and turns the reply or the exception into an answer. When the answer means
 * that the upload is no longer there, Forget drops the record from the history, and its text is
 * joined to the closing message. WaitText puts the wait that a busy service asks for into words.
 */
#include "web/UploadDeletion.h"

#include <utility>

namespace velamira::web {

namespace {

const char kCaption[] = "Velamira";
// A wait of exactly 86400 seconds still passes and reads "24 horas"; 86401 gives an empty text.
constexpr long long kLongestWaitSeconds = 24 * 60 * 60;

// Ends the busy state on every way out of the request, exceptions included.
class TDeletingState {
 public:
  // If BeginDeleting throws, the object was never built, so EndDeleting is not called.
  explicit TDeletingState(IDeleteProgress& progress) : progress_(progress) { progress_.BeginDeleting(); }
  ~TDeletingState() { progress_.EndDeleting(); }
  TDeletingState(const TDeletingState&) = delete;
  TDeletingState& operator=(const TDeletingState&) = delete;

 private:
  IDeleteProgress& progress_;
};

std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "OK", and at most a line break or blanks after it.
bool RepliedDeleted(const std::string& body) {
  // An empty body fails the first comparison, so the search from position 2 runs only when those
  // two bytes are there. "OK\r\n" passes, "OK deleted" does not.
  return body.compare(0, 2, "OK") == 0 && body.find_first_not_of(" \t\r\n", 2) == std::string::npos;
}

}  // namespace

std::string WaitText(const std::string& retryAfter) {
  const std::size_t first = retryAfter.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = retryAfter.find_last_not_of(" \t");
  const std::string digits = retryAfter.substr(first, last - first + 1);
  // At most six digits keep std::stoll within range, so it cannot throw; a sign, a decimal point
  // or a date fails the digit test.
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::string();
  }
  const long long seconds = std::stoll(digits);
  if (seconds > kLongestWaitSeconds) return std::string();
  if (seconds == 0) return "unos segundos";
  if (seconds < 60) return Count(seconds, "segundo", "segundos");
  // Minutes and hours are rounded up, so the text does not name a shorter wait than the service
  // asked for: 61 seconds give (61 + 59) / 60 = 2 minutes, and 3601 seconds give 2 hours.
  if (seconds < 3600) return Count((seconds + 59) / 60, "minuto", "minutos");
  return Count((seconds + 3599) / 3600, "hora", "horas");
}

// The client and the message boxes are kept by reference, so both must outlive this object.
TUploadDeletion::TUploadDeletion(TServiceSettings settings, IHttpClient& http, IMessageBoxes& messages)
    : settings_(std::move(settings)), http_(http), messages_(messages) {}

// Both texts begin with their own blank or line breaks because Delete appends them straight after
// a full stop. A failed removal is only reported: the upload is already gone from the service, so
// the outcome does not change.
std::string TUploadDeletion::Forget(const TUploadRecord& record) {
  if (history_ == nullptr) return std::string();
  std::string error;
  if (history_->Remove(record, error)) return " Se quitó de «Mis subidas».";
  return "\n\nNo se pudo quitar de «Mis subidas»: " + error;
}

TDeleteOutcome TUploadDeletion::Delete(const TUploadRecord& record, IDeleteProgress& progress) {
  void* const owner = progress.Owner();
  const std::string& host = settings_.hostName;
  if (!CanDelete(record)) {
    messages_.Show(owner,
                   "Esta subida no se puede borrar desde Velamira: el servicio web no dio un enlace para borrarla.",
                   kCaption, TMsgIcon::Information, TMsgButtons::Ok);
    return TDeleteOutcome::Failed;
  }
  // The link is posted to only where the service in use lives: one read
  // from a reply or a file must not send the request anywhere else.
  if (!IsDeleteLinkOf(record.deleteUrl, settings_.baseUrl)) {
    // An empty base URL ends up here too, because it cannot be split into scheme and host and so
    // matches no link. It gets its own text, as there is no host to name.
    const std::string text =
        settings_.baseUrl.empty()
            ? "Para borrar esta subida, elige en las opciones el servicio web al que la subiste."
            : "Esta subida no es del servicio web elegido ahora (" + host +
                  "), así que no se borra desde aquí. Para borrarla, vuelve a elegir en las opciones el servicio al "
                  "que la subiste.";
    messages_.Show(owner, text, kCaption, TMsgIcon::Warning, TMsgButtons::Ok);
    return TDeleteOutcome::Failed;
  }
  // Nothing has been sent or changed up to this point. Any result other than Yes counts as a
  // refusal.
  if (messages_.Show(owner,
                     "¿Borrar esta captura de " + host + "?\n\n" + record.shareUrl +
                         "\n\nEl enlace dejará de funcionar para todos los que lo tengan. No se puede deshacer.",
                     "Borrar de la web", TMsgIcon::Question, TMsgButtons::YesNoDefaultNo) != TMsgResult::Yes) {
    return TDeleteOutcome::Kept;
  }

  // What came of the request; the history follows it before the window
  // is back at rest, so that what it shows then is already true.
  enum class TAnswer { Deleted, Gone, TooMany, Failed } answer = TAnswer::Failed;
  std::string wait;
  std::string note;
  {
    TDeletingState deleting(progress);
    try {
      // A reply that arrives but does not read as deleted leaves the answer at Failed, its
      // starting value.
      const THttpReply reply =
          http_.Exchange(DeleteRequest(record.deleteUrl, settings_.deleteTimeoutMs, settings_.deleteDeadlineMs));
      if (RepliedDeleted(reply.body)) answer = TAnswer::Deleted;
    } catch (const EHttpCancelled&) {
      // Returning from here still ends the busy state through the destructor, and the record stays
      // in the history.
      return TDeleteOutcome::Kept;
    } catch (const EHttpStatus& refused) {
      if (refused.Status() == 404 || refused.Status() == 410) {
        answer = TAnswer::Gone;
      } else if (refused.Status() == 429) {
        answer = TAnswer::TooMany;
        const std::string* retryAfter = refused.Header("Retry-After");
        // Without the header, or with a value WaitText cannot use, the wait stays empty and the
        // message says "más tarde".
        if (retryAfter != nullptr) wait = WaitText(*retryAfter);
      }
    } catch (const EHttpError&) {
      answer = TAnswer::Failed;
    }
    // After TooMany or Failed the record is kept, since its link is needed for another try.
    if (answer == TAnswer::Deleted || answer == TAnswer::Gone) note = Forget(record);
  }

  // Each case returns except Failed, which leaves the switch for the error box below.
  switch (answer) {
    case TAnswer::Deleted:
      messages_.Show(owner, "La captura se borró de " + host + "." + note, kCaption, TMsgIcon::Information,
                     TMsgButtons::Ok);
      return TDeleteOutcome::Deleted;
    case TAnswer::Gone:
      messages_.Show(owner, "Esta captura ya no existe en " + host + ", o el enlace para borrarla no es válido." + note,
                     kCaption, TMsgIcon::Warning, TMsgButtons::Ok);
      return TDeleteOutcome::Gone;
    case TAnswer::TooMany:
      messages_.Show(owner,
                     host + " recibió demasiadas solicitudes. Inténtalo de nuevo " +
                         (wait.empty() ? std::string("más tarde.") : "en " + wait + "."),
                     kCaption, TMsgIcon::Warning, TMsgButtons::Ok);
      return TDeleteOutcome::Failed;
    case TAnswer::Failed:
      break;
  }
  messages_.Show(owner, "Ocurrió un error al borrar la captura de " + host, kCaption, TMsgIcon::Error,
                 TMsgButtons::Ok);
  return TDeleteOutcome::Failed;
}

}  // namespace velamira::web
