#pragma once
// A synthetic desktop capture for the benchmarks: the raster a capture of a
// busy screen would hold, made in-process so that every run and every machine
// measures the same pixels.
//
// It mixes what makes real captures easy or hard for the writers: large flat
// interface areas (panels, title bars, bordered buttons), lines of small dark
// glyphs with anti-aliased grey edges, a window background gradient and a
// noisy photo patch of about an eighth of the screen with many thousands of
// colours.

#include "platform/Bitmap.h"

namespace velamira {

// A `width` x `height` raster in TPixelFormat::pfDevice (blue, green, red, 0).
// The same arguments give the same bytes on every platform: only integer
// arithmetic and our own generator decide the pixels. The seed varies the
// text and the photo, not the layout. Negative sizes are treated as 0.
TBitmap MakeScreenshotRaster(int width, int height, unsigned seed = 1);

}  // namespace velamira
