/*
 * Shortens UTF-8 text to a number of code points or bytes without splitting a character, by
 * cutting just before a byte that is not a continuation byte.
 */
#include "capture/Utf8Text.h"

namespace velamira {

namespace {
bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }
}  // namespace

std::string Utf8Prefix(const std::string& text, std::size_t maxCodePoints) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isContinuation(text[i])) continue;
    if (characters == maxCodePoints) return text.substr(0, i);
    ++characters;
  }
  return text;
}

std::string Utf8PrefixBytes(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // For "añb" (61 C3 B1 62) and a limit of 2, text[2] is B1, so the cut moves back to 1 and leaves
  // "a".
  std::size_t cut = maxBytes;
  while (cut > 0 && isContinuation(text[cut])) --cut;
  return text.substr(0, cut);
}

}  // namespace velamira
