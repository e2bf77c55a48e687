#pragma once
// The animated GIF clip: a looping GIF89a whose frames hold only the
// rectangle that changed since the frame before, with the unchanged pixels
// in it left transparent, each shown for as long as it really was on screen.
//
// What a viewer shows is what decides what to write. The writer keeps, per
// pixel, the colour the file shows there and the source colour that colour
// stands for; a pixel is written again only when its source changed, and
// even then not when the colour it maps to is the one already shown. Every
// shown colour is thus the mapping of the pixel's current source colour, so
// quantization errors cannot pile up over frames the way they would if
// frames were compared with each other after reduction.
//
// Time: the clip starts with the recording, so the first frame shows from 0
// whenever it came. A frame's start is its capture time rounded to
// centiseconds, and its delay the distance to the next frame's start, so
// rounding never drifts.
// Viewers play delays under 2 cs as 10 cs, so no delay below 2 is written: a
// frame replaced less than 2 cs after it started is never written (the next
// one takes its start), and a last frame that would be that short takes the
// 2 cs from the frame before it. A frame equal to the one before adds its
// time to that frame.

#include <memory>
#include <string>

#include "recording/RecordingPorts.h"

namespace velamira {

// Which colour table a frame after the first uses. The first frame always
// fills the global table: its colours exactly when it has at most 255 (one
// entry stays free for transparency), otherwise the octree quantizer's.
enum class TGifPalettePolicy {
  // Every frame maps to the first frame's table. Smallest, but colours that
  // appear later are only approximated.
  GlobalOnly,
  // The global table while it holds every changed colour exactly. Else a
  // table of the frame's own with exactly its changed colours when they are
  // at most 255 (also a smaller code size when they are few), and for more
  // the global table unless the frame's own quantized table maps its changed
  // colours with a smaller error: one table for a steady screen, a table
  // that follows the colours of video.
  GlobalThenLocal,
  // A table of its own for every frame: exact or quantized as above.
  LocalEveryFrame,
};

// How a colour that is not in a table finds its entry.
enum class TGifColorMatch {
  // The nearest entry by squared distance in RGB, cached per colour.
  Exact,
  // TFastColorLookup: the entry found first in the colour's 15-bit cell.
  Cell15,
};

struct TGifClipOptions {
  TGifPalettePolicy palette = TGifPalettePolicy::GlobalThenLocal;
  TGifColorMatch match = TGifColorMatch::Exact;
  // Rounds of refinement after the octree, at most, for tables that cannot
  // be exact: the first frame's, and a later frame's own.
  int globalRefineRounds = 16;
  int refineRounds = 3;
  // GlobalThenLocal keeps the global table for a frame of many colours
  // while its error is at most this many times a table of the frame's own.
  double globalSlack = 1.0;
  // A frame's own table of many colours starts from the last such table
  // (the global one at first) rather than from the octree: video moves its
  // colours gradually, and a table that follows them beats a fresh octree
  // by about 1.5 dB there for the same work.
  bool warmStart = true;
};

// What a writer has put in its file so far, for the benchmarks.
struct TGifClipStats {
  int framesWritten = 0;  // image frames, the long-delay fillers excluded
  int localTables = 0;
  int exactTables = 0;      // tables, global included, that hold every colour they stand for
  long long pixelsWritten = 0;  // area of the frames' rectangles
};

// Creates the file at `path` (truncating it; "/proc/self/fd/N" works) for a
// clip of `width` x `height` pixels (1..65535 each, else
// std::invalid_argument). Raises ERecordingFailed when it cannot be created.
// Add() raises std::invalid_argument for a frame of another size and
// std::logic_error after Finish(); Finish() raises ERecordingFailed when no
// frame was added, since such a clip shows nothing.
std::unique_ptr<IClipWriter> MakeGifClipWriter(const std::string& path, int width, int height);
std::unique_ptr<IClipWriter> MakeGifClipWriter(const std::string& path, int width, int height,
                                               const TGifClipOptions& options);

// The statistics of a writer made by MakeGifClipWriter; zeros for any other.
TGifClipStats GifClipStats(const IClipWriter& writer);

}  // namespace velamira
