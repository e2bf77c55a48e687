/*
 * Receives a shared screen from PipeWire and holds the newest picture, or a wanted part of it, for
 * other threads to copy. The constructor connects to the node and starts PipeWire's thread; there
 * the format is settled first, and then each batch of waiting buffers is reduced to one picture,
 * converted outside the lock and swapped in under it. Readers see only what the lock guards: the
 * pixels, the size, a serial that tells a new picture from the last, and the first failure.
 * Trouble that PipeWire reports once its thread runs is not thrown but kept for Status.
 */
#include "platform/qt/wayland/PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace velamira {

namespace {

constexpr char kStopped[] = "el escritorio dejó de compartir la pantalla";
constexpr char kPipeWireGone[] = "PipeWire, que trae las imágenes de la pantalla, dejó de funcionar";

// The variants with alpha share a case with those without, because the fourth byte is not used as
// a colour. A format added here must also be offered in the constructor.
std::optional<TStreamPixels> PixelsOf(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return TStreamPixels::BGRx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return TStreamPixels::RGBx;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return TStreamPixels::xRGB;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return TStreamPixels::xBGR;
    default:
      return std::nullopt;
  }
}

// Rectangles that do not meet give an inverted result, not a tidy empty one: {0,0,10,10} and
// {20,0,30,10} give {20,0,10,10}, whose width is -10. Loops over the result must therefore check
// left against right as well as top against bottom.
TRect Intersection(const TRect& a, const TRect& b) {
  return TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

TRect Moved(const TRect& r, int dx, int dy) { return TRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

}  // namespace

// Writes blue, green, red and a fourth byte per pixel. An xRGB pixel with bytes 0, 10, 20, 30
// comes out as 30, 20, 10, 0. Both rows need 4 * width bytes and must not overlap.
void ConvertRow(TStreamPixels pixels, const std::uint8_t* in, std::uint8_t* out, int width) {
  switch (pixels) {
    case TStreamPixels::BGRx:
      // Already in the output order, so the row is copied whole, fourth byte included; the other
      // orders write 0 there.
      std::memcpy(out, in, 4 * static_cast<std::size_t>(width));
      return;
    case TStreamPixels::RGBx:
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 0;
      }
      return;
    case TStreamPixels::xRGB:
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = 0;
      }
      return;
    case TStreamPixels::xBGR:
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[1], out[1] = in[2], out[2] = in[3], out[3] = 0;
      }
      return;
  }
}

struct TPipeWireStream::TImpl {
  std::uint32_t node = 0;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  // PipeWire links these hooks into its own lists and calls back with the address of this object,
  // so a TImpl must stay where it was made.
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook streamListener{};

  // Of PipeWire's thread alone.
  spa_video_info_raw format{};
  TStreamPixels pixels = TStreamPixels::BGRx;
  bool haveFormat = false;
  // Where a picture is converted without holding the lock; it trades places with `latest` when
  // done.
  std::vector<std::uint8_t> back;

  mutable std::mutex lock;
  // Under `lock`.
  std::optional<TRect> keep;
  // The part of the picture that `latest` holds, in the picture's pixels.
  TRect kept;
  // Rows follow one another without padding, 4 * kept.Width() bytes each.
  std::vector<std::uint8_t> latest;
  // The size of the whole visible picture, even when only a part of it is kept.
  int width = 0;
  int height = 0;
  // 0 until the first picture is stored, then one more for each stored picture.
  std::uint64_t serial = 0;
  std::string failure;

  ~TImpl() {
    // Once stopped, PipeWire calls us no more, and what follows runs alone.
    if (loop) pw_thread_loop_stop(loop);
    // Children go before what they were made from: the stream and the registry need the core, the
    // core its context, and the context the loop. Each may be null when the constructor gave up
    // halfway.
    if (stream) pw_stream_destroy(stream);
    if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  // The first reason stays. One breakdown can set off several callbacks, and a later, more general
  // message must not hide the one that explains it.
  void Fail(const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock);
    if (failure.empty()) failure = reason;
  }

  void OnFormat(const spa_pod* param);
  void OnProcess();
  // Keeps the picture in `buffer`; false when it holds none.
  bool Take(spa_buffer* buffer);
};

