/*
 * Reads the header text in steps: trim the blanks, check the unit, split at the first dash, then
 * treat an empty left side as a suffix and anything else as a start. `range` is written only when
 * the answer is Part.
 */
#include "ByteRange.h"

#include <strings.h>

#include <cstdlib>

namespace velamira::service {

namespace {

bool ParseNumber(const std::string& text, std::uint64_t& value) {
  // Nineteen nines still fit in 64 bits, so the conversion cannot overflow. The digits-only test
  // also turns down lists: "0-1,5-9" leaves "1,5-9" after the first dash.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

TRangeAnswer ParseByteRange(const std::string& value, std::uint64_t size, TByteRange& range) {
  const std::size_t begin = value.find_first_not_of(" \t");
  if (begin == std::string::npos) return TRangeAnswer::Whole;
  const std::string text = value.substr(begin, value.find_last_not_of(" \t") - begin + 1);
  if (text.size() < 6 || ::strncasecmp(text.c_str(), "bytes=", 6) != 0) return TRangeAnswer::Whole;
  const std::string bounds = text.substr(6);
  const std::size_t dash = bounds.find('-');
  if (dash == std::string::npos) return TRangeAnswer::Whole;
  const std::string before = bounds.substr(0, dash);
  const std::string after = bounds.substr(dash + 1);

  if (before.empty()) {
    std::uint64_t suffix = 0;
    if (!ParseNumber(after, suffix)) return TRangeAnswer::Whole;
    if (suffix == 0 || size == 0) return TRangeAnswer::Unsatisfiable;
    // Of 1000 bytes, "bytes=-200" gives 800 to 999, and a suffix of 5000 gives 0 to 999.
    range.first = suffix >= size ? 0 : size - suffix;
    range.last = size - 1;
    return TRangeAnswer::Part;
  }
  std::uint64_t first = 0;
  std::uint64_t last = UINT64_MAX;
  if (!ParseNumber(before, first) || (!after.empty() && !ParseNumber(after, last)) || last < first) {
    return TRangeAnswer::Whole;
  }
  // An empty file always ends here, so `size - 1` below cannot wrap.
  if (first >= size) return TRangeAnswer::Unsatisfiable;
  range.first = first;
  range.last = last >= size ? size - 1 : last;
  return TRangeAnswer::Part;
}

}  // namespace velamira::service
