/*
 * Feeds a recording with frames copied from an X server over a private connection. The opener
 * builds a source and reports success or failure through callbacks before Open returns; after
 * that, each Copy grabs the hole and moves its rows into the caller's frame. Failures from the
 * grabber are turned into ERecordingFailed.
 */
#include "platform/qt/x11/X11FrameSource.h"

#include <xcb/xcb.h>

#include <cstring>

#include "platform/Ports.h"

#include "platform/qt/x11/X11ScreenGrabber.h"

namespace velamira {

namespace {

constexpr char kNoServer[] = "no se pudo conectar con el servidor X";

}  // namespace

TX11FrameSource::TX11FrameSource(const std::string& displayName, const TRect& hole) : hole_(hole) {
  int screen = 0;
  connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
  // xcb_connect returns an object even when connecting fails, and that object must still be
  // disconnected to free it.
  if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    throw ERecordingFailed(kNoServer);
  }
  try {
    grabber_ = std::make_unique<TX11ScreenGrabber>(TX11Display{connection_, screen});
  } catch (const std::exception&) {
    // The destructor does not run when a constructor throws, so the connection is closed here.
    xcb_disconnect(connection_);
    connection_ = nullptr;
    throw ERecordingFailed(EScreenCopyFailed::kRefused);
  }
}

TX11FrameSource::~TX11FrameSource() {
  grabber_.reset();  // its shared segment is detached on the connection
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

bool TX11FrameSource::Copy(TFrame& frame) {
  if (xcb_connection_has_error(connection_) != 0) throw ERecordingFailed(kNoServer);
  TBitmap copy;
  try {
    copy = grabber_->CopyRect(hole_);
  } catch (const EScreenCopyFailed& e) {
    throw ERecordingFailed(e.Reason());
  }
  // The sizes must agree before the row copies below, which rely on the frame's dimensions for
  // both sides.
  if (copy.Width() != frame.width || copy.Height() != frame.height) throw ERecordingFailed(EScreenCopyFailed::kRefused);
  const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
  for (int y = 0; y < frame.height; ++y) std::memcpy(frame.Row(y), copy.ScanLine(y), rowBytes);
  return true;
}

void TX11FrameSourceOpener::Open(const TRect& hole, TOpened onOpened, TFailed onFailed) {
  std::unique_ptr<IFrameSource> source;
  try {
    source = std::make_unique<TX11FrameSource>(displayName_, hole);
  } catch (const ERecordingFailed& e) {
    onFailed(e.Reason());
    return;
  }
  // Outside the try, so that an exception from onOpened does not also trigger onFailed.
  onOpened(std::move(source));
}

}  // namespace velamira
