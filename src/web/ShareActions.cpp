/*
 * Carries an upload from the dialog's file to a share link, and opens that link or a share page
 * built around it. Run asks ShareUrl, which reuses the caller's cached link or has subirImagen
 * check the file, send it and validate the reply. A successful upload sets the cache, the last
 * upload and, when one is set, the history. The update check is separate: it takes its own
 * settings and keeps no state between calls.
 */
#include "web/ShareActions.h"

#include <algorithm>
#include <cctype>

namespace velamira::web {

namespace {

const char kCaption[] = "Velamira";

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool HasBmpExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.bmp/shot" has no extension, while
  // "/a/shot.BMP" has one and matches.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return LowerCase(path.substr(dot)) == ".bmp";
}

// Ends the uploading state on every way out of the request, exceptions
// included.
class TUploadingState {
 public:
  explicit TUploadingState(IUploadDialog& dialog) : dialog_(dialog) { dialog_.BeginUploading(); }
  ~TUploadingState() { End(); }
  // May be called early; active_ then keeps the destructor from ending the state a second time.
  void End() {
    if (active_) dialog_.EndUploading();
    active_ = false;
  }

 private:
  IUploadDialog& dialog_;
  bool active_ = true;
};

}  // namespace

std::string ShareAddress(TShareTarget target, const TServiceSettings& settings, const std::string& shareUrl,
                         const std::string& mediaExtension) {
  switch (target) {
    case TShareTarget::Upload:
      return shareUrl;
    case TShareTarget::Facebook:
      return settings.facebook + "/sharer/sharer.php?u=" + shareUrl;
    case TShareTarget::Google:
      return settings.google + "/share?url=" + shareUrl;
    case TShareTarget::Twitter:
      return settings.twitter + "/home?status=" + shareUrl;
    case TShareTarget::Pinterest:
      // Pinterest gets the link twice, as the page and as the image: the second has a dot and the
      // extension added, so a link ending in "/abc" gives "/abc.png" as the media.
      return settings.pinterest + "/pin/create/button/?description=Screenshot&url=" + shareUrl + "&media=" + shareUrl +
             "." + mediaExtension;
    case TShareTarget::LinkedIn:
      return settings.linkedIn + "/shareArticle?mini=true&url=" + shareUrl + "&title=Screenshot&summary=&source=";
  }
  // Reached only by a value outside the enumeration.
  return std::string();
}

TShareActions::TShareActions(TServiceSettings settings, IHttpClient& http, IMessageBoxes& messages, IShell& shell,
                             IFileSystem& files, TNow now)
    : settings_(std::move(settings)),
      http_(http),
      messages_(messages),
      shell_(shell),
      files_(files),
      now_(std::move(now)) {}

// The request under way in subirImagen is expected to end with EHttpCancelled, which is caught
// there without a message.
void TShareActions::CancelUpload() { http_.Cancel(); }

void TShareActions::UploadError(IUploadDialog& dialog) {
  messages_.Show(dialog.Owner(), "Ocurrió un error al subir el archivo a " + settings_.hostName, kCaption,
                 TMsgIcon::Error, TMsgButtons::Ok);
}

// The cache is written only on success, so after a failure the next click tries the upload again.
// The checks that need no network come first.
std::string TShareActions::subirImagen(IUploadDialog& dialog, std::string& cache) {
  const std::string path = dialog.Path();
  if (!files_.FileExists(path)) {
    messages_.Show(dialog.Owner(), "El archivo no existe o fue borrado", kCaption, TMsgIcon::Warning, TMsgButtons::Ok);
    dialog.DisableLastCapture();
    return kFailure;
  }
  if (HasBmpExtension(path)) {
    messages_.Show(dialog.Owner(), "Para subir el archivo a Internet la captura debe ser en formato JPG, GIF o PNG",
                   kCaption, TMsgIcon::Warning, TMsgButtons::Ok);
    return kFailure;
  }
  if (settings_.baseUrl.empty()) {
    // The prompt may name one, which then arrives through SetSettings.
    ExplainMissingService(messages_, dialog.Owner(), prompt_);
    // Looked at again because the prompt may have changed settings_ while it ran; if it did, the
    // upload goes on without another click.
    if (settings_.baseUrl.empty()) return kFailure;
  }

  THttpReply reply;
  {
    std::unique_ptr<TMultipartBody> body;
    try {
      // The body is made before the uploading state begins, so a file that cannot be opened never
      // shows the uploading panel.
      body = MakeShotBody(path, now_());
    } catch (const EStreamError&) {
      UploadError(dialog);
      dialog.Close();
      return kFailure;
    }
    // Declared after the body, so on leaving the block the dialog returns to rest first and the
    // file is closed next.
    TUploadingState uploading(dialog);
    try {
      reply = SendToService(http_, settings_, "shots/", *body, settings_.uploadTimeoutMs, settings_.uploadDeadlineMs);
    } catch (const EHttpCancelled&) {
      // The user asked for it: back at rest, quietly, with the dialog open.
      return kFailure;
    } catch (const EHttpError&) {
      // Back at rest, and the file let go, before the user hears of it.
      uploading.End();
      body.reset();
      UploadError(dialog);
      dialog.Close();
      return kFailure;
    }
  }

  // The service answered but did not accept the upload. Unlike a failed connection, this leaves
  // the dialog open.
  if (!RepliedOK(reply.body)) {
    UploadError(dialog);
    return kFailure;
  }
  const std::string shareUrl = ReplyRemainder(reply.body);
  // Only a web address is ever cached, opened or passed to a share page; an
  // empty one would open nothing useful.
  if (!IsWebAddress(shareUrl)) {
    UploadError(dialog);
    return kFailure;
  }
  TUploadRecord record;
  record.shareUrl = shareUrl;
  // Keeps the file name alone: "/tmp/shot.png" gives "shot.png". Without a slash, npos + 1 wraps
  // to 0 and the whole path is kept.
  record.captureName = path.substr(path.rfind('/') + 1);
  // A delete link is kept only where it points back at this service; an
  // older service sends none, and its uploads simply cannot be taken back.
  if (const std::string* offered = reply.Header(kDeleteUrlHeader);
      offered != nullptr && IsDeleteLinkOf(*offered, settings_.baseUrl)) {
    record.deleteUrl = *offered;
  }
  // Set before the history is touched, so a note that cannot be written does not cost the user the
  // link.
  cache = shareUrl;
  Remember(dialog, std::move(record));
  return shareUrl;
}

