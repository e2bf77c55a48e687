// Capture file names from the pattern in the options dialog.

#include <gtest/gtest.h>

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

struct NamingCase {
  const char* what;
  std::string pattern;
  std::string title;
  std::string expected;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.what; }

class Naming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(Naming, ExpandsThePattern) {
  const NamingCase& c = GetParam();
  test::FixedClock clock(kMoment);
  EXPECT_EQ(generarNombreArchivo(c.pattern, c.title, kCounter, clock), c.expected);
}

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
        NamingCase{"empty pattern", "", "Bloc de notas", ""},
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
        NamingCase{"dot names stay, the caller adds an extension", "..", "", ".."}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return "case" + std::to_string(info.index); });

TEST(Naming, ReadsTheClockOncePerName) {
  test::FixedClock clock(kMoment);
  generarNombreArchivo("%d %m %a %h.%m %s %d %s", "", kCounter, clock);
  EXPECT_EQ(clock.reads, 1);
}

TEST(Naming, NumbersHaveNoLeadingZeros) {
  test::FixedClock clock(TLocalTime{2009, 12, 31, 0, 0, 0});
  EXPECT_EQ(generarNombreArchivo(kDefaultNamePattern, "", 10, clock), "31-12-2009 0.0.0 10");
}

TEST(Naming, EveryPresetLeavesNoPlaceholderBehind) {
  test::FixedClock clock(kMoment);
  bool defaultIsPreset = false;
  for (const char* preset : kPresetNamePatterns) {
    const std::string name = generarNombreArchivo(preset, "Informe", kCounter, clock);
    EXPECT_EQ(name.find('%'), std::string::npos) << preset << " -> " << name;
    defaultIsPreset = defaultIsPreset || std::string(preset) == kDefaultNamePattern;
  }
  EXPECT_TRUE(defaultIsPreset);
}

TEST(Naming, TheLegendHasOneLinePerPlaceholderAndAHint) {
  const std::string legend = kNamePatternLegend;
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = legend.find("\r\n", start);
    lines.push_back(legend.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "%a = Año");
  EXPECT_EQ(lines[4], "%m = Minuto");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "(Boton derecho para ver formatos predefinidos)");
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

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
