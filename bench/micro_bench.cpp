// The stages of writing a capture, each alone, on the synthetic desktop
// capture at 1920x1080 and 3840x2160: octree counting, the colour mapping
// pass of each GIF palette, LZW, JPEG and BMP. The command-line programs and
// compare.sh measure whole writes against reference tools; these show where
// the time of a write goes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ScreenshotRaster.h"
#include "capture/CaptureCommand.h"
#include "imaging/ColorQuantizer.h"
#include "imaging/DIB.h"
#include "imaging/GIFEncoder.h"
#include "imaging/GIFImage.h"
#include "imaging/JPEGImage.h"
#include "imaging/PNGImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace {

using velamira::TBitmap;
using velamira::TPixelFormat;

// Each size is made once and kept for every benchmark that uses it.
const TBitmap& Capture(int width, int height) {
  static std::map<std::pair<int, int>, TBitmap> cache;
  auto it = cache.find({width, height});
  if (it == cache.end()) it = cache.emplace(std::make_pair(width, height), velamira::MakeScreenshotRaster(width, height)).first;
  return it->second;
}

// A 24-bit copy of the capture, converted once: opening it again for 24-bit
// rows converts nothing, so the mapping benchmarks time the mapping alone.
TBitmap Capture24(int width, int height) {
  TBitmap copy = Capture(width, height).Clone();
  copy.SetPixelFormat(TPixelFormat::pf24bit);
  return copy;
}

void SetPixelCounts(benchmark::State& state, int width, int height, int bytesPerPixel) {
  const auto pixels = static_cast<std::int64_t>(width) * height;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * bytesPerPixel);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
}

// The 32-to-24-bit conversion every GIF write starts with.
void BM_ConvertTo24(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap copy = Capture(w, h).Clone();
    state.ResumeTiming();
    copy.SetPixelFormat(TPixelFormat::pf24bit);
    benchmark::DoNotOptimize(copy.ScanLine(0));
  }
  SetPixelCounts(state, w, h, 4);
}
BENCHMARK(BM_ConvertTo24)->Apply(Sizes);

// Counting every pixel into the octree of the "Optimizada" palette.
void BM_OctreeCount(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TBitmap rgb = Capture24(w, h);
  const velamira::TDIBReader rows(rgb, TPixelFormat::pf24bit);
  int leaves = 0;
  for (auto _ : state) {
    velamira::TColorQuantizer quantizer(236, 8);
    quantizer.CountImage(rows);
    leaves = quantizer.leafTotal();
    benchmark::DoNotOptimize(leaves);
  }
  state.counters["leaves"] = leaves;
  SetPixelCounts(state, w, h, 3);
}
BENCHMARK(BM_OctreeCount)->Apply(Sizes);

// The same count, one CountRow call per row.
void BM_OctreeCountRows(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const TBitmap rgb = Capture24(w, h);
  for (auto _ : state) {
    velamira::TColorQuantizer quantizer(236, 8);
    for (int y = 0; y < h; ++y) quantizer.CountRow(rgb.ScanLine(y), w);
    benchmark::DoNotOptimize(quantizer.leafTotal());
  }
  SetPixelCounts(state, w, h, 3);
}
BENCHMARK(BM_OctreeCountRows)->Apply(Sizes);

// ReduceToIndexed with one method: palette (if any) and mapping pass.
void BM_Reduce(benchmark::State& state, std::uint8_t method) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TBitmap rgb = Capture24(w, h);
  for (auto _ : state) {
    std::unique_ptr<TBitmap> indexed =
        velamira::ReduceToIndexed(rgb, method, velamira::DitherNone, nullptr, 8);
    if (!indexed || indexed->Empty()) {
      state.SkipWithError("the reduction gave no bitmap");
      break;
    }
    benchmark::DoNotOptimize(indexed->ScanLine(0));
  }
  SetPixelCounts(state, w, h, 3);
}
BENCHMARK_CAPTURE(BM_Reduce, Halftone, velamira::ReduceHalftone)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Reduce, FourGrays, velamira::ReduceFourGrays)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Reduce, Monochrome, velamira::ReduceMonochrome)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Reduce, OptimizedSystem, velamira::ReduceOptimizedSystem)->Apply(Sizes);

