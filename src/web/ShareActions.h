#pragma once
// What the post-capture dialog's upload and share buttons do, and the update
// check of the main menu, without any widget: the dialog and the main window
// reach these through small interfaces, so every outcome is tested with
// doubles.

#include <functional>
#include <string>

#include "platform/Http.h"
#include "platform/Ports.h"
#include "web/Multipart.h"
#include "web/ServiceChoice.h"
#include "web/UploadHistory.h"
#include "web/WebService.h"

namespace velamira::web {

// The post-capture dialog as the upload sees it.
class IUploadDialog {
 public:
  virtual ~IUploadDialog() = default;
  virtual std::string Path() = 0;  // the capture the dialog is about
  virtual void* Owner() = 0;       // owner of the upload's message boxes
  // The caption "Subiendo imagen..." and the uploading panel, shown for as
  // long as the request runs; and back.
  virtual void BeginUploading() = 0;
  virtual void EndUploading() = 0;
  virtual void Close() = 0;
  virtual void DisableLastCapture() = 0;  // the main window's "Ultima captura..."
};

enum class TShareTarget { Upload, Facebook, Google, Twitter, Pinterest, LinkedIn };

// The address a share button opens for `shareUrl`, inserted as it is.
// `mediaExtension` is the image extension Pinterest's address ends with
// ("jpg", "gif", "png"), which follows the current output format.
std::string ShareAddress(TShareTarget target, const TServiceSettings& settings, const std::string& shareUrl,
                         const std::string& mediaExtension);

using TNow = std::function<TBoundaryTime()>;

class TShareActions {
 public:
  TShareActions(TServiceSettings settings, IHttpClient& http, IMessageBoxes& messages, IShell& shell,
                IFileSystem& files, TNow now = LocalTimeNow);

  const TServiceSettings& Settings() const { return settings_; }
  // The user may name another service while the program runs.
  void SetSettings(TServiceSettings settings) { settings_ = std::move(settings); }
  // Where the user names a service when none is known; without it they are
  // only told where to.
  void SetServicePrompt(TServicePrompt prompt) { prompt_ = std::move(prompt); }
  // Where each upload is written down, with its time from `clock`; null
  // for nowhere.
  void SetHistory(TUploadHistory* history, TEpochClock clock = EpochSecondsNow) {
    history_ = history;
    clock_ = std::move(clock);
  }
  // The latest upload of these actions: its share link, and its delete
  // link when the service gave one that belongs to it. Empty links before
  // the first.
  const TUploadRecord& LastUpload() const { return lastUpload_; }
  // Once an upload is taken back, it is no longer the one the buttons share.
  void ForgetLastUpload() { lastUpload_ = TUploadRecord(); }

  // Uploads the dialog's file; returns the share URL, stored in `cache`, or
  // kFailure after telling the user why.
  std::string subirImagen(IUploadDialog& dialog, std::string& cache);
  // The cached share URL when there is one, else the upload's result.
  std::string ShareUrl(IUploadDialog& dialog, std::string& cache);
  // The upload button and the five share buttons.
  void Run(TShareTarget target, IUploadDialog& dialog, std::string& cache, const std::string& mediaExtension);
  // Abandons the running upload (Escape or the close box while it runs):
  // the dialog goes back to rest without a message and stays open.
  void CancelUpload();

 private:
  void UploadError(IUploadDialog& dialog);

  void Remember(IUploadDialog& dialog, TUploadRecord record);

  TServiceSettings settings_;
  TServicePrompt prompt_;
  IHttpClient& http_;
  IMessageBoxes& messages_;
  IShell& shell_;
  IFileSystem& files_;
  TNow now_;
  TUploadHistory* history_ = nullptr;
  TEpochClock clock_ = EpochSecondsNow;
  TUploadRecord lastUpload_;
};

// The main menu's "Chequear actualizaciones": asks the service, then tells
// the user (boxes owned by `owner`) and offers the newer version's page.
void CheckForUpdates(const TServiceSettings& settings, IHttpClient& http, IMessageBoxes& messages, IShell& shell,
                     void* owner, const TNow& now = LocalTimeNow);

}  // namespace velamira::web
