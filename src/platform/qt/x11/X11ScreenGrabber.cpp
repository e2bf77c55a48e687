#include "platform/qt/x11/X11ScreenGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/qt/x11/WindowTitle.h"

namespace velamira {

namespace {

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
TReply<T> Own(T* reply) {
  return TReply<T>(reply, &std::free);
}

// One colour channel of the root visual: where its bits are in a pixel and
// how they become 8 bits. Narrower channels (5 or 6 bits of a 16-bit visual)
// repeat their bits downwards, as X Render and Qt widen them when they draw
// such pixels on a 32-bit surface, so full intensity stays 255 and a copy
// shows the colours the screen shows; wider ones keep their top 8 bits.
struct TChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::vector<std::uint8_t> widen;

  explicit TChannel(std::uint32_t channelMask = 0) : mask(channelMask) {
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u) != 0) ++bits;
    if (bits < 8) {
      widen.resize(std::size_t{1} << bits);
      for (std::uint32_t v = 0; v < widen.size(); ++v) {
        std::uint32_t wide = 0;
        for (int at = 8 - bits; at > -bits; at -= bits) wide |= at >= 0 ? v << at : v >> -at;
        widen[v] = static_cast<std::uint8_t>(wide);
      }
    }
  }

  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits < 8) return widen[v];
    return static_cast<std::uint8_t>(v >> (bits - 8));
  }
};

struct TServerFormat {
  int bitsPerPixel = 0;
  int scanlinePad = 0;
  bool msbFirst = false;
  TChannel red;
  TChannel green;
  TChannel blue;
  std::uint32_t planeMask = 0;
  // Bytes blue, green, red, pad in memory: rows are copied as they are.
  bool deviceLayout = false;

  std::size_t RowBytes(int width) const {
    const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel);
    const std::size_t pad = static_cast<std::size_t>(scanlinePad);
    return (bits + pad - 1) / pad * pad / 8;
  }
};

TServerFormat FormatOf(xcb_connection_t* connection, xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  TServerFormat format;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      format.bitsPerPixel = it.data->bits_per_pixel;
      format.scanlinePad = it.data->scanline_pad;
    }
  }
  const xcb_visualtype_t* visual = nullptr;
  for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0 && visual == nullptr;
       xcb_depth_next(&depth)) {
    for (xcb_visualtype_iterator_t it = xcb_depth_visuals_iterator(depth.data); it.rem > 0; xcb_visualtype_next(&it)) {
      if (it.data->visual_id == screen->root_visual) {
        visual = it.data;
        break;
      }
    }
  }
  if (visual == nullptr) throw std::runtime_error("The X server does not describe its root visual");
  if (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
    throw std::runtime_error("Screen copies need a TrueColor display; this one has a colour-mapped visual");
  }
  if (format.bitsPerPixel != 8 && format.bitsPerPixel != 16 && format.bitsPerPixel != 24 &&
      format.bitsPerPixel != 32) {
    throw std::runtime_error("Screen copies do not support " + std::to_string(format.bitsPerPixel) +
                             " bits per pixel");
  }
  for (const std::uint32_t mask : {visual->red_mask, visual->green_mask, visual->blue_mask}) {
    // X requires each mask to be one run of bits; the conversion relies on it.
    const std::uint32_t low = mask & (~mask + 1);
    if (mask == 0 || ((mask + low) & mask) != 0) throw std::runtime_error("The root visual has an invalid colour mask");
  }
  format.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  format.red = TChannel(visual->red_mask);
  format.green = TChannel(visual->green_mask);
  format.blue = TChannel(visual->blue_mask);
  // All planes: asking for the colour planes only would make the server
  // clear the pad bits for us, but through a masked copy several times
  // slower than its plain one. The pad bits are dropped while converting.
  format.planeMask = ~0u;
  format.deviceLayout = format.bitsPerPixel == 32 && !format.msbFirst && visual->red_mask == 0xFF0000 &&
                        visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
  return format;
}