// The frame's index buffer (top row first, no padding), as the GIF frame holds it.
std::vector<std::uint8_t> Indices(int width, int height, std::uint8_t method) {
  TBitmap rgb = Capture24(width, height);
  std::unique_ptr<TBitmap> indexed = velamira::ReduceToIndexed(rgb, method, velamira::DitherNone, nullptr, 8);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (!indexed || indexed->Width() != width || indexed->Height() != height) return {};
  const TBitmap& frame = *indexed;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = frame.ScanLine(y);
    std::copy(row, row + width, out.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  return out;
}

// LZW alone on a precomputed index buffer.
void BM_LZW(benchmark::State& state, std::uint8_t method) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<std::uint8_t> pixels = Indices(w, h, method);
  if (pixels.empty()) {
    state.SkipWithError("the reduction gave no bitmap");
    return;
  }
  std::size_t compressed = 0;
  for (auto _ : state) {
    velamira::TMemoryStream out;
    velamira::TLZWEncoder encoder;
    encoder.Compress(out, 8, 256, pixels.data(), false, h, w);
    compressed = out.Bytes().size();
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  SetPixelCounts(state, w, h, 1);
}
BENCHMARK_CAPTURE(BM_LZW, Halftone, velamira::ReduceHalftone)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_LZW, OptimizedSystem, velamira::ReduceOptimizedSystem)->Apply(Sizes);

// A capture saved as JPEG quality 90 into memory; a new image each time, so
// nothing compressed earlier is reused.
void BM_JPEG(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TBitmap raster = Capture(w, h).Clone();
  std::size_t size = 0;
  for (auto _ : state) {
    velamira::TJPEGImage jpeg;
    jpeg.SetCompressionQuality(90);
    jpeg.Assign(&raster);
    velamira::TMemoryStream out;
    jpeg.SaveToStream(out);
    size = out.Bytes().size();
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(size);
  SetPixelCounts(state, w, h, 4);
}
BENCHMARK(BM_JPEG)->Apply(Sizes);

// A capture saved as PNG into memory at libdeflate level range(2): the
// writer's level 6 beside the neighbours it was chosen from.
void BM_PNG(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TBitmap raster = Capture(w, h).Clone();
  std::size_t size = 0;
  for (auto _ : state) {
    velamira::TPNGImage png;
    png.SetCompressionLevel(static_cast<int>(state.range(2)));
    png.Assign(&raster);
    velamira::TMemoryStream out;
    png.SaveToStream(out);
    size = out.Bytes().size();
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.counters["png_bytes"] = static_cast<double>(size);
  SetPixelCounts(state, w, h, 4);
}
void PngLevels(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (int level : {1, 3, 6, 7, 9}) b->Args({w, h, level});
  }
  b->ArgNames({"w", "h", "level"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PNG)->Apply(PngLevels);

// A capture saved as a 32-bit BMP into memory.
void BM_BMP(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TBitmap raster = Capture(w, h).Clone();
  for (auto _ : state) {
    velamira::TMemoryStream out;
    raster.SaveToStream(out);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  SetPixelCounts(state, w, h, 4);
}
BENCHMARK(BM_BMP)->Apply(Sizes);

// The check that tells a failed screen copy from a black screen, on a
// capture with colour (its usual case: it stops in the first row) and on an
// all-black one (it reads every pixel).
void BM_BlackCheck(benchmark::State& state, bool black) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  TBitmap raster = black ? TBitmap(w, h) : Capture(w, h).Clone();
  for (auto _ : state) benchmark::DoNotOptimize(velamira::IsAllBlack(raster));
  SetPixelCounts(state, w, h, 4);
}
BENCHMARK_CAPTURE(BM_BlackCheck, colour, false)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlackCheck, black, true)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
