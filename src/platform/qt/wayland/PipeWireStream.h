#pragma once
// A video stream of one monitor from the desktop, read through PipeWire over
// the connection that the ScreenCast portal opened for us. PipeWire calls us
// on a thread of its own (a pw_thread_loop) with each new picture; we keep a
// converted copy of the part we were told to keep, under a lock, for readers
// on other threads.
//
// Only pictures in memory are asked for (shared memory or memfd buffers of a
// 32-bit RGB format): a DMA-BUF would need a GPU to read. Where a compositor
// offers only DMA-BUF the stream never agrees on a format, and says so.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Geometry.h"
#include "recording/RecordingPorts.h"

namespace velamira {

class TPipeWireStream {
 public:
  // What is known of the stream at one moment.
  struct TStatus {
    // The picture's size once a format was agreed on, in the monitor's
    // pixels (its visible part when the desktop crops it); 0 before.
    int width = 0;
    int height = 0;
    // Counts the pictures kept; a new number means a new picture.
    std::uint64_t serial = 0;
    // Why the stream cannot go on, in Spanish; empty while it can.
    std::string failure;
  };

  // Connects over `fd` (taken over, whatever happens) to the PipeWire node
  // `node` and starts reading. Raises ERecordingFailed when PipeWire cannot
  // be reached at all.
  TPipeWireStream(int fd, std::uint32_t node);
  ~TPipeWireStream();
  TPipeWireStream(const TPipeWireStream&) = delete;
  TPipeWireStream& operator=(const TPipeWireStream&) = delete;

  TStatus Status() const;

  // Which part of every picture to keep, in its pixels: a small part costs
  // little to convert. None (the default) keeps all of it. Takes effect
  // with the next picture.
  void Keep(const std::optional<TRect>& part);

  // Copies `rect` of the latest picture into `out` (device pixels: blue,
  // green, red, unused) as a `rect`-sized raster; black where the picture
  // or the kept part does not reach. Returns the picture's serial, 0 when
  // there was none yet.
  std::uint64_t CopyLatest(const TRect& rect, TFrame& out) const;

  // Ends the stream for the reason given; the first reason stays.
  void Fail(const std::string& reason);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> impl_;
};

// The stream's pixel formats, as SPA names them (the byte order in memory).
enum class TStreamPixels { BGRx, RGBx, xRGB, xBGR };

// Converts one row of `width` pixels from `pixels` to device pixels.
void ConvertRow(TStreamPixels pixels, const std::uint8_t* in, std::uint8_t* out, int width);

}  // namespace velamira
