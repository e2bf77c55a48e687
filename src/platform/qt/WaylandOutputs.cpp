/*
 * Asks the compositor about its outputs over a short-lived connection of its own, then works out
 * how many output pixels make one X screen pixel. The registry callback adds an entry for each
 * output, and the output callbacks fill it in during the round trips that WaylandOutputs() makes.
 * All of them share one TProbe, passed as the listener data.
 */
#include "platform/qt/WaylandOutputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/qt/PortalScreenGrabber.h"

namespace velamira {

namespace {

// Parallel lists: `outputs[i]` describes `handles[i]`, so both must grow together and keep their
// order.
struct TProbe {
  std::vector<TWaylandOutput> outputs;
  std::vector<wl_output*> handles;
};

void OnGeometry(void* data, wl_output* output, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform) {
  auto* probe = static_cast<TProbe*>(data);
  // The search finds its handle because OnGlobal stores it before attaching this listener.
  const auto at = std::find(probe->handles.begin(), probe->handles.end(), output) - probe->handles.begin();
  probe->outputs[static_cast<std::size_t>(at)].transform = transform;
}

void OnMode(void* data, wl_output* output, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // A compositor may also announce modes that are not in use; those must not overwrite the size.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->handles.begin(), probe->handles.end(), output) - probe->handles.begin();
  probe->outputs[static_cast<std::size_t>(at)].width = width;
  probe->outputs[static_cast<std::size_t>(at)].height = height;
}

// Does nothing, but must exist: libwayland aborts when an event arrives whose listener entry is
// null.
void OnDone(void*, wl_output*) {}

void OnScale(void* data, wl_output* output, int32_t factor) {
  auto* probe = static_cast<TProbe*>(data);
  const auto at = std::find(probe->handles.begin(), probe->handles.end(), output) - probe->handles.begin();
  probe->outputs[static_cast<std::size_t>(at)].scale = factor;
}

// The two null entries belong to events newer than version 2, which is the highest version
// OnGlobal binds.
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale, nullptr, nullptr};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::string_view(interface) != wl_output_interface.name) return;
  auto* probe = static_cast<TProbe*>(data);
  // Version 2 has the scale; later versions only add events we do not need.
  auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
  probe->handles.push_back(output);
  probe->outputs.emplace_back();
  // The listener gets the probe and not its new entry, because the vector may move its entries as
  // it grows.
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
  // The first round trip announces the outputs, the second their modes.
  const bool answered = wl_display_roundtrip(display.get()) >= 0 && wl_display_roundtrip(display.get()) >= 0;
  // The proxies go while the connection is still open; `display` disconnects on return.
  for (wl_output* output : probe.handles) wl_output_destroy(output);
  wl_registry_destroy(registry);
  // A failed round trip may leave sizes at zero, so partial answers are dropped.
  if (!answered) return {};
  return probe.outputs;
}

std::optional<double> OutputScaleForScreen(const std::vector<TWaylandOutput>& outputs, const TRect& screen) {
  if (outputs.empty()) return std::nullopt;
  if (outputs.size() == 1) {
    const TWaylandOutput& only = outputs.front();
    // Odd transforms swap the sides: a 1920x1080 mode with transform 1 is compared as 1080x1920.
    const bool turned = only.transform % 2 == 1;
    return PictureScale(turned ? only.height : only.width, turned ? only.width : only.height, screen);
  }
  // Outputs at scales 1 and 2 give 2; `screen` plays no part here.
  int largest = 1;
  for (const TWaylandOutput& output : outputs) largest = std::max(largest, output.scale);
  return largest;
}

}  // namespace velamira