void TShareActions::Remember(IUploadDialog& dialog, TUploadRecord record) {
  // An empty clock function cannot be called, so the system time stands in for it.
  record.time = clock_ ? clock_() : EpochSecondsNow();
  // Kept before the history is tried, so LastUpload has the delete link even when the note fails.
  lastUpload_ = record;
  if (history_ == nullptr) return;
  std::string error;
  if (!history_->Add(record, error)) {
    // The upload itself went well; only the note of it is missing, and with
    // it the way to take it back later.
    messages_.Show(dialog.Owner(),
                   "La captura se subió, pero no se pudo anotar en «Mis subidas»: " + error + "." +
                       (record.deleteUrl.empty() ? "" : " Si quieres borrarla de la web, hazlo ahora desde esta ventana."),
                   kCaption, TMsgIcon::Warning, TMsgButtons::Ok);
  }
}

std::string TShareActions::ShareUrl(IUploadDialog& dialog, std::string& cache) {
  // kFailure counts as no link, in case a caller stored a failed result in its cache.
  if (!cache.empty() && cache != kFailure) return cache;
  return subirImagen(dialog, cache);
}

void TShareActions::Run(TShareTarget target, IUploadDialog& dialog, std::string& cache,
                        const std::string& mediaExtension) {
  const std::string shareUrl = ShareUrl(dialog, cache);
  // The user has already been told why, or cancelled, so nothing more is said.
  if (shareUrl == kFailure) return;
  if (target == TShareTarget::Facebook) {
    messages_.Show(dialog.Owner(),
                   "Si Facebook no muestra la imagen a la primera vez intenta recargar (F5) la ventana de tu "
                   "navegador.",
                   "ATENCIÓN", TMsgIcon::Information, TMsgButtons::Ok);
  }
  shell_.Open(ShareAddress(target, settings_, shareUrl, mediaExtension));
}

// After the OK mark, the rest of the reply decides: nothing means the program is up to date, a web
// address is the page of a newer version, and anything else is reported as not understood.
void CheckForUpdates(const TServiceSettings& settings, IHttpClient& http, IMessageBoxes& messages, IShell& shell,
                     void* owner, const TNow& now) {
  std::string reply;
  try {
    std::unique_ptr<TMultipartBody> body = MakeVersionBody(now ? now() : LocalTimeNow());
    reply = PostToService(http, settings, "version.php", *body, settings.updateTimeoutMs, settings.updateDeadlineMs);
  } catch (const EHttpCancelled&) {
    // A cancelled check ends without a box, as a cancelled upload does.
    return;
  } catch (const EHttpError&) {
    messages.Show(owner, "Ocurrió un error al conectar con " + settings.hostName, kCaption, TMsgIcon::Error,
                  TMsgButtons::Ok);
    return;
  }
  const auto badReply = [&] {
    messages.Show(owner,
                  "No se pudo saber si hay una versión nueva: " + settings.hostName +
                      " respondió algo que no se entiende.",
                  kCaption, TMsgIcon::Error, TMsgButtons::Ok);
  };
  if (!RepliedOK(reply)) return badReply();
  const std::string page = ReplyRemainder(reply);
  if (page.empty()) {
    messages.Show(owner, "Ya tienes la última versión", kCaption, TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  // Checked before the question is asked, so the shell is never given anything that IsWebAddress
  // refuses.
  if (!IsWebAddress(page)) return badReply();
  if (messages.Show(owner, "Hay una nueva versión disponible! ¿Ir a la web?", kCaption, TMsgIcon::Information,
                    TMsgButtons::YesNo) == TMsgResult::Yes) {
    shell.Open(page);
  }
}

}  // namespace velamira::web
