#pragma once
// libjpeg-turbo driven directly with the JPEG writer's settings: the work the
// reference programs time against ours.

#include <vector>

namespace velamira::bench {

// Compresses 32-bit blue-green-red-unused rows (top row first) into memory
// with quality `quality`, the floating-point DCT, baseline tables and all
// tables written, then writes the bytes to `path` with one write.
void CompressBgrxAndWrite(const std::vector<unsigned char*>& rows, int width, int height, int quality,
                          const char* path);

}  // namespace velamira::bench