// Pixels already laid out as blue, green, red, pad: a copy that clears the
// pad byte, which holds whatever was drawn there (such as the alpha of a
// 32-bit window painted without a compositor). Four pixels at a time in a
// vector register, so that it runs at the speed of memcpy even where the
// compiler would not vectorise a plain loop.
using TPixels4 = std::uint32_t __attribute__((vector_size(16)));

void CopyClearingPad(const std::uint8_t* src, std::uint8_t* dst, int width) {
  static const std::uint32_t keep = [] {
    const std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0x00};
    std::uint32_t mask = 0;
    std::memcpy(&mask, bytes, 4);
    return mask;
  }();
  const TPixels4 keep4 = {keep, keep, keep, keep};
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    TPixels4 pixels;
    std::memcpy(&pixels, src + 4 * x, sizeof pixels);
    pixels &= keep4;
    std::memcpy(dst + 4 * x, &pixels, sizeof pixels);
  }
  for (; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, src + 4 * x, 4);
    pixel &= keep;
    std::memcpy(dst + 4 * x, &pixel, 4);
  }
}

template <int Bytes, bool MsbFirst>
void ConvertRow(const std::uint8_t* src, std::uint8_t* dst, int width, const TServerFormat& format) {
  for (int x = 0; x < width; ++x, src += Bytes, dst += 4) {
    std::uint32_t pixel = 0;
    for (int k = 0; k < Bytes; ++k) {
      if (MsbFirst) {
        pixel = (pixel << 8) | src[k];
      } else {
        pixel |= static_cast<std::uint32_t>(src[k]) << (8 * k);
      }
    }
    dst[0] = format.blue(pixel);
    dst[1] = format.green(pixel);
    dst[2] = format.red(pixel);
    dst[3] = 0;
  }
}

template <bool MsbFirst>
void ConvertRowOrdered(const std::uint8_t* src, std::uint8_t* dst, int width, const TServerFormat& format) {
  switch (format.bitsPerPixel) {
    case 8: ConvertRow<1, MsbFirst>(src, dst, width, format); break;
    case 16: ConvertRow<2, MsbFirst>(src, dst, width, format); break;
    case 24: ConvertRow<3, MsbFirst>(src, dst, width, format); break;
    default: ConvertRow<4, MsbFirst>(src, dst, width, format); break;
  }
}

}  // namespace

// Shared segments that copies are made straight into, so that a copy is the
// server's write and nothing more. A raster keeps its segment while it lives;
// released, the segment waits here for the next copy of the same size or
// smaller, its pages already in memory.
class TRasterSegments : public std::enable_shared_from_this<TRasterSegments> {
 public:
  struct Segment {
    xcb_shm_seg_t id = 0;
    std::uint8_t* address = nullptr;
    std::size_t size = 0;
  };

  explicit TRasterSegments(xcb_connection_t* connection) : connection_(connection) {}
  ~TRasterSegments() {
    for (const Segment& segment : free_) Destroy(segment);
  }

  // A segment of at least `size` bytes that the server has attached; none
  // when one cannot be had now.
  std::optional<Segment> Take(std::size_t size) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->size >= size) {
        const Segment segment = *it;
        free_.erase(it);
        return segment;
      }
    }
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return std::nullopt;
    }
    Segment segment{xcb_generate_id(connection_), static_cast<std::uint8_t*>(address), size};
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment.id, id, 0));
    ::shmctl(id, IPC_RMID, nullptr);  // freed once both sides have detached
    if (error != nullptr) {
      std::free(error);
      ::shmdt(address);
      return std::nullopt;
    }
    return segment;
  }

  // The raster's pixels: the segment goes back to the pool when the raster
  // is released, or away when the grabber has gone.
  TPixelMemory Wrap(const Segment& segment) {
    std::weak_ptr<TRasterSegments> pool = shared_from_this();
    return TPixelMemory::Adopt(segment.address, segment.size, [pool, segment] {
      if (auto owner = pool.lock()) {
        owner->Give(segment);
      } else {
        ::shmdt(segment.address);  // the server lets go when the connection closes
      }
    });
  }

  void Give(const Segment& segment) {
    // One spare is enough for a capture at a time; more would hold memory for nothing.
    for (const Segment& spare : free_) Destroy(spare);
    free_.clear();
    free_.push_back(segment);
  }

 private:
  void Destroy(const Segment& segment) {
    xcb_shm_detach(connection_, segment.id);
    xcb_flush(connection_);
    ::shmdt(segment.address);
  }

  xcb_connection_t* connection_;
  std::vector<Segment> free_;
};

