#include "capture/FileNaming.h"

#include <algorithm>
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

// Where the inserted bytes of a step come from: a number, or a new piece of
// text for each occurrence (the title).
constexpr int kNumber = 0;
constexpr int kNewPiece = -1;
// The pattern's own text starts as one piece; the values put into it split
// it into stretches, which are told apart by what lies between them.
constexpr int kPatternText = 1;

// Replaces, left to right and without overlaps, the occurrences of `from`
// for which `pick` says yes; `pick` gets the running number of the
// occurrence. What is inserted is not searched again. Bytes that stay keep
// their origin.
void replaceEach(TExpandedName& name, std::string_view from, std::string_view to, int origin,
                 const std::function<bool(std::size_t)>& pick) {
  TExpandedName out;
  out.text.reserve(name.text.size());
  out.piece.reserve(name.text.size());
  int nextPiece = kPatternText + 1;
  for (int p : name.piece) nextPiece = std::max(nextPiece, p + 1);
  auto keep = [&](std::size_t at, std::size_t count) {
    out.text.append(name.text, at, count);
    out.piece.insert(out.piece.end(), name.piece.begin() + at, name.piece.begin() + at + count);
  };
  std::size_t pos = 0;
  std::size_t occurrence = 0;
  for (;;) {
    const std::size_t hit = name.text.find(from, pos);
    if (hit == std::string::npos) break;
    keep(pos, hit - pos);
    if (pick(occurrence++)) {
      out.text.append(to);
      out.piece.insert(out.piece.end(), to.size(), origin == kNewPiece ? nextPiece++ : origin);
    } else {
      keep(hit, from.size());
    }
    pos = hit + from.size();
  }
  keep(pos, name.text.size() - pos);
  name = std::move(out);
}

void replaceAll(TExpandedName& name, std::string_view from, std::string_view to, int origin) {
  replaceEach(name, from, to, origin, [](std::size_t) { return true; });
}

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

// The stretches of `name` that may be cut: runs of one piece of text.
struct TStretch {
  std::size_t begin;
  std::size_t size;
};
std::vector<TStretch> textStretches(const TExpandedName& name) {
  std::vector<TStretch> stretches;
  for (std::size_t i = 0; i < name.piece.size();) {
    std::size_t end = i + 1;
    while (end < name.piece.size() && name.piece[end] == name.piece[i]) ++end;
    if (name.piece[i] != kNumber) stretches.push_back({i, end - i});
    i = end;
  }
  return stretches;
}

// Shortens `name` to at most `maxBytes`, taking one character at a time
// from the end of its longest stretch of text. Only when no text is left
// are the numbers cut, from the end, as a last resort.
std::string shortenTo(TExpandedName name, std::size_t maxBytes) {
  while (name.text.size() > maxBytes) {
    const std::vector<TStretch> stretches = textStretches(name);
    if (stretches.empty()) break;
    // Ties go to the later stretch, so a pattern's leading text outlives its
    // trailing text.
    TStretch longest = stretches.front();
    for (const TStretch& s : stretches) {
      if (s.size >= longest.size) longest = s;
    }
    std::size_t cut = longest.begin + longest.size - 1;
    while (cut > longest.begin && isContinuation(name.text[cut])) --cut;
    const std::size_t end = longest.begin + longest.size;
    name.text.erase(cut, end - cut);
    name.piece.erase(name.piece.begin() + cut, name.piece.begin() + end);
  }
  if (name.text.size() <= maxBytes) return name.text;
  std::size_t cut = maxBytes;
  while (cut > 0 && isContinuation(name.text[cut])) --cut;
  return name.text.substr(0, cut);
}

// How much of the name's text stays readable before older collision
// suffixes are given up for it.
constexpr std::size_t kTextKeptBeforeSuffixes = 64;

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

