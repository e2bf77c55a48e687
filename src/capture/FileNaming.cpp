#include "capture/FileNaming.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace velamira {

namespace {

constexpr std::string_view kDay = "%d";
constexpr std::string_view kMonthOrMinute = "%m";
constexpr std::string_view kYear = "%a";
constexpr std::string_view kHour = "%h";
constexpr std::string_view kSecond = "%s";
constexpr std::string_view kTitle = "%titulo";
constexpr std::string_view kCounter = "%n";

constexpr std::string_view kPlaceholders[] = {kDay, kMonthOrMinute, kYear, kHour, kSecond, kTitle, kCounter};

// Replaces, left to right and without overlaps, the occurrences of `from`
// for which `pick` says yes; `pick` gets the running number of the
// occurrence. What is inserted is not searched again.
void replaceEach(std::string& text, std::string_view from, std::string_view to,
                 const std::function<bool(std::size_t)>& pick) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t occurrence = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(pick(occurrence++) ? to : from);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  replaceEach(text, from, to, [](std::size_t) { return true; });
}

// For each "%m" of the pattern, left to right: whether it means the minute,
// which it does when the placeholder just before it is "%h" ("%h.%m" reads
// as a time, "%d-%m" as a date). No two placeholders can overlap (each starts
// with "%" and holds no other), so this scan finds the same occurrences the
// replace steps do.
std::vector<bool> minuteFlags(const std::string& pattern) {
  std::vector<bool> minutes;
  std::string_view previous;
  const std::string_view text(pattern);
  for (std::size_t i = 0; i < text.size();) {
    std::string_view found;
    if (text[i] == '%') {
      for (std::string_view placeholder : kPlaceholders) {
        if (text.compare(i, placeholder.size(), placeholder) == 0) {
          found = placeholder;
          break;
        }
      }
    }
    if (found.empty()) {
      ++i;
      continue;
    }
    if (found == kMonthOrMinute) minutes.push_back(previous == kHour);
    previous = found;
    i += found.size();
  }
  return minutes;
}

}  // namespace

std::string generarNombreArchivo(const std::string& pattern, const std::string& title, int counter, IClock& clock) {
  // One reading for every field: reading the clock per field could combine
  // the minute of one second with the second of the next (14:07:59 followed
  // by 14:08:00 would give 14.7.0).
  const TLocalTime now = clock.Now();
  const std::vector<bool> isMinute = minuteFlags(pattern);

  // The date and time steps insert only digits, so none of them can make or
  // break a "%m": the n-th "%m" met by the month step and by the minute step
  // is the n-th "%m" of the pattern.
  std::string name = pattern;
  replaceAll(name, kDay, std::to_string(now.day));
  replaceEach(name, kMonthOrMinute, std::to_string(now.month),
              [&](std::size_t n) { return n >= isMinute.size() || !isMinute[n]; });
  replaceAll(name, kYear, std::to_string(now.year));
  replaceAll(name, kHour, std::to_string(now.hour));
  replaceAll(name, kMonthOrMinute, std::to_string(now.minute));
  replaceAll(name, kSecond, std::to_string(now.second));
  // The title goes in after the date and time, so a "%d" in a window title
  // stays as it is; the counter comes after the title, so a "%n" in it is
  // expanded.
  replaceAll(name, kTitle, title);
  replaceAll(name, kCounter, std::to_string(counter));

  // Characters that are not allowed in file names on Windows and, for "/"
  // and NUL, cannot be part of a name on Linux: a "/" would reach into
  // another folder and a NUL would cut the path short of its extension when
  // it reaches the system. All become blanks, the title's as well. These
  // are all ASCII, which never occurs inside a multi-byte UTF-8 character.
  static constexpr char kForbidden[] = "/\\:*?\"<>|";
  for (char& c : name) {
    if (c == '\0' || std::strchr(kForbidden, c) != nullptr) c = ' ';
  }
  return name;
}

}  // namespace velamira
