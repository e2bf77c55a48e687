// bench-capture-reference X Y W H OUT.jpg [--repeat R]
// The least work one frame capture can be: an MIT-SHM copy of a rectangle of
// the root window into a segment made once beforehand, libjpeg compressing
// straight from that segment with the writer's settings into memory, and one
// open/write/close of the bytes. Prints the median of the copy alone and of
// the whole, so that both our grabber and our hot-key path have a floor to be
// compared with.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "BenchUtil.h"
#include "JpegReference.h"

namespace {

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
TReply<T> Own(T* reply) {
  return TReply<T>(reply, &std::free);
}

int ParseInt(const char* text, const char* what, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
    throw std::runtime_error(std::string(what) + " wants a whole number from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", not '" + text + "'");
  }
  return static_cast<int>(v);
}

class TConnection {
 public:
  TConnection() : connection_(xcb_connect(nullptr, &screenNumber_)) {
    if (xcb_connection_has_error(connection_)) {
      xcb_disconnect(connection_);
      throw std::runtime_error("cannot connect to the X server (is DISPLAY set?)");
    }
  }
  ~TConnection() { xcb_disconnect(connection_); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }

  xcb_screen_t* Screen() const {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber_ && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) throw std::runtime_error("the X server has no screen " + std::to_string(screenNumber_));
    return it.data;
  }

 private:
  int screenNumber_ = 0;
  xcb_connection_t* connection_;
};

// The reference compresses the server's bytes as they are, so it only runs
// where those bytes already are blue, green, red, pad: what libjpeg's
// JCS_EXT_BGRX reads, and what every usual 24-bit-depth X server gives.
void RequireBgrxRoot(xcb_connection_t* connection, const xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  int bitsPerPixel = 0;
  int scanlinePad = 0;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      bitsPerPixel = it.data->bits_per_pixel;
      scanlinePad = it.data->scanline_pad;
    }
  }
  const xcb_visualtype_t* visual = nullptr;
  for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0 && !visual;
       xcb_depth_next(&depth)) {
    for (xcb_visualtype_iterator_t it = xcb_depth_visuals_iterator(depth.data); it.rem > 0; xcb_visualtype_next(&it)) {
      if (it.data->visual_id == screen->root_visual) {
        visual = it.data;
        break;
      }
    }
  }
  if (bitsPerPixel != 32 || scanlinePad != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || !visual ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
    throw std::runtime_error("the root window is not 32 bits per pixel in blue, green, red, pad order");
  }
}

// One shared segment, attached by the server and by us, made before any
// timing as a long-running capture program would.
class TSegment {
 public:
  TSegment(xcb_connection_t* connection, std::size_t size) : connection_(connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present) throw std::runtime_error("the X server has no MIT-SHM");
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) throw std::runtime_error(std::string("shmget: ") + std::strerror(errno));
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      const int err = errno;
      ::shmctl(id, IPC_RMID, nullptr);
      throw std::runtime_error(std::string("shmat: ") + std::strerror(err));
    }
    segment_ = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment_, id, 0));
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      ::shmdt(address);
      throw std::runtime_error("the X server cannot attach a shared segment (a remote display?)");
    }
    address_ = static_cast<std::uint8_t*>(address);
  }
  ~TSegment() {
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    ::shmdt(address_);
  }
  TSegment(const TSegment&) = delete;
  TSegment& operator=(const TSegment&) = delete;

  xcb_shm_seg_t id() const { return segment_; }
  std::uint8_t* data() const { return address_; }

 private:
  xcb_connection_t* connection_;
  xcb_shm_seg_t segment_ = 0;
  std::uint8_t* address_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s X Y W H OUT.jpg|- [--repeat R]\n", argv[0]);
    return 2;
  }
  velamira::bench::Options options;
  if (!options.Parse(argc, argv, 6, {"repeat"})) return 2;
  const int repeat = options.Int("repeat", 1, 1, 100000);

  try {
    const int x = ParseInt(argv[1], "X", 0, 32767);
    const int y = ParseInt(argv[2], "Y", 0, 32767);
    const int width = ParseInt(argv[3], "W", 1, 32767);
    const int height = ParseInt(argv[4], "H", 1, 32767);
    const char* out = argv[5];
    // "-": copies back to back, as the grabber's benchmark makes them, with
    // no compression between them to cool the caches.
    const bool copyOnly = std::string(out) == "-";

    TConnection connection;
    xcb_connection_t* c = connection.get();
    const xcb_screen_t* screen = connection.Screen();
    RequireBgrxRoot(c, screen);
    if (x + width > screen->width_in_pixels || y + height > screen->height_in_pixels) {
      throw std::runtime_error("the rectangle does not lie within the " + std::to_string(screen->width_in_pixels) +
                               "x" + std::to_string(screen->height_in_pixels) + " screen");
    }

    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    TSegment segment(c, bytes);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) rows[static_cast<std::size_t>(row)] = segment.data() + stride * row;

    std::vector<double> copyTimes;
    std::vector<double> totalTimes;
    for (int run = 0; run < repeat; ++run) {
      const velamira::bench::Stopwatch watch;
      xcb_generic_error_t* error = nullptr;
      auto reply = Own(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, segment.id(), 0),
          &error));
      if (!reply) {
        const int code = error ? error->error_code : -1;
        std::free(error);
        throw std::runtime_error("ShmGetImage failed with X error " + std::to_string(code));
      }
      if (reply->size != bytes) throw std::runtime_error("ShmGetImage returned " + std::to_string(reply->size) + " bytes");
      copyTimes.push_back(watch.ElapsedMs());
      if (copyOnly) continue;
      velamira::bench::CompressBgrxAndWrite(rows, width, height, 90, out);
      totalTimes.push_back(watch.ElapsedMs());
    }
    std::printf("copy_ms_median=%.3f\n", velamira::bench::Median(copyTimes));
    if (!copyOnly) std::printf("total_ms_median=%.3f\n", velamira::bench::Median(totalTimes));
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-capture-reference: %s\n", e.what());
    return 1;
  }
  return 0;
}
