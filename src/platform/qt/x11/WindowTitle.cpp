/*
 * Turns the raw bytes of a window title into UTF-8. TitleToUtf8 reads one code point per step,
 * through DecodeUtf8 or straight from a Latin-1 byte, and AppendCodePoint encodes it again.
 * Decoding and encoding anew, instead of copying, keeps the output valid whatever the input holds.
 */
#include "platform/qt/x11/WindowTitle.h"

#include <cstdint>

namespace velamira {

namespace {

// Checks nothing itself: callers must pass a code point up to U+10FFFF that is no surrogate.
// U+00E9 takes the second branch and becomes 0xC3 0xA9.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at data[i]. Overlong forms, surrogates, values
// past U+10FFFF and cut sequences are malformed: they yield U+FFFD and
// consume one byte, so that the next valid character is not lost.
std::uint32_t DecodeUtf8(const unsigned char* data, std::size_t size, std::size_t& i) {
  const unsigned char lead = data[i];
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  std::uint32_t cp = 0;
  std::uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Callers ensure i < size, so the unsigned subtraction cannot wrap.
  if (size - i < static_cast<std::size_t>(length)) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = data[i + k];
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // The bytes 0xC0 0x80 decode to 0, below the minimum of 0x80, so an overlong NUL becomes U+FFFD
  // and no zero slips into the text.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

}  // namespace

std::string TitleToUtf8(const char* data, std::size_t size, TTitleEncoding encoding, std::size_t maxCodePoints) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < size && count < maxCodePoints && bytes[i] != 0) {
    // A Latin-1 byte equals its code point. Either branch advances i by at least one, so the loop
    // ends.
    const std::uint32_t cp = encoding == TTitleEncoding::Latin1 ? bytes[i++] : DecodeUtf8(bytes, size, i);
    AppendCodePoint(out, cp);
    ++count;
  }
  return out;
}

}  // namespace velamira
