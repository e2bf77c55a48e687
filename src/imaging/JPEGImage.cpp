#include "imaging/JPEGImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/Stream.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace velamira {

namespace {

constexpr std::size_t kChunk = 4096;

// The library reports errors through error_exit, which must not return. We
// jump back to the one function that holds the compressor; nothing between the
// setjmp and the jump has a destructor, so the jump skips no C++ cleanup.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}
void emitMessage(j_common_ptr, int) {}  // warnings and trace messages are ignored
void outputMessage(j_common_ptr) {}

// Collects the output in memory, growing by 4096-byte chunks.
struct MemoryDestination {
  jpeg_destination_mgr pub;
  std::vector<std::uint8_t>* bytes;
  bool outOfMemory;
};

// Never jumps out of a catch handler: the failure is reported after it.
bool grow(MemoryDestination* dest, std::size_t size) {
  try {
    dest->bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    dest->outOfMemory = true;
    return false;
  }
}

void initDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  if (!grow(dest, kChunk)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->pub.next_output_byte = dest->bytes->data();
  dest->pub.free_in_buffer = kChunk;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  const std::size_t used = dest->bytes->size();  // the whole buffer is full
  if (!grow(dest, used + kChunk)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->pub.next_output_byte = dest->bytes->data() + used;
  dest->pub.free_in_buffer = kChunk;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->bytes->resize(dest->bytes->size() - dest->pub.free_in_buffer);
}

struct CompressJob {
  const TBitmap* bitmap;
  J_COLOR_SPACE colorSpace;
  int components;
  int quality;
  std::vector<std::uint8_t>* output;
};

// Returns 0 on success or the library's message code. Everything the library
// touches lives in this frame and is destroyed on both paths.
int compressWithLibjpeg(const CompressJob& job) {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  MemoryDestination dest;
  std::memset(&dest, 0, sizeof dest);
  dest.bytes = job.output;

  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = errorExit;
  errors.pub.emit_message = emitMessage;
  errors.pub.output_message = outputMessage;
  if (setjmp(errors.jump)) {
    const int code = errors.pub.msg_code;
    jpeg_destroy_compress(&cinfo);
    return code == 0 ? -1 : code;
  }
  jpeg_CreateCompress(&cinfo, 62, sizeof(jpeg_compress_struct));

  dest.pub.init_destination = initDestination;
  dest.pub.empty_output_buffer = emptyOutputBuffer;
  dest.pub.term_destination = termDestination;
  cinfo.dest = &dest.pub;

  cinfo.image_width = static_cast<JDIMENSION>(job.bitmap->Width());
  cinfo.image_height = static_cast<JDIMENSION>(job.bitmap->Height());
  cinfo.input_components = job.components;
  cinfo.in_color_space = job.colorSpace;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const int height = job.bitmap->Height();
  for (int row = 0; row < height; ++row) {
    JSAMPROW line = const_cast<JSAMPROW>(job.bitmap->ScanLine(row));
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

EJPEG::EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), code_(code) {}

EJPEGTooLarge::EJPEGTooLarge(int width, int height)
    : EJPEG(JERR_IMAGE_TOO_BIG, "a JPEG image is at most " + std::to_string(kJpegMaxSide) +
                                    " pixels wide and high; this one is " + std::to_string(width) + "x" +
                                    std::to_string(height)),
      width_(width),
      height_(height) {}

static_assert(kJpegMaxSide == JPEG_MAX_DIMENSION, "the library's own limit");

void TJPEGImage::SetCompressionQuality(int quality) {
  if (quality < 1 || quality > 100) throw EInvalidGraphic("JPEG quality must lie between 1 and 100");
  if (quality != quality_) {
    quality_ = quality;
    data_.clear();
    compressed_ = false;
  }
}

void TJPEGImage::Assign(TGraphic* source) {
  if (!source) {
    bitmap_ = TBitmap();
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    bitmap_ = *bitmap;  // shares the pixels
  } else if (auto* jpeg = dynamic_cast<TJPEGImage*>(source)) {
    bitmap_ = jpeg->bitmap_;
    quality_ = jpeg->quality_;
    data_ = jpeg->data_;
    compressed_ = jpeg->compressed_;
    return;
  } else {
    AssignError(source);
  }
  data_.clear();
  compressed_ = false;
}

void TJPEGImage::Compress() {
  if (compressed_) return;
  std::vector<std::uint8_t> output;
  // The library would find out only after its set-up, with nothing but a
  // code number to say why.
  if (bitmap_.Width() > kJpegMaxSide || bitmap_.Height() > kJpegMaxSide) {
    throw EJPEGTooLarge(bitmap_.Width(), bitmap_.Height());
  }
  if (!bitmap_.Empty()) {
    // The library reads the raster's own blue-green-red byte order directly,
    // so no 24-bit copy is made; the colours that reach the encoder are the
    // same.
    TBitmap source = bitmap_;
    CompressJob job{&source, JCS_EXT_BGRX, 4, quality_, &output};
    switch (source.BitsPerPixel()) {
      case 32:
        break;
      case 24:
        job.colorSpace = JCS_EXT_BGR;
        job.components = 3;
        break;
      default:
        source.SetPixelFormat(TPixelFormat::pf24bit);
        job.colorSpace = JCS_EXT_BGR;
        job.components = 3;
        break;
    }
    const int code = compressWithLibjpeg(job);
    if (code != 0) throw EJPEG(code);
  }
  data_ = std::move(output);
  compressed_ = true;
}

void TJPEGImage::SaveToStream(TStream& stream) {
  Compress();
  if (!data_.empty()) stream.Write(data_.data(), data_.size());
}

}  // namespace velamira
