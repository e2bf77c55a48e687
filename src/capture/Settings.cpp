/*
 * Carries the window's bounds, the capture folder, the format and the help flag between the
 * settings store and the main window. At start-up ImportLegacySettings has to come before
 * ReadSettings for imported values to be applied in the same run, and KeepOnScreens then corrects
 * the bounds that were read. WriteSettings and WriteShowHelp store separate values, so saving the
 * bounds leaves the help flag alone. Exceptions from the store end in this code: reading and
 * importing swallow them, writing turns them into a message box.
 */
#include "capture/Settings.h"

#include <algorithm>
#include <exception>

#include "capture/FrameLogic.h"
#include "platform/Errors.h"

namespace velamira {

using namespace settings;

void ImportLegacySettings(ISettingsStore& store, IFileSystem& files, const std::string& defaultFolder,
                          const TWindowBounds& current) {
  const std::string path = defaultFolder + kLegacyFileName;
  if (!files.FileExists(path)) return;
  try {
    if (std::unique_ptr<ISettingsKey> key = store.OpenKey()) {
      std::unique_ptr<IIniSection> ini = store.OpenIni(path);
      key->WriteInteger(kTop, ini->ReadInteger(kTop, current.top));
      key->WriteInteger(kLeft, ini->ReadInteger(kLeft, current.left));
      key->WriteInteger(kWidth, ini->ReadInteger(kWidth, current.width));
      key->WriteInteger(kHeight, ini->ReadInteger(kHeight, current.height));
      key->WriteString(kCaptureFolder, ini->ReadString(kCaptureFolder, defaultFolder));
      key->WriteString(kLastFormat, ini->ReadString(kLastFormat, "JPG"));
      key->Close();
      // Deleted only once its values are stored: an import that could not
      // store them runs again at the next start instead of losing them.
      files.RemoveFile(path);
    }
  } catch (const std::exception&) {
  }
}

bool ReadSettings(ISettingsStore& store, IFileSystem& files, ISettingsWindow& window, int screenWidth,
                  int screenHeight) {
  // Stays false when the key exists but cannot be opened, or when reading stops before the flag.
  bool showHelp = false;
  if (!store.KeyExists()) {
    showHelp = true;
  } else {
    try {
      if (std::unique_ptr<ISettingsKey> key = store.OpenKey()) {
        // The order of reading decides what survives a damaged value: if the height throws, top,
        // left and width are already applied, while folder, format and help flag are not touched.
        window.SetTop(key->ReadInteger(kTop));
        window.SetLeft(key->ReadInteger(kLeft));
        window.SetWidth(key->ReadInteger(kWidth));
        window.SetHeight(key->ReadInteger(kHeight));
        const std::string folder = key->ReadString(kCaptureFolder);
        // A folder that has since vanished is ignored, and the window keeps the one it had.
        if (!folder.empty() && files.FolderExists(folder)) window.SetCaptureFolder(folder);
        window.SelectFormat(FormatFromCode(key->ReadString(kLastFormat)).value_or(TOutputFormat::JPG));
        showHelp = key->ReadBool(kShowHelp);
        // The box says "do not show again", so its tick is the opposite of the flag.
        window.SetNoShowHelpTicked(!showHelp);
        key->Close();
      }
    } catch (const std::exception&) {
      // A damaged value ends the reading; what was applied stays.
    }
  }
  // A window left on a monitor that is gone comes back onto the primary one.
  // Negative edges are kept: they may belong to a monitor on the left.
  TWindowBounds b = window.Bounds();
  // With a screenHeight of 1080, a stored top of 1500 becomes 540.
  if (screenHeight < b.top) window.SetTop(screenHeight / 2);
  // Setters take effect at once, so the bounds are fetched again before the left edge is tested.
  b = window.Bounds();
  if (screenWidth < b.left) window.SetLeft(screenWidth / 2);
  return showHelp;
}

namespace {

// Rectangles in 64 bits: stored edges may be anywhere in the int range, and
// an edge plus a size must not overflow.
struct TWideRect {
  long long left, top, right, bottom;
  long long Area() const { return right > left && bottom > top ? (right - left) * (bottom - top) : 0; }
};

TWideRect widen(const TRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Rectangles that do not meet give an inverted result, such as left 200 and right 100, which Area
// counts as 0.
TWideRect intersection(const TWideRect& a, const TWideRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// When low exceeds high, low wins. Callers here raise high to at least low beforehand.
long long clampTo(long long value, long long low, long long high) { return std::max(low, std::min(value, high)); }

// Whether the areas together cover all of `strip`. Screens do not overlap
// (mirrored ones are the same rectangle, counted once).
bool covered(const TWideRect& strip, const std::vector<TRect>& areas) {
  long long area = 0;
  std::vector<TRect> seen;
  for (const TRect& a : areas) {
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
    seen.push_back(a);
    area += intersection(strip, widen(a)).Area();
  }
  return area >= strip.Area();
}

}  // namespace

// On a single 1920 by 1080 area at 0,0, a 400 by 300 window at left 1800, top 100 has 120 columns
// of its title strip showing. It moves to left 1520 and keeps its top and size, provided the
// minimums are no larger. With no usable area the bounds come back unchanged, minimums included.
TWindowBounds KeepOnScreens(const TWindowBounds& bounds, const std::vector<TRect>& availableAreas, int minWidth,
                            int minHeight) {
  std::vector<TRect> areas;
  for (const TRect& a : availableAreas) {
    if (!a.Empty()) areas.push_back(a);
  }
  if (areas.empty()) return bounds;

  // No window is larger than all the screens together.
  TWideRect all = widen(areas.front());
  for (const TRect& a : areas) {
    all = {std::min(all.left, static_cast<long long>(a.left)), std::min(all.top, static_cast<long long>(a.top)),
           std::max(all.right, static_cast<long long>(a.right)),
           std::max(all.bottom, static_cast<long long>(a.bottom))};
  }
  // The limit is the box around all areas, so two 1920 wide screens side by side allow 3840. The
  // minimum wins over a smaller box.
  long long width = clampTo(bounds.width, minWidth, std::max<long long>(minWidth, all.right - all.left));
  long long height = clampTo(bounds.height, minHeight, std::max<long long>(minHeight, all.bottom - all.top));
  long long left = bounds.left;
  long long top = bounds.top;

  // A window lower than the title strip is judged by its own height.
  const long long stripHeight = std::min<long long>(TFrameMargins::top, height);
  if (!covered({left, top, left + width, top + stripHeight}, areas)) {
    const TWideRect window{left, top, left + width, top + height};
    const TRect* target = &areas.front();
    long long best = 0;
    for (const TRect& a : areas) {
      const long long overlap = intersection(window, widen(a)).Area();
      // The strict comparison keeps the earlier screen on a tie, and the first one when nothing
      // overlaps.
      if (overlap > best) {
        best = overlap;
        target = &a;
      }
    }
    const TWideRect screen = widen(*target);
    // The size is settled before the position, whose upper limits depend on it. If the minimum
    // size is larger than the screen, the window starts at the screen's top-left corner and sticks
    // out to the right or below.
    width = clampTo(width, minWidth, std::max<long long>(minWidth, screen.right - screen.left));
    height = clampTo(height, minHeight, std::max<long long>(minHeight, screen.bottom - screen.top));
    left = clampTo(left, screen.left, std::max(screen.left, screen.right - width));
    top = clampTo(top, screen.top, std::max(screen.top, screen.bottom - height));
  }
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)};
}

void WriteSettings(ISettingsStore& store, IMessageBoxes& messages, const TWindowBounds& bounds,
                   const std::string& captureFolder, TOutputFormat format) {
  try {
    std::unique_ptr<ISettingsKey> key = store.OpenKey();
    // Thrown so that a key that cannot be opened ends in the same message as a failed write.
    if (!key) throw ERegistryException("The settings cannot be opened");
    key->WriteInteger(kTop, bounds.top);
    key->WriteInteger(kLeft, bounds.left);
    key->WriteInteger(kWidth, bounds.width);
    key->WriteInteger(kHeight, bounds.height);
    key->WriteString(kCaptureFolder, captureFolder);
    // Must be a code that FormatFromCode knows, or the next ReadSettings falls back to JPG.
    key->WriteString(kLastFormat, FormatCode(format));
    key->Close();
  } catch (const std::exception&) {
    messages.Show(nullptr, kSaveFailedText, kSaveFailedCaption, TMsgIcon::Error, TMsgButtons::Ok);
  }
}

void WriteShowHelp(ISettingsStore& store, IMessageBoxes& messages, bool showHelp) {
  try {
    std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) throw ERegistryException("The settings cannot be opened");
    key->WriteBool(kShowHelp, showHelp);
    key->Close();
  } catch (const std::exception&) {
    messages.Show(nullptr, kSaveFailedText, kSaveFailedCaption, TMsgIcon::Error, TMsgButtons::Ok);
  }
}

}  // namespace velamira
