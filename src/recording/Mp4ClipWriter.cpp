#include "recording/Mp4ClipWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "capture/SystemErrorText.h"

namespace velamira {

namespace {

// 90 kHz, the clock video in MP4 usually keeps: fine enough for the frames'
// microsecond times (within 11 us) and a time scale every player knows.
constexpr AVRational kTimeBase{1, 90000};
constexpr AVRational kMicroseconds{1, 1000000};

// Measured on these two-core machines with 800x600 frames at 30 a second of
// a synthetic desktop (scrolled 4 pixels a frame, or typed into), 3 runs,
// medians of CPU time per frame: veryfast 5.0 ms scrolling / 4.0 typing,
// faster 6.7 / 4.9, medium 9.6 / 7.3. All keep up with those, but a busier
// hole (a video playing in it, a window dragged across) asks much more of
// the encoder, and veryfast keeps the most of the 33 ms a frame may take for
// that and for the capture thread. The slower presets buy 0.5-1.5 dB at the
// same rate factor for 2-11% more bytes: not worth up to twice the CPU.
constexpr const char* kPreset = "veryfast";
// About 38 dB PSNR on that desktop, at 170-400 kbit/s.
constexpr const char* kConstantRateFactor = "21";
// High profile: every browser, phone and social network plays it, and it
// compresses better than main (8x8 transforms). The level is left to x264,
// which picks the lowest that fits the size and rate (3.1 for 800x600 at
// 30): a fixed one would refuse large holes.
constexpr const char* kProfile = "high";
// Two encoder threads for two cores: more only adds frames in flight and
// memory, and competes with the capture thread.
constexpr int kEncoderThreads = 2;
// No B-frames. With frames at uneven times the decoding times x264 derives
// for reordered frames are shifted by a frame count, not a time, so the
// track's own length and the last frame's end disagree (by up to the
// longest pause between frames); without reordering every frame decodes at
// the time it shows and the clip ends exactly where the recording did. Going
// without cost 1% more bytes typing and 7% scrolling, and saved 20% of the
// CPU scrolling and 20 MB of memory.
constexpr int kBFrames = 0;
// Players seek to, and a damaged file plays again from, a key frame. Frames
// arrive at uneven times (a source that copies only on change sends few), so
// the interval is kept in time. Each key frame of a desktop costs about as
// much as a second of changes: 4 s gave files a quarter to a third smaller
// than 2 s.
constexpr int kKeyFrameSeconds = 4;
constexpr std::int64_t kKeyFrameInterval = kKeyFrameSeconds * 90000;

// FFmpeg returns the system's errno values negated; its own codes are tags
// far outside that range.
int SystemErrorOf(int code) { return code < 0 && code > -4096 ? -code : 0; }

std::string LibraryErrorName(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// A failure while opening, writing or completing the file: the system's
// reason when there is one.
[[noreturn]] void FileFailed(int code) {
  if (const int error = SystemErrorOf(code)) throw ERecordingFailed(SystemErrorText(error));
  throw ERecordingFailed("La biblioteca de vídeo no pudo escribir el archivo MP4 (" + LibraryErrorName(code) + ").");
}

// A failure of the encoder or the conversion: never the disk's fault, so not
// worded as one, except for memory.
[[noreturn]] void EncoderFailed(int code) {
  if (code == AVERROR(ENOMEM)) throw ERecordingFailed(SystemErrorText(ENOMEM));
  throw ERecordingFailed("El codificador de vídeo H.264 falló (" + LibraryErrorName(code) + ").");
}

// libx264 reports its settings and statistics at the information level on
// standard error for every clip; a desktop program keeps only warnings and
// errors. A program that chose another level keeps it.
void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
  });
}

