/*
 * Asks the Wayland compositor for its outputs over a short-lived connection, and works out from
 * them how many picture pixels go to one pixel of the X screen. The listeners fill one probe,
 * whose address they all receive, while two round trips run; the connection is gone once the list
 * is returned. The rest is arithmetic on that list: outputs are matched to the rectangles the X
 * side shows, which gives areas with a scale each, and a rectangle's scale is then looked up in
 * those areas. An empty list or no value means that the layout could not be learnt.
 */
#include "platform/qt/wayland/WaylandOutputs.h"

#include <wayland-client.h>

#include "xdg-output-client-protocol.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "platform/qt/wayland/PortalScreenGrabber.h"

namespace velamira {

namespace {

// The vectors run in parallel: index i in each is the same output. The listeners find their output
// by looking up the handle's index, so entries must be added in the same order and none removed.
struct TProbe {
  std::vector<TWaylandOutput> outputs;
  std::vector<wl_output*> handles;
  std::vector<zxdg_output_v1*> places;
  zxdg_output_manager_v1* placer = nullptr;
};

// Where the output is in the layout, in the compositor's own units. wl_output
// says it too, but wlroots always says 0,0 there.
void OnLogicalPosition(void* data, zxdg_output_v1* place, int32_t x, int32_t y) {
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->places.begin(), probe->places.end(), place) - probe->places.begin();
  probe->outputs[static_cast<std::size_t>(at)].x = x;
  probe->outputs[static_cast<std::size_t>(at)].y = y;
}

void OnLogicalSize(void* data, zxdg_output_v1* place, int32_t width, int32_t height) {
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->places.begin(), probe->places.end(), place) - probe->places.begin();
  probe->outputs[static_cast<std::size_t>(at)].logicalWidth = width;
  probe->outputs[static_cast<std::size_t>(at)].logicalHeight = height;
}
// Empty handlers are still needed: libwayland calls through the listener's table, and a null entry
// aborts the program when its event arrives.
void OnPlaceDone(void*, zxdg_output_v1*) {}
void OnPlaceName(void*, zxdg_output_v1*, const char*) {}
void OnPlaceDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kPlaceListener = {OnLogicalPosition, OnLogicalSize, OnPlaceDone, OnPlaceName,
                                                OnPlaceDescription};

void OnGeometry(void* data, wl_output* output, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                const char*, int32_t transform) {
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->handles.begin(), probe->handles.end(), output) - probe->handles.begin();
  TWaylandOutput& described = probe->outputs[static_cast<std::size_t>(at)];
  described.transform = transform;
  // Kept as a fallback for compositors without xdg-output. Where there is one, its position
  // arrives later and replaces this.
  described.x = x;
  described.y = y;
}

void OnMode(void* data, wl_output* output, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // A compositor may list modes that are not in use; their sizes must not overwrite the current
  // one's.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->handles.begin(), probe->handles.end(), output) - probe->handles.begin();
  probe->outputs[static_cast<std::size_t>(at)].width = width;
  probe->outputs[static_cast<std::size_t>(at)].height = height;
}

void OnDone(void*, wl_output*) {}

void OnScale(void* data, wl_output* output, int32_t factor) {
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->handles.begin(), probe->handles.end(), output) - probe->handles.begin();
  probe->outputs[static_cast<std::size_t>(at)].scale = factor;
}

// The two nulls are the name and description events, which start at version 4; the bind below asks
// for 2 at most, so they cannot arrive.
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale, nullptr, nullptr};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* probe = static_cast<TProbe*>(data);
  if (std::string_view(interface) == zxdg_output_manager_v1_interface.name && !probe->placer) {
    probe->placer = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
    return;
  }
  if (std::string_view(interface) != wl_output_interface.name) return;
  // Version 2 has the scale; later versions only add events we do not need.
  auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
  probe->handles.push_back(output);
  probe->outputs.emplace_back();
  // The listener gets the probe and not the new element's address, which would dangle when the
  // vector grows for the next output.
  wl_output_add_listener(output, &kOutputListener, probe);
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

