// Window titles from X properties into the program's UTF-8: Latin-1 and
// UTF-8 sources, malformed sequences as clients do store them, and the cut
// after the 99th character that never splits one.

#include <gtest/gtest.h>

#include <string>

#include "platform/qt/x11/WindowTitle.h"

namespace velamira {
namespace {

// Counts pieces, not bytes: 99 copies of a two-byte character make 198 bytes. A count of zero or
// less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// U+FFFD in UTF-8, three bytes. The table expects one for each malformed byte, not one for each
// broken sequence: the three bytes of the encoded surrogate become three of these.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(WindowTitle, BecomesValidUtf8OfAtMostTheCharactersAsked) {
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
  const struct {
    const char* name;
    // The rows with a stored zero byte build the string with an explicit length, since a plain
    // literal would end at that byte and the rest would never reach the converter.
    std::string bytes;
    TTitleEncoding encoding;
    // Limits the characters in the result, replacements included: 98 letters and the clef fill 99
    // characters with 102 bytes, so "xyz" is dropped.
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"ASCII", "Hola", TTitleEncoding::Utf8, 99, "Hola"},
      {"empty", "", TTitleEncoding::Utf8, 99, ""},
      {"UTF-8 of every length", "\xC3\xB1\xE2\x82\xAC" + clef, TTitleEncoding::Utf8, 99,
       "\xC3\xB1\xE2\x82\xAC" + clef},
      {"Latin-1", "Caf\xE9 \xA1s\xED!", TTitleEncoding::Latin1, 99, "Caf\xC3\xA9 \xC2\xA1s\xC3\xAD!"},
      {"Latin-1 control range", "\x80\xFF", TTitleEncoding::Latin1, 99, "\xC2\x80\xC3\xBF"},
      {"cut after 99 two-byte characters", Repeat("\xC3\xA9", 150), TTitleEncoding::Utf8, 99,
       Repeat("\xC3\xA9", 99)},
      {"cut after a four-byte character", Repeat("a", 98) + clef + "xyz", TTitleEncoding::Utf8, 99,
       Repeat("a", 98) + clef},
      {"cut in Latin-1", Repeat("\xF1", 120), TTitleEncoding::Latin1, 99, Repeat("\xC3\xB1", 99)},
      {"a smaller limit", "ab" + clef + "c", TTitleEncoding::Utf8, 3, "ab" + clef},
      {"sequence cut at the end", "ab\xE2\x82", TTitleEncoding::Utf8, 99, "ab" + kReplacement + kReplacement},
      {"lone continuation byte", "a\x80z", TTitleEncoding::Utf8, 99, "a" + kReplacement + "z"},
      {"overlong slash", "\xC0\xAF", TTitleEncoding::Utf8, 99, kReplacement + kReplacement},
      {"surrogate", "\xED\xA0\x80", TTitleEncoding::Utf8, 99, Repeat(kReplacement, 3)},
      {"past U+10FFFF", "\xF4\x90\x80\x80", TTitleEncoding::Utf8, 99, Repeat(kReplacement, 4)},
      {"invalid lead byte", "\xF8z", TTitleEncoding::Utf8, 99, kReplacement + "z"},
      {"lead byte before ASCII", "\xC3z", TTitleEncoding::Utf8, 99, kReplacement + "z"},
      {"malformed bytes count as characters", Repeat("\xFF", 120), TTitleEncoding::Utf8, 99,
       Repeat(kReplacement, 99)},
      {"stored terminator", std::string("abc\0def", 7), TTitleEncoding::Utf8, 99, "abc"},
      {"Latin-1 terminator", std::string("ab\0c", 4), TTitleEncoding::Latin1, 99, "ab"},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the name tells which row failed.
    SCOPED_TRACE(c.name);
    // A failed row does not stop the ones after it.
    EXPECT_EQ(TitleToUtf8(c.bytes.data(), c.bytes.size(), c.encoding, c.max), c.expected);
  }
}

TEST(WindowTitle, KeepsNinetyNineCharactersByDefault) {
  EXPECT_EQ(kMaxTitleCodePoints, 99u);
  const std::string title = Repeat("\xE5\xAD\x97", 100);  // a CJK character, three bytes
  // Leaves the limit out so that the default argument is what cuts: 300 bytes go in and 297 are
  // expected back.
  EXPECT_EQ(TitleToUtf8(title.data(), title.size(), TTitleEncoding::Utf8), Repeat("\xE5\xAD\x97", 99));
}

}  // namespace
}  // namespace velamira