struct TFormatFree {
  void operator()(AVFormatContext* format) const {
    if (format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};
struct TCodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct TFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TPacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct TDictionaryFree {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

class TMp4ClipWriter : public IClipWriter {
 public:
  TMp4ClipWriter(const std::string& path, int width, int height, int frameRate);

  void Add(const TFrame& frame) override;
  void Finish(std::chrono::microseconds end) override;

 private:
  void Encode(const TFrame& frame);
  void Complete(std::chrono::microseconds end);
  void Convert(const TFrame& frame);
  void SendToEncoder(const AVFrame* frame);
  void Write(AVPacket* packet);
  void WriteHeld();
  [[noreturn]] void Fail(const ERecordingFailed& failure);

  int width_;
  int height_;
  // The encoded size: the hole's, made even (see Convert()).
  int codedWidth_;
  int codedHeight_;

  std::unique_ptr<AVFormatContext, TFormatFree> format_;
  std::unique_ptr<AVCodecContext, TCodecFree> codec_;
  std::unique_ptr<SwsContext, TScalerFree> scaler_;
  std::unique_ptr<AVFrame, TFrameFree> picture_;
  std::unique_ptr<AVPacket, TPacketFree> packet_;
  // The packet of the newest frame, whose duration is known only when the
  // next frame or the end comes.
  std::unique_ptr<AVPacket, TPacketFree> held_;
  AVStream* stream_ = nullptr;
  std::vector<std::uint8_t> padded_;  // the frame with its edge repeated, for odd sizes

  // Each frame inside the encoder: its time and how long it shows (0 while
  // not known). The encoder's delay bounds it: entries leave as their
  // packets are written.
  std::map<std::int64_t, std::int64_t> durations_;
  std::int64_t newestTime_ = -1;
  std::int64_t lastKeyFrame_ = -1;
  bool finished_ = false;
  std::string failure_;
};

TMp4ClipWriter::TMp4ClipWriter(const std::string& path, int width, int height, int frameRate)
    : width_(width), height_(height) {
  if (width < 1 || height < 1) throw std::invalid_argument("MP4 clip of an empty size");
  // H.264 holds at most 16384 pixels a side in x264; a screen is far below.
  if (width > 16383 || height > 16383) throw std::invalid_argument("MP4 clip larger than H.264 holds");
  if (frameRate < 1) throw std::invalid_argument("MP4 clip without a frame rate");
  // 4:2:0 keeps one colour sample per 2x2 pixels, so H.264 codes pictures
  // of even sizes only; its cropping cannot take off a single pixel either.
  // An odd hole therefore gives a clip one column or row larger, repeating
  // the hole's edge pixels, rather than one that loses that edge.
  codedWidth_ = width + (width & 1);
  codedHeight_ = height + (height & 1);
  QuietLibraryLog();

  AVFormatContext* format = nullptr;
  int result = avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str());
  if (result < 0 || format == nullptr) EncoderFailed(result < 0 ? result : AVERROR(ENOMEM));
  format_.reset(format);

  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (encoder == nullptr) {
    throw ERecordingFailed("Las bibliotecas de FFmpeg del sistema no traen el codificador H.264 (libx264).");
  }
  stream_ = avformat_new_stream(format_.get(), nullptr);
  codec_.reset(avcodec_alloc_context3(encoder));
  picture_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  held_.reset(av_packet_alloc());
  if (stream_ == nullptr || !codec_ || !picture_ || !packet_ || !held_) EncoderFailed(AVERROR(ENOMEM));

  AVCodecContext* codec = codec_.get();
  codec->width = codedWidth_;
  codec->height = codedHeight_;
  codec->sample_aspect_ratio = AVRational{1, 1};
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = kTimeBase;
  codec->framerate = AVRational{frameRate, 1};
  // x264's own bound, counted in frames: at the nominal rate it lies beyond
  // the key frames that Encode() asks for by time.
  codec->gop_size = std::min(frameRate, 1000) * (kKeyFrameSeconds + 1);
  codec->thread_count = kEncoderThreads;
  codec->max_b_frames = kBFrames;
  // The tags say what Convert() does: BT.709 coefficients, limited range.
  // Screen pixels are sRGB, whose primaries are BT.709's; the BT.709
  // transfer tag is the one every player and browser knows for them.
  codec->color_range = AVCOL_RANGE_MPEG;
  codec->colorspace = AVCOL_SPC_BT709;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_BT709;
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", kPreset, 0);
  av_dict_set(&options, "profile", kProfile, 0);
  av_dict_set(&options, "crf", kConstantRateFactor, 0);
  result = avcodec_open2(codec, encoder, &options);
  av_dict_free(&options);
  if (result < 0) EncoderFailed(result);

  result = avcodec_parameters_from_context(stream_->codecpar, codec);
  if (result < 0) EncoderFailed(result);
  stream_->time_base = kTimeBase;

  result = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) FileFailed(result);
  // The index goes to the front when the clip is complete (the muxer reads
  // the file back by name to move it), so that a browser plays the clip
  // while it downloads.
  av_dict_set(&options, "movflags", "+faststart", 0);
  result = avformat_write_header(format_.get(), &options);
  av_dict_free(&options);
  if (result < 0) FileFailed(result);

  // Same size: the scaler only converts. Screen pixels are full-range RGB;
  // the clip is limited-range BT.709, as tagged above. Each 2x2 cell's
  // colour is the cell's average (area), so a colour edge that falls between
  // cells stays sharp; bilinear spreads it over the next cell (a dB less on
  // small test clips). Exact rounding would double the conversion's time
  // (about 4 ms a frame at 800x600 without it) for a level's difference.
  scaler_.reset(sws_getContext(codedWidth_, codedHeight_, AV_PIX_FMT_BGR0, codedWidth_, codedHeight_,
                               AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler_) EncoderFailed(AVERROR(ENOMEM));
  if (sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16) < 0) {
    EncoderFailed(AVERROR(ENOSYS));
  }
  picture_->format = AV_PIX_FMT_YUV420P;
  picture_->width = codedWidth_;
  picture_->height = codedHeight_;
  picture_->color_range = codec->color_range;
  picture_->colorspace = codec->colorspace;
  picture_->color_primaries = codec->color_primaries;
  picture_->color_trc = codec->color_trc;
  result = av_frame_get_buffer(picture_.get(), 0);
  if (result < 0) EncoderFailed(result);
  if (codedWidth_ != width_ || codedHeight_ != height_) {
    padded_.resize(static_cast<std::size_t>(codedWidth_) * 4 * static_cast<std::size_t>(codedHeight_));
  }
}

void TMp4ClipWriter::Fail(const ERecordingFailed& failure) {
  failure_ = failure.Reason();
  throw failure;
}

void TMp4ClipWriter::Add(const TFrame& frame) {
  if (!failure_.empty()) throw ERecordingFailed(failure_);
  if (finished_) throw std::logic_error("MP4 clip: frame after the end");
  if (frame.width != width_ || frame.height != height_ || frame.stride < static_cast<std::size_t>(width_) * 4 ||
      frame.pixels.size() < frame.stride * static_cast<std::size_t>(height_ - 1) + static_cast<std::size_t>(width_) * 4) {
    throw std::invalid_argument("MP4 clip: frame of another size");
  }
  try {
    Encode(frame);
  } catch (const ERecordingFailed& failure) {
    Fail(failure);
  }
}

void TMp4ClipWriter::Finish(std::chrono::microseconds end) {
  if (!failure_.empty()) throw ERecordingFailed(failure_);
  if (finished_) return;
  try {
    Complete(end);
  } catch (const ERecordingFailed& failure) {
    Fail(failure);
  }
}

void TMp4ClipWriter::Encode(const TFrame& frame) {
  // The first picture shows from the start of the clip: nothing was copied
  // before it. The later ones keep their times, one tick apart at least.
  std::int64_t time = av_rescale_q(frame.time.count(), kMicroseconds, kTimeBase);
  time = newestTime_ < 0 ? 0 : std::max(time, newestTime_ + 1);
  if (newestTime_ >= 0) durations_[newestTime_] = time - newestTime_;
  WriteHeld();
  durations_[time] = 0;
  newestTime_ = time;

  Convert(frame);
  picture_->pts = time;
  const bool keyFrameDue = lastKeyFrame_ < 0 || time - lastKeyFrame_ >= kKeyFrameInterval;
  picture_->pict_type = keyFrameDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (keyFrameDue) lastKeyFrame_ = time;
  SendToEncoder(picture_.get());
}

void TMp4ClipWriter::Complete(std::chrono::microseconds end) {
  if (newestTime_ < 0) throw ERecordingFailed("La grabación terminó antes de copiar ninguna imagen.");
  const std::int64_t endTime = av_rescale_q(end.count(), kMicroseconds, kTimeBase);
  durations_[newestTime_] = std::max<std::int64_t>(endTime - newestTime_, 1);
  WriteHeld();
  SendToEncoder(nullptr);

  int result = av_write_trailer(format_.get());
  if (result < 0) FileFailed(result);
  result = avio_closep(&format_->pb);
  if (result < 0) FileFailed(result);
  finished_ = true;
}

void TMp4ClipWriter::Convert(const TFrame& frame) {
  // The encoder may still hold the previous picture's buffers.
  int result = av_frame_make_writable(picture_.get());
  if (result < 0) EncoderFailed(result);

  const std::uint8_t* source = frame.pixels.data();
  int sourceStride = static_cast<int>(frame.stride);
  if (!padded_.empty()) {
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    const std::size_t paddedStride = static_cast<std::size_t>(codedWidth_) * 4;
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* row = padded_.data() + paddedStride * static_cast<std::size_t>(y);
      std::memcpy(row, frame.Row(y), rowBytes);
      if (codedWidth_ != width_) std::memcpy(row + rowBytes, row + rowBytes - 4, 4);
    }
    if (codedHeight_ != height_) {
      std::memcpy(padded_.data() + paddedStride * static_cast<std::size_t>(height_),
                  padded_.data() + paddedStride * static_cast<std::size_t>(height_ - 1), paddedStride);
    }
    source = padded_.data();
    sourceStride = static_cast<int>(paddedStride);
  }
  const std::uint8_t* planes[1] = {source};
  const int strides[1] = {sourceStride};
  result = sws_scale(scaler_.get(), planes, strides, 0, codedHeight_, picture_->data, picture_->linesize);
  if (result < 0) EncoderFailed(result);
}