std::vector<TWaylandOutput> WaylandOutputs() {
  std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(wl_display_connect(nullptr),
                                                                        &wl_display_disconnect);
  if (!display) return {};
  TProbe probe;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &probe);
  // The first round trip announces the outputs, the second their modes and
  // places.
  bool answered = wl_display_roundtrip(display.get()) >= 0;
  // Done between the round trips: the manager may be announced after some outputs, so the handles
  // are complete only now.
  if (answered && probe.placer) {
    for (wl_output* output : probe.handles) {
      probe.places.push_back(zxdg_output_manager_v1_get_xdg_output(probe.placer, output));
      zxdg_output_v1_add_listener(probe.places.back(), &kPlaceListener, &probe);
    }
  }
  answered = answered && wl_display_roundtrip(display.get()) >= 0;
  // Proxies go before the display disconnects at return, on failure too.
  for (zxdg_output_v1* place : probe.places) zxdg_output_v1_destroy(place);
  if (probe.placer) zxdg_output_manager_v1_destroy(probe.placer);
  for (wl_output* output : probe.handles) wl_output_destroy(output);
  wl_registry_destroy(registry);
  if (!answered) return {};
  return probe.outputs;
}

std::optional<double> OutputScaleForScreen(const std::vector<TWaylandOutput>& outputs, const TRect& screen) {
  if (outputs.empty()) return std::nullopt;
  // The mode's size is that of the unturned panel. Odd transforms are quarter turns, so 2560x1440
  // with transform 1 is compared with the screen as 1440x2560.
  if (outputs.size() == 1) {
    const TWaylandOutput& only = outputs.front();
    const bool turned = only.transform % 2 == 1;
    return PictureScale(turned ? only.height : only.width, turned ? only.width : only.height, screen);
  }
  // With several outputs, the largest whole-number scale stands for the entire screen: 1 and 2
  // give 2.
  int largest = 1;
  for (const TWaylandOutput& output : outputs) largest = std::max(largest, output.scale);
  return largest;
}

namespace {

// `outputs` matched to `shown` with the layout times `factor`; empty when
// one of the rectangles has no output there.
std::vector<TScreenArea> AreasAtFactor(const std::vector<TWaylandOutput>& outputs, const std::vector<TRect>& shown,
                                       double factor) {
  // One pixel of slack, as scaled positions and sizes may be rounded.
  auto near = [](double a, int b) { return std::abs(a - b) <= 1.0; };
  std::vector<TScreenArea> areas;
  for (const TRect& rect : shown) {
    const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const TWaylandOutput& candidate) {
      // Without a logical size, the position alone decides.
      const bool sized = candidate.logicalWidth <= 0 || (near(candidate.logicalWidth * factor, rect.Width()) &&
                                                         near(candidate.logicalHeight * factor, rect.Height()));
      return near(candidate.x * factor, rect.left) && near(candidate.y * factor, rect.top) && sized;
    });
    if (output == outputs.end()) return {};
    const bool turned = output->transform % 2 == 1;
    const std::optional<double> scale =
        PictureScale(turned ? output->height : output->width, turned ? output->width : output->height, rect);
    if (!scale) return {};
    areas.push_back(TScreenArea{rect, *scale});
  }
  return areas;
}

}  // namespace

std::vector<TScreenArea> OutputAreas(const std::vector<TWaylandOutput>& outputs, const std::vector<TRect>& shown) {
  if (shown.empty()) return {};
  // The layout as it is comes first, then enlarged as the first rectangle's width suggests for
  // each output. If that is 3840 wide and an output 1920, the factor is 2, and an output at x 1920
  // is looked for at 3840. A factor counts only if all the rectangles find an output.
  std::vector<double> factors{1.0};
  for (const TWaylandOutput& output : outputs) {
    if (output.logicalWidth > 0) factors.push_back(static_cast<double>(shown.front().Width()) / output.logicalWidth);
  }
  for (const double factor : factors) {
    std::vector<TScreenArea> areas = AreasAtFactor(outputs, shown, factor);
    if (!areas.empty()) return areas;
  }
  return {};
}

// A rectangle across areas of scale 1 and 1.5 gets 1.5; one that touches none gets no value.
std::optional<double> ScaleForRect(const std::vector<TScreenArea>& areas, const TRect& rect) {
  std::optional<double> largest;
  for (const TScreenArea& area : areas) {
    if (Intersects(area.rect, rect)) largest = std::max(largest.value_or(0.0), area.scale);
  }
  return largest;
}

}  // namespace velamira