struct TX11ScreenGrabber::Impl {
  xcb_connection_t* connection;
  xcb_window_t root;
  // What CopyRect reads: the root, or a window's own contents.
  xcb_window_t source;
  TServerFormat format;
  xcb_atom_t netActiveWindow;
  xcb_atom_t netWmName;
  xcb_atom_t utf8String;

  // The shared segment, attached on both sides while it exists.
  bool shmUsable = false;
  bool usedShm = false;
  xcb_shm_seg_t shmSegment = 0;
  std::uint8_t* shmAddress = nullptr;
  std::size_t shmCapacity = 0;

  // Asked each copy (RootRect): the root grows and shrinks as monitors come
  // and go.
  std::shared_ptr<TRasterSegments> segments;

  Impl(TX11Display display, bool allowShm, xcb_window_t sourceWindow)
      : connection(display.connection), segments(std::make_shared<TRasterSegments>(display.connection)) {
    xcb_screen_t* screen = ScreenOf(display);
    root = screen->root;
    source = sourceWindow != XCB_WINDOW_NONE ? sourceWindow : root;
    format = FormatOf(connection, screen);
    netActiveWindow = InternAtom(connection, "_NET_ACTIVE_WINDOW");
    netWmName = InternAtom(connection, "_NET_WM_NAME");
    utf8String = InternAtom(connection, "UTF8_STRING");
    if (allowShm) {
      const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
      if (extension != nullptr && extension->present) {
        auto version = Own(xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        shmUsable = version != nullptr;
      }
    }
  }

  ~Impl() { ReleaseSegment(); }

  void ReleaseSegment() {
    if (shmAddress == nullptr) return;
    xcb_shm_detach(connection, shmSegment);
    xcb_flush(connection);
    ::shmdt(shmAddress);
    shmAddress = nullptr;
    shmCapacity = 0;
  }

  // A segment of at least `size` bytes that the server has attached. False
  // when none can be had now; a server that refuses to attach one (a display
  // on another machine) is not asked again.
  bool EnsureSegment(std::size_t size) {
    if (shmAddress != nullptr && shmCapacity >= size) return true;
    ReleaseSegment();
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, 0));
    // Marked for removal now that both sides hold it: the system frees it
    // when the last one detaches, even if this process dies.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
      std::free(error);
      ::shmdt(address);
      shmUsable = false;
      return false;
    }
    shmSegment = segment;
    shmAddress = static_cast<std::uint8_t*>(address);
    shmCapacity = size;
    return true;
  }

  void ConvertRows(const std::uint8_t* data, std::size_t stride, int width, int height, TBitmap& out, int dx,
                   int dy) const {
    for (int row = 0; row < height; ++row) {
      const std::uint8_t* src = data + stride * static_cast<std::size_t>(row);
      std::uint8_t* dst = out.ScanLine(dy + row) + static_cast<std::size_t>(dx) * 4;
      if (format.deviceLayout) {
        CopyClearingPad(src, dst, width);
      } else if (format.msbFirst) {
        ConvertRowOrdered<true>(src, dst, width, format);
      } else {
        ConvertRowOrdered<false>(src, dst, width, format);
      }
    }
  }

  bool ReadShm(int x, int y, int width, int height, TBitmap& out, int dx, int dy) {
    const std::size_t stride = format.RowBytes(width);
    if (!EnsureSegment(stride * static_cast<std::size_t>(height))) return false;
    xcb_generic_error_t* error = nullptr;
    auto reply = Own(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, source, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), format.planeMask,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment, 0),
        &error));
    if (!reply) {
      // The segment is sound; the copy was refused (a rectangle off the
      // source, a source that went away), which GetImage will say again.
      std::free(error);
      return false;
    }
    if (reply->size < stride * static_cast<std::size_t>(height)) return false;
    ConvertRows(shmAddress, stride, width, height, out, dx, dy);
    return true;
  }

  // Raises EScreenCopyFailed when the server refuses the copy or sends
  // less than the rectangle.
  void ReadGetImage(int x, int y, int width, int height, TBitmap& out, int dx, int dy) {
    const std::size_t stride = format.RowBytes(width);
    xcb_generic_error_t* error = nullptr;
    auto reply = Own(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, source, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), format.planeMask),
        &error));
    if (!reply) {
      const int code = error != nullptr ? error->error_code : 0;
      std::free(error);
      throw EScreenCopyFailed(code != 0 ? "The X server refused to copy the screen (error " + std::to_string(code) + ")"
                                        : "The X server did not answer the screen copy");
    }
    std::free(error);
    const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    if (length < stride * static_cast<std::size_t>(height)) {
      throw EScreenCopyFailed("The X server sent " + std::to_string(length) + " of the " +
                              std::to_string(stride * static_cast<std::size_t>(height)) + " bytes of a screen copy");
    }
    ConvertRows(xcb_get_image_data(reply.get()), stride, width, height, out, dx, dy);
  }

  TRect SourceRect() {
    auto geometry = Own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, source), nullptr));
    if (!geometry) throw EScreenCopyFailed("The X server cannot tell the size of the screen");
    return TRect{0, 0, geometry->width, geometry->height};
  }

  // A copy that lands straight in the raster: only for the display's own
  // layout and a rectangle wholly on the screen. The unused fourth byte keeps
  // whatever the server holds there; the BMP writer clears it.
  std::optional<TBitmap> CopyInPlace(const TRect& rect) {
    const std::size_t stride = format.RowBytes(rect.Width());
    if (stride != static_cast<std::size_t>(rect.Width()) * 4) return std::nullopt;
    const std::size_t size = stride * static_cast<std::size_t>(rect.Height());
    std::optional<TRasterSegments::Segment> segment = segments->Take(size);
    if (!segment) return std::nullopt;
    TPixelMemory pixels = segments->Wrap(*segment);
    xcb_generic_error_t* error = nullptr;
    auto reply = Own(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, source, static_cast<std::int16_t>(rect.left),
                          static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(rect.Width()),
                          static_cast<std::uint16_t>(rect.Height()), format.planeMask, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment->id, 0),
        &error));
    if (!reply) {
      std::free(error);
      return std::nullopt;
    }
    if (reply->size < size) return std::nullopt;
    return TBitmap::FromTopDownPixels(rect.Width(), rect.Height(), TPixelFormat::pfDevice, std::move(pixels));
  }

  TBitmap CopyRect(const TRect& rect) {
    if (rect.Empty()) return TBitmap();
    // No question about the screen's size first: a rectangle that does not
    // lie wholly on it makes the server refuse the copy, and the careful path
    // below takes over.
    if (shmUsable && format.deviceLayout && rect.left >= 0 && rect.top >= 0 && rect.right <= 32767 &&
        rect.bottom <= 32767) {
      if (std::optional<TBitmap> copy = CopyInPlace(rect)) {
        usedShm = true;
        return std::move(*copy);
      }
    }
    return CopyRectConverted(rect, SourceRect());
  }

  TBitmap CopyRectConverted(const TRect& rect, const TRect& screen) {
    TBitmap out(rect.Width(), rect.Height(), TPixelFormat::pfDevice);
    const TRect clip{std::max(rect.left, screen.left), std::max(rect.top, screen.top),
                     std::min(rect.right, screen.right), std::min(rect.bottom, screen.bottom)};
    usedShm = false;
    if (clip.Empty()) return out;
    const int dx = clip.left - rect.left;
    const int dy = clip.top - rect.top;
    if (shmUsable && ReadShm(clip.left, clip.top, clip.Width(), clip.Height(), out, dx, dy)) {
      usedShm = true;
    } else {
      ReadGetImage(clip.left, clip.top, clip.Width(), clip.Height(), out, dx, dy);
    }
    return out;
  }

  std::optional<TRect> WindowOnScreen(xcb_window_t window) {
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    auto geometryCookie = xcb_get_geometry(connection, window);
    auto originCookie = xcb_translate_coordinates(connection, window, root, 0, 0);
    auto geometry = Own(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(connection, originCookie, nullptr));
    if (!geometry || !origin) return std::nullopt;
    return TRect{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width, origin->dst_y + geometry->height};
  }

  // The see-through middle of a shaped window: the part of the bounding
  // box of its shape that the shape leaves out, where the window system
  // itself cut it, whatever scale drew the window.
  std::optional<TRect> HoleOnScreen(xcb_window_t window) {
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shape_id);
    if (extension == nullptr || !extension->present) return std::nullopt;
    auto shapeCookie = xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING);
    auto originCookie = xcb_translate_coordinates(connection, window, root, 0, 0);
    auto shape = Own(xcb_shape_get_rectangles_reply(connection, shapeCookie, nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(connection, originCookie, nullptr));
    if (!shape || !origin) return std::nullopt;
    QRegion kept;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(shape.get());
    for (int i = 0; i < count; ++i) kept += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    const QRect hole = (QRegion(kept.boundingRect()) - kept).boundingRect();
    if (hole.isEmpty()) return std::nullopt;
    return TRect{origin->dst_x + hole.left(), origin->dst_y + hole.top(), origin->dst_x + hole.left() + hole.width(),
                 origin->dst_y + hole.top() + hole.height()};
  }

  std::optional<TRect> ShownOnScreen(xcb_window_t window, const TRect& local) {
    if (window == XCB_WINDOW_NONE || local.Empty()) return std::nullopt;
    auto attributesCookie = xcb_get_window_attributes(connection, window);
    auto geometryCookie = xcb_get_geometry(connection, window);
    auto originCookie = xcb_translate_coordinates(connection, window, root, 0, 0);
    auto rootCookie = xcb_get_geometry(connection, root);
    auto attributes = Own(xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    auto geometry = Own(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(connection, originCookie, nullptr));
    auto rootGeometry = Own(xcb_get_geometry_reply(connection, rootCookie, nullptr));
    if (!attributes || !geometry || !origin || !rootGeometry) return std::nullopt;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    if (local.left < 0 || local.top < 0 || local.right > geometry->width || local.bottom > geometry->height) {
      return std::nullopt;
    }
    const TRect onScreen{origin->dst_x + local.left, origin->dst_y + local.top, origin->dst_x + local.right,
                         origin->dst_y + local.bottom};
    if (onScreen.left < 0 || onScreen.top < 0 || onScreen.right > rootGeometry->width ||
        onScreen.bottom > rootGeometry->height) {
      return std::nullopt;
    }
    // Whatever is stacked above the window's top-level (its frame, if the
    // window manager gave it one) and is shown over the rectangle may hide
    // it; shapes are not looked at, so a window that merely might is
    // counted as covering.
    const xcb_window_t topLevel = FrameOf(window);
    auto tree = Own(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (topLevel == XCB_WINDOW_NONE || !tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int at = 0;
    while (at < count && children[at] != topLevel) ++at;
    if (at == count) return std::nullopt;
    std::vector<xcb_get_window_attributes_cookie_t> aboveAttributes;
    std::vector<xcb_get_geometry_cookie_t> aboveGeometry;
    for (int i = at + 1; i < count; ++i) {
      aboveAttributes.push_back(xcb_get_window_attributes(connection, children[i]));
      aboveGeometry.push_back(xcb_get_geometry(connection, children[i]));
    }
    bool covered = false;
    for (std::size_t i = 0; i < aboveAttributes.size(); ++i) {
      auto a = Own(xcb_get_window_attributes_reply(connection, aboveAttributes[i], nullptr));
      auto g = Own(xcb_get_geometry_reply(connection, aboveGeometry[i], nullptr));
      if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
      const int border = 2 * g->border_width;
      if (Intersects(onScreen, TRect{g->x, g->y, g->x + g->width + border, g->y + g->height + border})) covered = true;
    }
    if (covered) return std::nullopt;
    return onScreen;
  }

  // The rectangle of a RandR output by its name, in device pixels; none
  // when the server has no such output or it shows nothing.
  std::optional<TRect> OutputRect(const std::string& name) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || !extension->present || name.empty()) return std::nullopt;
    auto resources = Own(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) return std::nullopt;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
      auto output = Own(xcb_randr_get_output_info_reply(
          connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp), nullptr));
      if (!output || output->crtc == XCB_NONE) continue;
      const std::string outputName(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                                   static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
      if (outputName != name) continue;
      auto crtc = Own(xcb_randr_get_crtc_info_reply(
          connection, xcb_randr_get_crtc_info(connection, output->crtc, resources->config_timestamp), nullptr));
      if (!crtc || crtc->width == 0 || crtc->height == 0) return std::nullopt;
      return TRect{crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height};
    }
    return std::nullopt;
  }

  // Every CRTC that shows something, once each: what the outputs show of
  // the root window.
  std::vector<TRect> OutputRects() {
    std::vector<TRect> rects;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || !extension->present) return rects;
    auto resources = Own(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) return rects;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < count; ++i) {
      auto crtc = Own(xcb_randr_get_crtc_info_reply(
          connection, xcb_randr_get_crtc_info(connection, crtcs[i], resources->config_timestamp), nullptr));
      if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
      const TRect rect{crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height};
      if (std::find(rects.begin(), rects.end(), rect) == rects.end()) rects.push_back(rect);
    }
    return rects;
  }

  TReply<xcb_get_property_reply_t> Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                            std::uint32_t longLength) {
    return Own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, longLength), nullptr));
  }

  xcb_window_t ActiveWindow() {
    if (netActiveWindow == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    auto reply = Property(root, netActiveWindow, XCB_ATOM_WINDOW, 1);
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
      return XCB_WINDOW_NONE;
    }
    const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return window == root ? static_cast<xcb_window_t>(XCB_WINDOW_NONE) : window;
  }

  // The window manager's frame around `client`: its ancestor that is a child
  // of the root (the client itself under a manager that does not reparent).
  xcb_window_t FrameOf(xcb_window_t client) {
    xcb_window_t window = client;
    // Frames nest a few levels at most; the bound only guards against a tree
    // that changes under us.
    for (int level = 0; level < 32; ++level) {
      auto tree = Own(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
      if (!tree || tree->parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
      if (tree->parent == root) return window;
      window = tree->parent;
    }
    return XCB_WINDOW_NONE;
  }

  TRect ForegroundFrameRect() {
    const xcb_window_t client = ActiveWindow();
    if (client == XCB_WINDOW_NONE) return {};
    const xcb_window_t frame = FrameOf(client);
    if (frame == XCB_WINDOW_NONE) return {};
    auto attributesCookie = xcb_get_window_attributes(connection, frame);
    auto geometryCookie = xcb_get_geometry(connection, frame);
    auto attributes = Own(xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    auto geometry = Own(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    // An active window that is not on the screen (minimised, on another
    // desktop) has nothing to copy.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return {};
    // A window's position is that of its border's outer corner; its size
    // excludes the border.
    const int border = 2 * geometry->border_width;
    return TRect{geometry->x, geometry->y, geometry->x + geometry->width + border,
                 geometry->y + geometry->height + border};
  }

  std::string ForegroundWindowTitle() {
    const xcb_window_t window = ActiveWindow();
    if (window == XCB_WINDOW_NONE) return {};
    // Enough 32-bit units for the longest title we keep, four bytes a
    // character.
    constexpr std::uint32_t kUnits = kMaxTitleCodePoints + 1;
    if (netWmName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE) {
      auto reply = Property(window, netWmName, utf8String, kUnits);
      if (reply && reply->type == utf8String && reply->format == 8) {
        std::string title = TitleToUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                        xcb_get_property_value_length(reply.get()), TTitleEncoding::Utf8);
        if (!title.empty()) return title;
      }
    }
    auto reply = Property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kUnits);
    if (!reply || reply->format != 8) return {};
    // WM_NAME is Latin-1 (STRING) by the ICCCM; some clients store UTF-8
    // there and say so with the type.
    const TTitleEncoding encoding =
        reply->type == utf8String && utf8String != XCB_ATOM_NONE ? TTitleEncoding::Utf8 : TTitleEncoding::Latin1;
    return TitleToUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get()), encoding);
  }
};

