#pragma once
// Cutting UTF-8 text to a length without leaving half a character behind.
// Window titles and file names reach us as UTF-8 and go on to Qt and to the
// file system, both of which turn a broken sequence into garbage.

#include <cstddef>
#include <string>

namespace velamira {

// The first `maxCodePoints` characters of `text`. Every byte that is not a
// continuation byte starts a character, so that text which is not valid UTF-8
// is still cut somewhere and never grows.
std::string Utf8Prefix(const std::string& text, std::size_t maxCodePoints);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a multi-byte character.
std::string Utf8PrefixBytes(const std::string& text, std::size_t maxBytes);

}  // namespace velamira
