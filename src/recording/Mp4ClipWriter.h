#pragma once
// The MP4 clip: H.264 video in 4:2:0 with the index at the front of the
// file, the form that browsers, phones and social networks all play, written
// through Debian's FFmpeg libraries with the libx264 encoder.
//
// Each frame keeps its own time (the clip has a variable frame rate: a
// source that copies only on change sends fewer frames, and each lasts until
// the next); the nominal rate only steers the encoder's rate control. A hole
// of odd width or height gives a clip one column or row larger, the extra
// one repeating the hole's edge, because 4:2:0 pictures have even sizes.

#include <memory>
#include <string>

#include "recording/RecordingPorts.h"

namespace velamira {

// Opens `path` for writing (it is made or emptied) and prepares the encoder
// for frames of `width` x `height` (at least 1 x 1) arriving about
// `frameRate` times a second. Raises ERecordingFailed when the file cannot
// be opened or the encoder is missing, and std::invalid_argument for a size
// or rate that is not positive.
//
// The writer's frames must all be `width` x `height` (std::invalid_argument
// otherwise). Finish() with no frame added raises ERecordingFailed: an MP4
// without a picture plays nowhere. After Add() or Finish() raised, the file
// is incomplete and the writer refuses everything with the same reason.
std::unique_ptr<IClipWriter> MakeMp4ClipWriter(const std::string& path, int width, int height, int frameRate);

}  // namespace velamira
