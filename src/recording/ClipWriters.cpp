/*
 * Chooses the concrete clip writer from the requested format, through a stateless lambda.
 */
#include "recording/GifClipWriter.h"
#include "recording/Mp4ClipWriter.h"
#include "recording/RecordingSession.h"

namespace velamira {

TRecordingSession::TWriterFactory ClipWriters() {
  return [](TClipFormat format, const std::string& path, int width, int height, int rate) {
    // Any format but Mp4 gets GIF, which takes its delays from frame times, not `rate`.
    return format == TClipFormat::Mp4 ? MakeMp4ClipWriter(path, width, height, rate)
                                      : MakeGifClipWriter(path, width, height);
  };
}

}  // namespace velamira
