#pragma once
// Window titles as X clients store them, made into the UTF-8 text the rest of
// the program shows and puts into file names.

#include <cstddef>
#include <string>

namespace velamira {

enum class TTitleEncoding { Utf8, Latin1 };

constexpr std::size_t kMaxTitleCodePoints = 99;

// At most `maxCodePoints` characters of the title, always valid UTF-8: a
// malformed UTF-8 sequence becomes U+FFFD, and the text ends at the first NUL
// (some clients store a terminator, and a NUL cannot be part of a file name).
std::string TitleToUtf8(const char* data, std::size_t size, TTitleEncoding encoding,
                        std::size_t maxCodePoints = kMaxTitleCodePoints);

}  // namespace velamira