void TPipeWireStream::TImpl::OnFormat(const spa_pod* param) {
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  // Anything but raw video is passed over without a failure, and the format known so far stays in
  // force.
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(param, &raw) < 0) return;
  const std::optional<TStreamPixels> known = PixelsOf(raw.format);
  if (!known || raw.size.width == 0 || raw.size.height == 0) {
    Fail("el escritorio envía las imágenes de la pantalla en un formato que Velamira no lee");
    return;
  }
  format = raw;
  pixels = *known;
  haveFormat = true;

  // Buffers in memory we can read, and the crop and damage notes where the
  // desktop gives them: the crop tells the visible part, the damage lets an
  // unchanged hole skip its conversion.
  std::uint8_t space[1024];
  // The built parameters lie inside `space` and `params` only points at them, so the array has to
  // live until pw_stream_update_params has returned.
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
  const spa_pod* params[3];
  // Data types are offered as bits, one for each kind of memory. DMA-BUF is left out because Take
  // reads pixels through a plain pointer.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  // Room for 16 damage rectangles is preferred, but a desktop that gives room for just one is
  // accepted.
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region), sizeof(spa_meta_region) * 16)));
  pw_stream_update_params(stream, params, 3);
}

// Runs on PipeWire's thread. A false result leaves the stored picture and its serial untouched;
// true can also mean that the stored picture still stands. The buffer remains the caller's to give
// back.
bool TPipeWireStream::TImpl::Take(spa_buffer* buffer) {
  if (!haveFormat || buffer->n_datas < 1) return false;
  // The accepted formats are packed, so the first data block holds all the pixels.
  const spa_data& data = buffer->datas[0];
  // Tested before the data pointer, which may be null for this kind of memory: the buffer would
  // then pass for an empty one and the user would never learn the reason.
  if (data.type == SPA_DATA_DmaBuf) {
    Fail("el escritorio solo envía las imágenes de la pantalla en memoria de vídeo (DMA-BUF), que Velamira no lee");
    return false;
  }
  // A buffer without a picture (a pointer move alone, or a damaged frame).
  if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    return false;
  }
  const int fullWidth = static_cast<int>(format.size.width), fullHeight = static_cast<int>(format.size.height);
  TRect content{0, 0, fullWidth, fullHeight};
  if (auto* crop = static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      crop && crop->region.size.width > 0 && crop->region.size.height > 0) {
    const TRect cropped{crop->region.position.x, crop->region.position.y,
                        crop->region.position.x + static_cast<int>(crop->region.size.width),
                        crop->region.position.y + static_cast<int>(crop->region.size.height)};
    // A crop that sticks out is cut to the buffer: in one 1920 wide, a crop at x = 1900 and 100
    // wide keeps 20 columns.
    content = Intersection(cropped, content);
    if (content.Empty()) return false;
  }
  // Without a usable stride the rows are taken to be tightly packed, 4 bytes per pixel.
  const std::size_t stride =
      data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : 4 * static_cast<std::size_t>(fullWidth);
  const std::size_t offset = data.chunk->offset;
  // Rows that would reach past the buffer: read nothing rather than memory
  // that is not the picture.
  const std::size_t end = offset + stride * static_cast<std::size_t>(content.bottom - 1) +
                          4 * static_cast<std::size_t>(content.right);
  // A tight 1920x1080 picture at offset 0 has a stride of 7680 and ends at 7680 * 1079 + 7680 =
  // 8294400, which just fits a buffer of that size. The last row counts only up to the crop's
  // right edge, so padding after it may be absent.
  if (end > data.maxsize || 4 * static_cast<std::size_t>(fullWidth) > stride) return false;
  const auto* base = static_cast<const std::uint8_t*>(data.data) + offset;

  std::optional<TRect> wanted;
  TRect previous;
  bool sameSize = false;
  {
    // Copied out so that the conversion runs without the lock. If Keep is called meanwhile, this
    // picture still follows the old request and the next one the new.
    std::lock_guard<std::mutex> hold(lock);
    wanted = keep;
    previous = kept;
    sameSize = serial > 0 && width == content.Width() && height == content.Height();
  }
  // Counted from the corner of the visible picture, not of the buffer, and free to reach beyond
  // the picture.
  const TRect part = wanted ? *wanted : TRect{0, 0, content.Width(), content.Height()};
  if (part.Empty()) return false;
  // The damage is in the buffer's pixels; none of it on the kept part means
  // the part is as it was.
  if (sameSize && part == previous) {
    if (auto* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
      bool any = false, touches = false;
      const TRect onBuffer = Moved(part, content.left, content.top);
      spa_meta_region* region;
      spa_meta_for_each(region, damage) {
        if (!spa_meta_region_is_valid(region)) break;
        any = true;
        const TRect r{region->region.position.x, region->region.position.y,
                      region->region.position.x + static_cast<int>(region->region.size.width),
                      region->region.position.y + static_cast<int>(region->region.size.height)};
        if (Intersects(r, onBuffer)) {
          touches = true;
          break;
        }
      }
      if (any && !touches) return true;
    }
  }

  const std::size_t rowBytes = 4 * static_cast<std::size_t>(part.Width());
  // Zeroed first, so whatever part of the request lies outside the picture comes out black.
  back.assign(rowBytes * static_cast<std::size_t>(part.Height()), 0);
  const TRect inside = Intersection(part, TRect{0, 0, content.Width(), content.Height()});
  for (int y = inside.top; y < inside.bottom && inside.left < inside.right; ++y) {
    // With the crop at x = 100 and a part from x = -10 to 40, `inside` starts at 0: reading starts
    // 400 bytes into the buffer's row and writing 40 bytes into the output row, after ten black
    // pixels.
    const std::uint8_t* in = base + stride * static_cast<std::size_t>(content.top + y) +
                             4 * static_cast<std::size_t>(content.left + inside.left);
    std::uint8_t* out = back.data() + rowBytes * static_cast<std::size_t>(y - part.top) +
                        4 * static_cast<std::size_t>(inside.left - part.left);
    ConvertRow(pixels, in, out, inside.Width());
  }

  std::lock_guard<std::mutex> hold(lock);
  // The same pixels again count as no new picture.
  if (sameSize && part == kept && back == latest) return true;
  // Swapping takes no time under the lock and leaves the old memory in `back` for the next
  // picture. Pixels, part, size and serial change under one hold, so a reader cannot pair new
  // pixels with an old size.
  latest.swap(back);
  kept = part;
  width = content.Width();
  height = content.Height();
  ++serial;
  return true;
}

