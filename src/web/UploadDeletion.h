#pragma once
// Taking an upload back from the web: the question, the request to the
// link the service gave, what the user is told, and the history kept in
// step. No widget: the post-capture dialog and the "Mis subidas" window
// reach this through a small interface, so every outcome is tested with
// doubles.

#include <string>

#include "platform/Http.h"
#include "platform/Ports.h"
#include "web/UploadHistory.h"
#include "web/WebService.h"

namespace velamira::web {

// A window that waits for a delete to end. The request runs while its
// events are served; the window shows that it is busy meanwhile.
class IDeleteProgress {
 public:
  virtual ~IDeleteProgress() = default;
  virtual void* Owner() = 0;  // owner of the boxes
  virtual void BeginDeleting() = 0;
  virtual void EndDeleting() = 0;
};

enum class TDeleteOutcome {
  Kept,     // the user said no, or cancelled the request
  Deleted,  // the service took it down
  Gone,     // the service no longer knows it (or the link was not valid)
  Failed,   // nothing changed; the user was told why
};

// "30 segundos", "1 minuto", "3 horas" for a Retry-After value in seconds;
// empty when the value is not a number of seconds (a date, garbage, or
// more than a day).
std::string WaitText(const std::string& retryAfter);

class TUploadDeletion {
 public:
  TUploadDeletion(TServiceSettings settings, IHttpClient& http, IMessageBoxes& messages);

  const TServiceSettings& Settings() const { return settings_; }
  void SetSettings(TServiceSettings settings) { settings_ = std::move(settings); }
  // The history that a delete keeps in step; null for none.
  void SetHistory(TUploadHistory* history) { history_ = history; }

  // Whether `record` can be taken back from here at all.
  static bool CanDelete(const TUploadRecord& record) { return !record.deleteUrl.empty(); }

  // Asks, then deletes `record` from the web and from the history, and
  // tells the user how it went.
  TDeleteOutcome Delete(const TUploadRecord& record, IDeleteProgress& progress);
  // Abandons the running delete (Escape or the close box while it runs):
  // nothing is said and nothing changes.
  void Cancel() { http_.Cancel(); }

 private:
  // Takes `record` out of the history; returns what the user is told of it.
  std::string Forget(const TUploadRecord& record);

  TServiceSettings settings_;
  IHttpClient& http_;
  IMessageBoxes& messages_;
  TUploadHistory* history_ = nullptr;
};

}  // namespace velamira::web
