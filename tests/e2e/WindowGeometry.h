#pragma once
// Where a window is on the screen, as xwininfo reports it: root coordinates
// of its client area, whatever the window manager's frame, in the display's
// own pixels; and windows found by their names.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "XServer.h"

namespace velamira::testsupport {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry GeometryOf(const XServer& server, const std::string& id) {
  Geometry g;
  const auto out = server.Run({"xwininfo", "-id", id});
  if (!out) return g;
  std::istringstream lines(*out);
  std::string line;
  auto value = [&line](const char* key, int& field) {
    const auto at = line.find(key);
    if (at != std::string::npos) field = std::atoi(line.c_str() + at + std::strlen(key));
  };
  while (std::getline(lines, line)) {
    value("Absolute upper-left X:", g.x);
    value("Absolute upper-left Y:", g.y);
    value("Width:", g.width);
    value("Height:", g.height);
  }
  return g;
}

// The first shown window whose name matches `name` (an extended regular
// expression), waited for; empty when none came.
inline std::string WindowNamed(const XServer& server, const std::string& name) {
  const auto out = server.Run({"xdotool", "search", "--sync", "--onlyvisible", "--name", name}, std::chrono::seconds(20));
  if (!out || out->empty()) return "";
  return out->substr(0, out->find('\n'));
}

// Whether a window whose name matches `name` is shown now.
inline bool WindowNamedShown(const XServer& server, const std::string& name) {
  const auto out = server.Run({"xdotool", "search", "--onlyvisible", "--name", name});
  return out && !out->empty();
}

}  // namespace velamira::testsupport