void TPipeWireStream::TImpl::OnProcess() {
  // Only the newest picture matters; an older one waiting goes back at once.
  pw_buffer* newest = nullptr;
  // Every buffer taken out has to be queued again, or the desktop runs out of buffers to fill.
  // With picture A, an empty B and picture C waiting, B goes back at once, A when C turns up, and
  // C after it has been read.
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
    const spa_data* data = next->buffer->n_datas > 0 ? &next->buffer->datas[0] : nullptr;
    const bool picture = data && data->chunk && data->chunk->size > 0;
    if (!picture) {
      pw_stream_queue_buffer(stream, next);
      continue;
    }
    if (newest) pw_stream_queue_buffer(stream, newest);
    newest = next;
  }
  if (!newest) return;
  Take(newest->buffer);
  // Only after Take, which reads the buffer's own memory: once queued, it may be filled again.
  pw_stream_queue_buffer(stream, newest);
}

namespace {

void OnCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* /*message*/) {
  auto* impl = static_cast<TPipeWireStream::TImpl*>(data);
  // Errors about other objects are ignored here. EPIPE means that the connection itself broke,
  // hence the separate message.
  if (id == PW_ID_CORE) impl->Fail(res == -EPIPE ? kPipeWireGone : kStopped);
}

void OnGlobalRemove(void* data, std::uint32_t id) {
  auto* impl = static_cast<TPipeWireStream::TImpl*>(data);
  // The registry announces the removal of every object, so only the node being watched counts.
  if (id == impl->node) impl->Fail(kStopped);
}

void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* /*error*/) {
  auto* impl = static_cast<TPipeWireStream::TImpl*>(data);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) impl->Fail(kStopped);
}

// Other parameters arrive here too, and a null one when a format is cleared; neither reaches
// OnFormat.
void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  if (param && id == SPA_PARAM_Format) static_cast<TPipeWireStream::TImpl*>(data)->OnFormat(param);
}

void OnProcess(void* data) { static_cast<TPipeWireStream::TImpl*>(data)->OnProcess(); }

pw_core_events CoreEvents() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = OnCoreError;
  return events;
}

pw_registry_events RegistryEvents() {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global_remove = OnGlobalRemove;
  return events;
}

pw_stream_events StreamEvents() {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = OnStateChanged;
  events.param_changed = OnParamChanged;
  events.process = OnProcess;
  return events;
}

// PipeWire keeps pointers to these tables instead of copying them, so they must outlive every
// listener. Entries left null are skipped.
const pw_core_events kCoreEvents = CoreEvents();
const pw_registry_events kRegistryEvents = RegistryEvents();
const pw_stream_events kStreamEvents = StreamEvents();

}  // namespace