// The pattern expanded for the moment `now`, with the characters that do
// not belong in a file name blanked and its leading dots dropped.
TExpandedName expandAt(const std::string& pattern, const std::string& title, int counter, const TLocalTime& now) {
  const std::vector<bool> isMinute = minuteFlags(pattern);

  // The date and time steps insert only digits, so none of them can make or
  // break a "%m": the n-th "%m" met by the month step and by the minute step
  // is the n-th "%m" of the pattern.
  TExpandedName name{pattern, std::vector<int>(pattern.size(), kPatternText)};
  replaceAll(name, kDay, std::to_string(now.day), kNumber);
  replaceEach(name, kMonthOrMinute, std::to_string(now.month), kNumber,
              [&](std::size_t n) { return n >= isMinute.size() || !isMinute[n]; });
  replaceAll(name, kYear, std::to_string(now.year), kNumber);
  replaceAll(name, kHour, std::to_string(now.hour), kNumber);
  replaceAll(name, kMonthOrMinute, std::to_string(now.minute), kNumber);
  replaceAll(name, kSecond, std::to_string(now.second), kNumber);
  // The title goes in after the date and time, so a "%d" in a window title
  // stays as it is; the counter comes after the title, so a "%n" in it is
  // expanded.
  replaceAll(name, kTitle, title, kNewPiece);
  replaceAll(name, kCounter, std::to_string(counter), kNumber);

  // Characters that are not allowed in file names on Windows and, for "/"
  // and NUL, cannot be part of a name on Linux: a "/" would reach into
  // another folder and a NUL would cut the path short of its extension when
  // it reaches the system. Control characters (a TAB, a line break or an
  // escape sequence in a window title) make names that break listings and
  // shell scripts. All become blanks, the title's as well. These are all
  // ASCII, which never occurs inside a multi-byte UTF-8 character.
  static constexpr char kForbidden[] = "/\\:*?\"<>|";
  for (char& c : name.text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr(kForbidden, c) != nullptr) c = ' ';
  }

  // A leading dot hides the file from the user's file manager, where a
  // capture would look lost.
  const std::size_t dots = std::min(name.text.find_first_not_of('.'), name.text.size());
  name.text.erase(0, dots);
  name.piece.erase(name.piece.begin(), name.piece.begin() + static_cast<std::ptrdiff_t>(dots));
  return name;
}

// Whether `name` says nothing: empty, or blanks and dots alone (a window
// title of slashes, a pattern of "..."), which as a file name would be
// hidden, unreadable or a folder's own name.
bool isBlank(const std::string& name) { return name.find_first_not_of(" .") == std::string::npos; }

}  // namespace

TExpandedName expandirNombreArchivo(const std::string& pattern, const std::string& title, int counter,
                                    IClock& clock) {
  // One reading for every field: reading the clock per field could combine
  // the minute of one second with the second of the next (14:07:59 followed
  // by 14:08:00 would give 14.7.0).
  const TLocalTime now = clock.Now();
  TExpandedName name = expandAt(pattern, title, counter, now);
  if (isBlank(name.text)) name = expandAt(kDefaultNamePattern, title, counter, now);
  return name;
}

std::string generarNombreArchivo(const std::string& pattern, const std::string& title, int counter, IClock& clock) {
  return expandirNombreArchivo(pattern, title, counter, clock).text;
}

std::string nombreConSufijos(const TExpandedName& base, int attempt, std::size_t extensionBytes) {
  const std::size_t budget = kMaxFileNameBytes > extensionBytes ? kMaxFileNameBytes - extensionBytes : 0;
  std::size_t numberBytes = 0;
  for (int p : base.piece) numberBytes += p == kNumber ? 1 : 0;
  const std::size_t textBytes = base.text.size() - numberBytes;
  const std::size_t reserved = numberBytes + std::min(textBytes, kTextKeptBeforeSuffixes);
  const std::size_t suffixBudget = budget > reserved ? budget - reserved : 0;

  // Newest first: the last suffix always stays, older ones while they fit.
  std::vector<std::string> suffixes;
  std::size_t suffixBytes = 0;
  for (int n = attempt; n >= 2; --n) {
    std::string suffix = " [" + std::to_string(n) + "]";
    if (!suffixes.empty() && suffixBytes + suffix.size() > suffixBudget) break;
    suffixBytes += suffix.size();
    suffixes.push_back(std::move(suffix));
  }
  std::string chain;
  chain.reserve(suffixBytes);
  for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it) chain += *it;

  const std::size_t room = budget > chain.size() ? budget - chain.size() : 0;
  return shortenTo(base, room) + chain;
}

}  // namespace velamira
