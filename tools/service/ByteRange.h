#pragma once
// The Range header of a request for a video (RFC 9110, section 14): browsers
// ask for a video piece by piece, and Safari plays none that is only ever
// sent whole.

#include <cstdint>
#include <string>

namespace velamira::service {

enum class TRangeAnswer {
  Whole,          // no range the service serves: the whole file, 200
  Part,           // one satisfiable range: 206 with Content-Range
  Unsatisfiable,  // one range starting past the end: 416
};

struct TByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// What to send for the Range header `value` of a file of `size` bytes. One
// range is served: "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX"
// (the unit in any case, blanks around the value ignored), cut at the end
// of the file. A range starting at or past the end, or an empty suffix, is
// unsatisfiable. Anything else (several ranges, another unit, LAST before
// FIRST, numbers of more than 19 digits, stray characters) is ignored, as
// the RFC allows: the whole file is sent.
TRangeAnswer ParseByteRange(const std::string& value, std::uint64_t size, TByteRange& range);

}  // namespace velamira::service