TX11ScreenGrabber::TX11ScreenGrabber(TX11Display display, bool allowSharedMemory, xcb_window_t source)
    : impl_(std::make_unique<Impl>(display, allowSharedMemory, source)) {}

TX11ScreenGrabber::~TX11ScreenGrabber() = default;

std::string TX11ScreenGrabber::ForegroundWindowTitle() { return impl_->ForegroundWindowTitle(); }

std::uint64_t TX11ScreenGrabber::ForegroundWindowId() { return impl_->ActiveWindow(); }

TBitmap TX11ScreenGrabber::CopyRect(const TRect& rect) { return impl_->CopyRect(rect); }

TRect TX11ScreenGrabber::ForegroundFrameRect() { return impl_->ForegroundFrameRect(); }

TBitmap TX11ScreenGrabber::CopyForegroundWindow() {
  const TRect frame = impl_->ForegroundFrameRect();
  if (frame.Empty()) return TBitmap();
  return impl_->CopyRect(frame);
}

TRect TX11ScreenGrabber::PrimaryScreenRect() {
  if (IsQtConnection(impl_->connection)) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Qt names its screens after the outputs; the output's own rectangle
      // is exact where a size scaled back by a fractional ratio is not.
      if (std::optional<TRect> output = impl_->OutputRect(screen->name().toStdString())) return *output;
      // Qt keeps a screen's position in device pixels and scales only its
      // size by the device pixel ratio.
      const QRect geometry = screen->geometry();
      const qreal ratio = screen->devicePixelRatio();
      return TRect{geometry.x(), geometry.y(), geometry.x() + qRound(geometry.width() * ratio),
                   geometry.y() + qRound(geometry.height() * ratio)};
    }
  }
  return impl_->SourceRect();
}

