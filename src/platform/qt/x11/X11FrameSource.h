#pragma once
// Recording in an X11 session: the hole copied from the root window, through
// MIT-SHM where the server offers it, on a connection of the recording's own
// so that the capture thread never waits behind the interface's requests
// (nor they behind its copies).

#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "recording/RecordingPorts.h"

namespace velamira {

class TX11ScreenGrabber;

class TX11FrameSource final : public IFrameSource {
 public:
  // Connects to `displayName` (empty: $DISPLAY). Raises ERecordingFailed
  // when the server cannot be reached or read.
  TX11FrameSource(const std::string& displayName, const TRect& hole);
  ~TX11FrameSource() override;
  TX11FrameSource(const TX11FrameSource&) = delete;
  TX11FrameSource& operator=(const TX11FrameSource&) = delete;

  int Width() const override { return hole_.Width(); }
  int Height() const override { return hole_.Height(); }
  bool Copy(TFrame& frame) override;

 private:
  TRect hole_;
  xcb_connection_t* connection_ = nullptr;
  std::unique_ptr<TX11ScreenGrabber> grabber_;
};

// Opens an X11 source at once, inside Open.
class TX11FrameSourceOpener final : public IFrameSourceOpener {
 public:
  explicit TX11FrameSourceOpener(std::string displayName = {}) : displayName_(std::move(displayName)) {}
  void Open(const TRect& hole, TOpened onOpened, TFailed onFailed) override;
  void Cancel() override {}

 private:
  std::string displayName_;
};

}  // namespace velamira
