#pragma once
// A recording: pictures of the hole copied at a steady rate on a thread of
// their own, handed through a bounded queue to an encoder thread that writes
// the clip. These are the seams between the three: where the pictures come
// from, what the encoder does with them, and how either says it cannot go on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace velamira {

class IScreenMarker;

// Why a recording cannot start or go on, in Spanish for the user: the end of
// a sentence such as "No se pudo grabar: <Reason()>".
class ERecordingFailed : public std::runtime_error {
 public:
  explicit ERecordingFailed(const std::string& reason) : std::runtime_error(reason) {}
  std::string Reason() const { return what(); }
};

// One picture of the hole: device pixels of 32 bits (blue, green, red,
// unused), rows top to bottom, `stride` bytes apart.
struct TFrame {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> pixels;
  // When it was copied, counted from the start of the recording on the
  // steady clock.
  std::chrono::microseconds time{0};

  // Keeps the allocation when the size does not change, so that frames
  // cycling through the queue allocate nothing.
  void Resize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    stride = static_cast<std::size_t>(newWidth) * 4;
    pixels.resize(stride * static_cast<std::size_t>(newHeight));
  }
  std::uint8_t* Row(int y) { return pixels.data() + stride * static_cast<std::size_t>(y); }
  const std::uint8_t* Row(int y) const { return pixels.data() + stride * static_cast<std::size_t>(y); }
};

// What the hole shows, copied on the capture thread only. A source is made
// for one rectangle and keeps its size for the whole recording.
class IFrameSource {
 public:
  virtual ~IFrameSource() = default;
  // The size of every frame, in device pixels.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Fills `frame` (already Resize()d to Width() x Height()) with the hole as
  // it shows now; leaves `frame.time` alone. Returns false when nothing
  // changed since the previous copy and `frame` was left as it was, which
  // only a source that learns of changes may do. Raises ERecordingFailed
  // when the screen can no longer be read (the server went away, the
  // desktop stopped the stream).
  virtual bool Copy(TFrame& frame) = 0;
};

// Makes the source for a hole. Opening may have to ask the desktop (and the
// desktop the user), so it is asynchronous: exactly one of the two callbacks
// runs, on the interface thread, inside Open or later.
class IFrameSourceOpener {
 public:
  using TOpened = std::function<void(std::unique_ptr<IFrameSource>)>;
  // Why not, in Spanish, as the end of a sentence.
  using TFailed = std::function<void(const std::string& reason)>;
  virtual ~IFrameSourceOpener() = default;
  // `hole` in the X server's coordinates, as the frame window knows it.
  virtual void Open(const TRect& hole, TOpened onOpened, TFailed onFailed) = 0;
  // Abandons an Open still waiting: neither callback runs afterwards.
  virtual void Cancel() = 0;
  // The frame, for openers that check a stream made by someone else
  // against where it is (see platform/ScreenMarker.h), and the native
  // window a question of the desktop belongs to (0: none).
  virtual void SetFrameWindow(IScreenMarker* /*marker*/, std::uint64_t /*window*/) {}
};

// The clip's format: frames in, file out. Called on the encoder thread only.
class IClipWriter {
 public:
  virtual ~IClipWriter() = default;
  // Adds a frame. Frames arrive in time order, all of the writer's size, the
  // first at time 0 or later. Raises ERecordingFailed when the file cannot
  // be written (a full disk, a vanished folder).
  virtual void Add(const TFrame& frame) = 0;
  // Ends the clip at `end`, when the last frame stops showing, and completes
  // the file; after it the file plays in full. Raises ERecordingFailed.
  virtual void Finish(std::chrono::microseconds end) = 0;
};

}  // namespace velamira
