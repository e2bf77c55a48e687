// Capture file names from the pattern in the options dialog.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CaptureDoubles.h"
#include "capture/FileNaming.h"
#include "capture/Utf8Text.h"

using namespace velamira;

namespace {

// 5 March 2014, 14:07:09: every field differs from the others and from the
// counter, and month, minute and second would show a leading zero if one
// crept in.
constexpr TLocalTime kMoment{2014, 3, 5, 14, 7, 9};
constexpr int kCounter = 3;

// The strings are std::string so that a title can carry an embedded NUL: std::string("ab\0cd", 5)
// keeps all five bytes, where a plain C string would stop after "ab".
struct NamingCase {
  const char* what;
  std::string pattern;
  std::string title;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as NamingCase. A failing case is then reported by its description instead of a dump of
// the struct's bytes.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.what; }

// The instantiated suite is called Patterns/Naming. The plain TEST(Naming, ...) cases below form a
// separate suite that does not use this fixture, so they have no GetParam().
class Naming : public ::testing::TestWithParam<NamingCase> {};

// The cases fix how %m is read: it is the minute when the nearest placeholder before it is %h, and
// the month otherwise. Literal text in between does not matter, so "%h h y %m min" gives "14 h y 7
// min". Another placeholder does, so "%h %s %m" gives "14 9 3". Each %h serves one %m: "%h%m%m"
// gives 14, 7, 3.
TEST_P(Naming, ExpandsThePattern) {
  const NamingCase& c = GetParam();
  test::FixedClock clock(kMoment);
  EXPECT_EQ(generarNombreArchivo(c.pattern, c.title, kCounter, clock), c.expected);
}

// Several rows depend on the order of expansion: dates first, then the title, then the counter.
// With title "50%", "%titulon" becomes "50%n" and then "503", while a %d inside a title stays as
// typed. The literal "\x01" "e" is split because a hex escape takes in every hex digit that
// follows, and 'e' is one. Tests are named by index because GoogleTest does not accept blanks or
// punctuation in test names.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Naming,
    ::testing::Values(
        NamingCase{"default pattern", "%d-%m-%a %h.%m.%s %n", "Bloc de notas", "5-3-2014 14.7.9 3"},
        NamingCase{"date only", "%d-%m-%a %n", "", "5-3-2014 3"},
        NamingCase{"minute only right after the hour", "%h%m%m", "", "1473"},
        NamingCase{"month before the hour, minute after", "%m %h %m", "", "3 14 7"},
        NamingCase{"another placeholder between hour and %m", "%h %s %m", "", "14 9 3"},
        NamingCase{"title between hour and %m", "%h %titulo %m", "x", "14 x 3"},
        NamingCase{"literal text between hour and %m", "%h h y %m min", "", "14 h y 7 min"},
        NamingCase{"placeholder after a lone percent", "%%d%%m", "", "%5%3"},
        NamingCase{"empty title vanishes", "[%titulo]", "", "[]"},
        NamingCase{"title preset", "%d-%m-%a %h.%m.%s (%titulo)", "Informe", "5-3-2014 14.7.9 (Informe)"},
        NamingCase{"counter in a title is expanded, dates are not", "%titulo - %n", "Informe %n %d %m %a %h %s",
                   "Informe 3 %d %m %a %h %s - 3"},
        NamingCase{"the title step does not expand its own insertion", "%titulo", "a %titulo b", "a %titulo b"},
        NamingCase{"counter step reads across title and pattern", "%titulon", "50%", "503"},
        NamingCase{"path in a title", "%titulo", "C:\\Docs\\a.txt - Bloc de notas", "C  Docs a.txt - Bloc de notas"},
        NamingCase{"all nine forbidden characters", "a/b\\c:d*e?f\"g<h>i|j", "", "a b c d e f g h i j"},
        NamingCase{"upper case stays as typed", "%D %M %A %H %S %N %TITULO %Titulo", "t",
                   "%D %M %A %H %S %N %TITULO %Titulo"},
        NamingCase{"no placeholders", "captura final", "t", "captura final"},
        NamingCase{"blanks are kept", "  %n  ", "", "  3  "},
        NamingCase{"UTF-8 title", "%titulo", "Año nuevo: señales/día — ¿qué?", "Año nuevo  señales día — ¿qué "},
        NamingCase{"NUL in a title cannot cut the path short", "%titulo.x", std::string("ab\0cd", 5), "ab cd.x"},
        NamingCase{"control characters in a title become blanks", "%titulo",
                   "a\tb\nc\rd\x01" "e\x1b[0mf\x7fg\x1fh", "a b c d e [0mf g h"},
        NamingCase{"control characters typed into the pattern too", "x\ty\x7f", "", "x y "},
        // No capture is hidden, and none is named by blanks and dots alone.
        NamingCase{"empty pattern gives the default name", "", "Bloc de notas", "5-3-2014 14.7.9 3"},
        NamingCase{"one dot gives the default name", ".", "", "5-3-2014 14.7.9 3"},
        NamingCase{"two dots give the default name", "..", "", "5-3-2014 14.7.9 3"},
        NamingCase{"blanks and dots give the default name", " . .. ", "", "5-3-2014 14.7.9 3"},
        NamingCase{"an empty title alone gives the default name", "%titulo", "", "5-3-2014 14.7.9 3"},
        NamingCase{"a title of dots gives the default name", "%titulo", "...", "5-3-2014 14.7.9 3"},
        NamingCase{"forbidden characters alone give the default name", "%titulo", "//:*", "5-3-2014 14.7.9 3"},
        NamingCase{"leading dots are dropped", "..%n", "", "3"},
        NamingCase{"a title's leading dots are dropped", "%titulo", ".bashrc - Editor", "bashrc - Editor"},
        NamingCase{"a dot after a blank stays", " .x", "", " .x"},
        NamingCase{"inner and trailing dots stay", "a..b.", "", "a..b."}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return "case" + std::to_string(info.index); });

// A single reading keeps the fields of one name consistent: with a second reading, the minute and
// the second could come from either side of a tick. The pattern repeats %d and %s to show that
// repeats cost no further reading.
TEST(Naming, ReadsTheClockOncePerName) {
  test::FixedClock clock(kMoment);
  generarNombreArchivo("%d %m %a %h.%m %s %d %s", "", kCounter, clock);
  EXPECT_EQ(clock.reads, 1);
}

// A zero field is written as "0", neither padded nor left out, and two-digit values such as 31, 12
// and the counter 10 come through whole.
TEST(Naming, NumbersHaveNoLeadingZeros) {
  test::FixedClock clock(TLocalTime{2009, 12, 31, 0, 0, 0});
  EXPECT_EQ(generarNombreArchivo(kDefaultNamePattern, "", 10, clock), "31-12-2009 0.0.0 10");
}

// The title contains no percent sign, so any '%' left in the name must come from the preset
// itself.
TEST(Naming, EveryPresetLeavesNoPlaceholderBehind) {
  test::FixedClock clock(kMoment);
  bool defaultIsPreset = false;
  for (const char* preset : kPresetNamePatterns) {
    const std::string name = generarNombreArchivo(preset, "Informe", kCounter, clock);
    EXPECT_EQ(name.find('%'), std::string::npos) << preset << " -> " << name;
    // Converting to std::string compares the text; two char pointers would be compared by address.
    defaultIsPreset = defaultIsPreset || std::string(preset) == kDefaultNamePattern;
  }
  EXPECT_TRUE(defaultIsPreset);
}

TEST(Naming, TheLegendHasOneLinePerPlaceholderAndAHint) {
  const std::string legend = kNamePatternLegend;
  std::vector<std::string> lines;
  // Splits on "\r\n". The piece after the last separator is also stored before the loop ends, so a
  // legend ending in a separator would yield one more, empty line.
  for (std::size_t start = 0;;) {
    const std::size_t end = legend.find("\r\n", start);
    lines.push_back(legend.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // An ASSERT, because the fixed indexes below would read past the end of a shorter vector. Ten
  // lines are eight entries, a blank line and the hint; %m has two entries, as month and as
  // minute.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "%a = Año");
  EXPECT_EQ(lines[4], "%m = Minuto");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "(Boton derecho para ver formatos predefinidos)");
  // The split consumes only complete "\r\n" pairs, so a lone '\r' or '\n' would still be inside a
  // line and is caught here.
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

std::string repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test must come first: with a shorter text the unsigned subtraction would wrap, and
  // compare would throw for a position past the end.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isWholeUtf8(const std::string& text) { return Utf8PrefixBytes(text, text.size()) == text; }

// Attempts count from 1, and attempt 1 adds no suffix; attempt 4 of "shot" is "shot [2] [3] [4]".
struct FitCase {
  const char* what;
  std::string pattern;
  std::string title;
  int counter;
  int attempt;
  std::string expected;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.what; }

class NameFitting : public ::testing::TestWithParam<FitCase> {};

// ".jpg": 251 bytes are left for the name itself.
TEST_P(NameFitting, KeepsNumbersAndTheNewestSuffixWithinTheLimit) {
  const FitCase& c = GetParam();
  test::FixedClock clock(kMoment);
  const TExpandedName base = expandirNombreArchivo(c.pattern, c.title, c.counter, clock);
  // The 4 is the length of ".jpg" in bytes, reserved out of 255.
  const std::string name = nombreConSufijos(base, c.attempt, 4);
  EXPECT_EQ(name, c.expected);
  EXPECT_LE(name.size(), 251u);
}

// The limit counts bytes, not characters. " - 52" takes 5 of the 251, leaving 246, which is 82
// times the three bytes of "日". With two-byte "ñ" and 8 bytes of suffixes, 243 remain, so 121
// letters fit and one byte goes unused.
INSTANTIATE_TEST_SUITE_P(
    Names, NameFitting,
    ::testing::Values(
        FitCase{"first attempt is the name itself", "shot", "", 1, 1, "shot"},
        FitCase{"suffixes accumulate", "shot", "", 1, 4, "shot [2] [3] [4]"},
        FitCase{"a long title is cut, the counter stays", "%titulo - %n", repeat("日", 99), 52, 1,
                repeat("日", 82) + " - 52"},
        FitCase{"the title is cut before the literal text around it", "[%titulo] %d-%m-%a %n", repeat("x", 300), 7,
                2, "[" + repeat("x", 234) + "] 5-3-2014 7 [2]"},
        FitCase{"a long title and suffixes", "%titulo", repeat("ñ", 200), 1, 3, repeat("ñ", 121) + " [2] [3]"},
        // "captura" and the 51 suffixes " [2]" .. " [52]" pass the limit:
        // the oldest suffix gives way, not the text.
        FitCase{"many collisions drop the oldest suffixes", "captura", "", 1, 52,
                "captura" + [] {
                  // Starts at 3 because " [2]" is the one dropped: 7 bytes of "captura", 7
                  // suffixes of 4 bytes and 43 of 5 make 250, and " [2]" would make it 254.
                  std::string chain;
                  for (int n = 3; n <= 52; ++n) chain += " [" + std::to_string(n) + "]";
                  return chain;
                }()},
        FitCase{"leading dots are dropped before the name is fitted", "..%titulo %n", repeat("x", 300), 3, 1,
                repeat("x", 249) + " 3"},
        FitCase{"only numbers: cut from the end as a last resort", repeat("%n", 30), "", 1234567890, 2,
                repeat("1234567890", 30).substr(0, 247) + " [2]"}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return "case" + std::to_string(info.index); });

// Once old suffixes are dropped or the title is cut, it is the newest suffix at the end that keeps
// names apart. The 3000 attempts go well past the point where the full chain stops fitting.
TEST(NameFitting, EveryAttemptGivesAnotherNameThatFits) {
  test::FixedClock clock(kMoment);
  for (const std::string& title : {std::string(), repeat("日", 99), repeat("a", 300)}) {
    const TExpandedName base = expandirNombreArchivo("%titulo captura %n", title, 3, clock);
    // A fresh set for each title, since uniqueness is required only among attempts on the same
    // base.
    std::set<std::string> names;
    for (int attempt = 1; attempt <= 3000; ++attempt) {
      const std::string name = nombreConSufijos(base, attempt, 4);
      ASSERT_LE(name.size(), 251u) << attempt;
      ASSERT_TRUE(isWholeUtf8(name)) << attempt;
      ASSERT_TRUE(attempt == 1 || endsWith(name, " [" + std::to_string(attempt) + "]")) << name;
      ASSERT_TRUE(names.insert(name).second) << "repeated: " << name;
    }
  }
}

// One limit serves both functions, as a count of code points for one and of bytes for the other.
// For "ñañaña" and 3, that is "ñañ" against "ña", because each "ñ" takes two bytes.
struct CutCase {
  const char* what;
  std::string text;
  std::size_t limit;
  std::string byCodePoints;
  std::string byBytes;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, NeverSplitsACharacter) {
  const CutCase& c = GetParam();
  EXPECT_EQ(Utf8Prefix(c.text, c.limit), c.byCodePoints);
  EXPECT_EQ(Utf8PrefixBytes(c.text, c.limit), c.byBytes);
}

// When the next character does not fit in the byte limit it is left out whole, so "日本語の" cut at 2
// bytes is empty. "\x80" "bc" is split because 'b' and 'c' would otherwise be read as part of the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Cut,
    ::testing::Values(CutCase{"short ASCII stays", "abc", 5, "abc", "abc"},
                      CutCase{"ASCII at the limit", "abcdef", 3, "abc", "abc"},
                      CutCase{"two-byte letters", "ñañaña", 3, "ñañ", "ña"},
                      CutCase{"three-byte letters", "日本語の", 2, "日本", ""},
                      CutCase{"four-byte character at the cut", "a😀b", 2, "a😀", "a"},
                      CutCase{"limit zero", "ñ", 0, "", ""},
                      CutCase{"stray continuation byte joins the character before", "a\x80" "bc", 2, "a\x80" "b",
                              "a\x80"}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