// Sends a picture (or, with none, the end) and writes what comes out.
void TMp4ClipWriter::SendToEncoder(const AVFrame* frame) {
  int result = avcodec_send_frame(codec_.get(), frame);
  if (result < 0) EncoderFailed(result);
  for (;;) {
    result = avcodec_receive_packet(codec_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) EncoderFailed(result);
    if (packet_->flags & AV_PKT_FLAG_KEY) lastKeyFrame_ = std::max(lastKeyFrame_, packet_->pts);
    const auto entry = durations_.find(packet_->pts);
    if (entry != durations_.end() && entry->second == 0) {
      // Only the newest frame's duration is open, so one packet at most
      // waits here.
      av_packet_unref(held_.get());
      av_packet_move_ref(held_.get(), packet_.get());
      continue;
    }
    Write(packet_.get());
  }
}

void TMp4ClipWriter::WriteHeld() {
  if (held_->data == nullptr) return;
  Write(held_.get());
}

void TMp4ClipWriter::Write(AVPacket* packet) {
  // Every packet carries how long its picture shows: the muxer ends the
  // clip, and so its duration, where the latest picture stops showing.
  const auto entry = durations_.find(packet->pts);
  if (entry != durations_.end()) {
    packet->duration = entry->second;
    durations_.erase(entry);
  }
  av_packet_rescale_ts(packet, kTimeBase, stream_->time_base);
  packet->stream_index = stream_->index;
  // Takes the packet's data and leaves it blank.
  const int result = av_interleaved_write_frame(format_.get(), packet);
  av_packet_unref(packet);
  if (result < 0) FileFailed(result);
}

}  // namespace

std::unique_ptr<IClipWriter> MakeMp4ClipWriter(const std::string& path, int width, int height, int frameRate) {
  return std::make_unique<TMp4ClipWriter>(path, width, height, frameRate);
}

}  // namespace velamira