TRect TX11ScreenGrabber::ScreenRect() { return impl_->SourceRect(); }

std::vector<TRect> TX11ScreenGrabber::OutputRects() { return impl_->OutputRects(); }

std::vector<TRect> TX11ScreenGrabber::ScreenRects() {
  if (impl_->source != impl_->root) return {impl_->SourceRect()};
  std::vector<TRect> screens = impl_->OutputRects();
  if (screens.empty()) screens.push_back(impl_->SourceRect());
  return screens;
}

TBitmap TX11ScreenGrabber::CopyPrimaryScreen() { return impl_->CopyRect(PrimaryScreenRect()); }

std::optional<TRect> TX11ScreenGrabber::WindowOnScreen(std::uint64_t window) {
  return impl_->WindowOnScreen(static_cast<xcb_window_t>(window));
}

std::optional<TRect> TX11ScreenGrabber::HoleOnScreen(std::uint64_t window) {
  return impl_->HoleOnScreen(static_cast<xcb_window_t>(window));
}

std::optional<TRect> TX11ScreenGrabber::ShownOnScreen(std::uint64_t window, const TRect& local) {
  return impl_->ShownOnScreen(static_cast<xcb_window_t>(window), local);
}

bool TX11ScreenGrabber::UsedSharedMemory() const { return impl_->usedShm; }

}  // namespace velamira