// Takes over `fd`, whether or not it succeeds. When a step throws, `impl_` is already complete, so
// its destructor releases what was made up to then.
TPipeWireStream::TPipeWireStream(int fd, std::uint32_t node) : impl_(std::make_unique<TImpl>()) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  TImpl& impl = *impl_;
  impl.node = node;
  impl.loop = pw_thread_loop_new("velamira-cast", nullptr);
  if (impl.loop) impl.context = pw_context_new(pw_thread_loop_get_loop(impl.loop), nullptr, 0);
  if (!impl.context) {
    ::close(fd);
    throw ERecordingFailed("no se pudo poner en marcha PipeWire, que trae las imágenes de la pantalla");
  }
  // The connection is PipeWire's from here on, also when it fails.
  impl.core = pw_context_connect_fd(impl.context, fd, nullptr, 0);
  if (!impl.core) {
    throw ERecordingFailed("no se pudo conectar con PipeWire, que trae las imágenes de la pantalla (¿está en marcha?)");
  }
  pw_core_add_listener(impl.core, &impl.coreListener, &kCoreEvents, &impl);
  impl.registry = pw_core_get_registry(impl.core, PW_VERSION_REGISTRY, 0);
  // A missing registry is tolerated: the stream still works, and only the notice of the node's
  // removal is lost.
  if (impl.registry) pw_registry_add_listener(impl.registry, &impl.registryListener, &kRegistryEvents, &impl);

  impl.stream = pw_stream_new(impl.core, "Velamira",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!impl.stream) throw ERecordingFailed("PipeWire no abrió la transmisión de la pantalla");
  pw_stream_add_listener(impl.stream, &impl.streamListener, &kStreamEvents, &impl);

  // 32-bit RGB in memory, of any size and rate: no modifier is offered, so
  // a desktop that can send plain memory does.
  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
  spa_rectangle defaultSize{1280, 800}, minSize{1, 1}, maxSize{16384, 16384};
  // The range starts at 0/1 because a desktop may announce a variable rate that way.
  spa_fraction defaultRate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
  const spa_pod* params[1];
  // The 9 counts the default, BGRx, and then the eight choices, BGRx among them. These are the
  // eight formats that PixelsOf knows.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
                             SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
  // MAP_BUFFERS has PipeWire map shared memory for us; Take relies on finding a readable pointer
  // in each buffer.
  const int connected =
      pw_stream_connect(impl.stream, PW_DIRECTION_INPUT, node,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (connected < 0) throw ERecordingFailed("PipeWire no conectó con la pantalla que comparte el escritorio");
  // Started last: until then no callback can come from another thread, so the setup above needs no
  // pw_thread_loop_lock.
  if (pw_thread_loop_start(impl.loop) < 0) {
    throw ERecordingFailed("no se pudo poner en marcha PipeWire, que trae las imágenes de la pantalla");
  }
}

// Stops PipeWire's thread, then lets go of its objects (in the TImpl).
TPipeWireStream::~TPipeWireStream() = default;

// Read under one hold of the lock, so the size belongs to the serial returned with it.
TPipeWireStream::TStatus TPipeWireStream::Status() const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return TStatus{impl_->width, impl_->height, impl_->serial, impl_->failure};
}

// Takes effect with the next picture processed; until then `latest` holds the former part. No
// value means the whole picture, and an empty rectangle stores no further pictures.
void TPipeWireStream::Keep(const std::optional<TRect>& part) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->keep = part;
}

void TPipeWireStream::Fail(const std::string& reason) { impl_->Fail(reason); }

// Returns the serial of the picture copied, or 0 when there is none yet; `out` then has the size
// asked for but receives no pixels. A failure does not stop the last picture from being copied.
std::uint64_t TPipeWireStream::CopyLatest(const TRect& rect, TFrame& out) const {
  if (out.width != rect.Width() || out.height != rect.Height()) out.Resize(rect.Width(), rect.Height());
  std::lock_guard<std::mutex> hold(impl_->lock);
  const TImpl& impl = *impl_;
  if (impl.serial == 0) return 0;
  const TRect inside = Intersection(rect, impl.kept);
  // Cleared only when the kept part does not cover the whole request, since otherwise every pixel
  // is overwritten below.
  if (!(inside.left <= rect.left && inside.top <= rect.top && inside.right >= rect.right &&
        inside.bottom >= rect.bottom)) {
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
  }
  const std::size_t keptRow = 4 * static_cast<std::size_t>(impl.kept.Width());
  for (int y = inside.top; y < inside.bottom && inside.left < inside.right; ++y) {
    // With {100,50,300,250} kept and {50,50,150,100} asked for, each row is written from byte 200
    // on and read from the start of the kept row; the 50 columns before it stay black.
    std::memcpy(out.Row(y - rect.top) + 4 * static_cast<std::size_t>(inside.left - rect.left),
                impl.latest.data() + keptRow * static_cast<std::size_t>(y - impl.kept.top) +
                    4 * static_cast<std::size_t>(inside.left - impl.kept.left),
                4 * static_cast<std::size_t>(inside.Width()));
  }
  return impl.serial;
}

}  // namespace velamira
