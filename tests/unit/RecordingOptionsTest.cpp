// The recording's options and the screen-sharing permission as the settings
// keep them: defaults, what is written, and what a damaged file reads back as.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

#include "SettingsDoubles.h"
#include "platform/SettingsNames.h"
#include "recording/RecordingOptions.h"

namespace velamira {
namespace {

using test::MemorySettingsStore;
using test::OtherKind;
using test::StoredValue;
using T = TRecordingOptions;

// Three stores that hold nothing usable must load alike: one without the key, one whose key exists
// but has no values, and one whose key exists but cannot be opened. A failed open therefore yields
// the defaults, not an error.
TEST(RecordingOptions, AreTheDefaultsWithoutSettings) {
  MemorySettingsStore none;
  MemorySettingsStore empty;
  empty.keyExists = true;
  MemorySettingsStore unopenable;
  unopenable.keyExists = true;
  unopenable.openFails = true;
  for (MemorySettingsStore* store : {&none, &empty, &unopenable}) {
    const TRecordingOptions options = LoadRecordingOptions(*store);
    EXPECT_EQ(options.format, TClipFormat::Gif);
    EXPECT_EQ(options.gifRate, 15);
    EXPECT_EQ(options.mp4Rate, 30);
    EXPECT_EQ(options.maxMinutes, 5);
    EXPECT_EQ(options.MaxLength(), std::chrono::minutes(5));
    EXPECT_EQ(LoadScreenCastToken(*store), "");
  }
  EXPECT_EQ(none.opens, 0) << "no key: nothing to open, so nothing is created";
}

// Both saves go to the same store, so the second also has to replace what the first left. The
// numbers sit on the edges of what loads: 50 for the GIF rate and 60 minutes are kept here, while
// 51 and 61 read as defaults in the damaged rows below.
TEST(RecordingOptions, SurviveARoundTripAsTextAndNumbers) {
  MemorySettingsStore store;
  TRecordingOptions mp4;
  mp4.format = TClipFormat::Mp4;
  mp4.gifRate = 50;
  mp4.mp4Rate = 1;
  mp4.maxMinutes = 60;
  ASSERT_TRUE(SaveRecordingOptions(store, mp4));
  // The format as its name, like the capture format; the rest as numbers.
  EXPECT_EQ(store.Text("grabacionFormato"), "MP4");
  EXPECT_EQ(store.Integer("grabacionImagenesGif"), 50);
  EXPECT_EQ(store.Integer("grabacionImagenesMp4"), 1);
  EXPECT_EQ(store.Integer("grabacionMinutos"), 60);
  EXPECT_EQ(LoadRecordingOptions(store), mp4);
  // Rate() follows the format: with MP4 chosen it gives mp4Rate, 1, and not the GIF rate of 50.
  EXPECT_EQ(LoadRecordingOptions(store).Rate(), 1);

  // The format and mp4Rate stay at their defaults here, and they must be written all the same: a
  // save that skipped default values would leave the MP4 format and the rate of 1 from the first
  // save in the store.
  TRecordingOptions gif;
  gif.gifRate = 7;
  gif.maxMinutes = 1;
  ASSERT_TRUE(SaveRecordingOptions(store, gif));
  EXPECT_EQ(store.Text("grabacionFormato"), "GIF");
  EXPECT_EQ(LoadRecordingOptions(store), gif);
  EXPECT_EQ(LoadRecordingOptions(store).Rate(), 7);
}

TEST(RecordingOptions, ASaveThatCannotBeStoredSaysSo) {
  MemorySettingsStore store;
  // The failure comes at the close, after the values have been handed over, so a save has to
  // report the result of closing and not only that of opening. Nothing may have reached the stored
  // values by then.
  store.closeFails = true;
  TRecordingOptions options;
  options.format = TClipFormat::Mp4;
  EXPECT_FALSE(SaveRecordingOptions(store, options));
  EXPECT_TRUE(store.values.empty());
  EXPECT_FALSE(SaveScreenCastToken(store, "abc"));

  MemorySettingsStore unopenable;
  unopenable.openFails = true;
  EXPECT_FALSE(SaveRecordingOptions(unopenable, options));
  EXPECT_FALSE(SaveScreenCastToken(unopenable, "abc"));
}

// One damaged value among good ones: that value reads as its default and the
// others as stored.
struct DamagedRow {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits or underscores.
  const char* name;
  const char* setting;
  // May be of a different kind from the one the setting expects, as in the rows that put a number
  // in the format or text in a rate.
  StoredValue value;
  TRecordingOptions expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DamagedRow; without it a failure would show the row as raw bytes.
void PrintTo(const DamagedRow& row, std::ostream* out) { *out << row.name; }

class RecordingOptionsDamaged : public ::testing::TestWithParam<DamagedRow> {};

TEST_P(RecordingOptionsDamaged, ReadsAsTheDefault) {
  MemorySettingsStore store;
  store.keyExists = true;
  // Each good value differs from its default (MP4, 20, 25 and 10 against GIF, 15, 30 and 5), so a
  // fallback of the damaged setting shows, and so does one that wrongly spreads to its neighbours.
  store.values = {{"grabacionFormato", std::string("MP4")},
                  {"grabacionImagenesGif", 20},
                  {"grabacionImagenesMp4", 25},
                  {"grabacionMinutos", 10}};
  store.values[GetParam().setting] = GetParam().value;
  EXPECT_EQ(LoadRecordingOptions(store), GetParam().expected);
}

// The default arguments repeat the good values stored in ReadsAsTheDefault and must change with
// them. A row spells out arguments up to the one it expects to differ: Stored(TClipFormat::Mp4,
// 20, 30) is the good set with only the MP4 rate back at 30.
TRecordingOptions Stored(TClipFormat format = TClipFormat::Mp4, int gif = 20, int mp4 = 25, int minutes = 10) {
  TRecordingOptions options;
  options.format = format;
  options.gifRate = gif;
  options.mp4Rate = mp4;
  options.maxMinutes = minutes;
  return options;
}

// Two rows are not fallbacks: "mp4" in lower case still reads as MP4, and an MP4 rate of 60 is
// kept while 61 becomes 30. The text "10" for the minutes must give 5, which shows that text is
// not converted to a number.
INSTANTIATE_TEST_SUITE_P(
    Values, RecordingOptionsDamaged,
    ::testing::Values(
        DamagedRow{"UnknownFormat", "grabacionFormato", std::string("WEBM"), Stored(TClipFormat::Gif)},
        DamagedRow{"EmptyFormat", "grabacionFormato", std::string(""), Stored(TClipFormat::Gif)},
        DamagedRow{"FormatAsNumber", "grabacionFormato", 1, Stored(TClipFormat::Gif)},
        DamagedRow{"FormatInLowerCase", "grabacionFormato", std::string("mp4"), Stored(TClipFormat::Mp4)},
        DamagedRow{"GifRateZero", "grabacionImagenesGif", 0, Stored(TClipFormat::Mp4, 15)},
        DamagedRow{"GifRateAboveGifLimit", "grabacionImagenesGif", 51, Stored(TClipFormat::Mp4, 15)},
        DamagedRow{"GifRateAsText", "grabacionImagenesGif", std::string("quince"), Stored(TClipFormat::Mp4, 15)},
        DamagedRow{"GifRateOfAnotherKind", "grabacionImagenesGif", OtherKind{}, Stored(TClipFormat::Mp4, 15)},
        DamagedRow{"Mp4RateNegative", "grabacionImagenesMp4", -30, Stored(TClipFormat::Mp4, 20, 30)},
        DamagedRow{"Mp4RateAboveLimit", "grabacionImagenesMp4", 61, Stored(TClipFormat::Mp4, 20, 30)},
        DamagedRow{"Mp4RateAtItsLimit", "grabacionImagenesMp4", 60, Stored(TClipFormat::Mp4, 20, 60)},
        DamagedRow{"MinutesZero", "grabacionMinutos", 0, Stored(TClipFormat::Mp4, 20, 25, 5)},
        DamagedRow{"MinutesAboveAnHour", "grabacionMinutos", 61, Stored(TClipFormat::Mp4, 20, 25, 5)},
        DamagedRow{"MinutesAsText", "grabacionMinutos", std::string("10"), Stored(TClipFormat::Mp4, 20, 25, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenCastToken, SurvivesARoundTripAndCanBeForgotten) {
  MemorySettingsStore store;
  const std::string token = "3f2a9c1e-8b7d-4e6f-a5c4-1d2e3f4a5b6c";
  ASSERT_TRUE(SaveScreenCastToken(store, token));
  EXPECT_EQ(store.Text("grabacionPermiso"), token);
  EXPECT_EQ(LoadScreenCastToken(store), token);
  // The recording options live beside it and leave it alone.
  ASSERT_TRUE(SaveRecordingOptions(store, TRecordingOptions{}));
  EXPECT_EQ(LoadScreenCastToken(store), token);

  ASSERT_TRUE(SaveScreenCastToken(store, ""));
  EXPECT_EQ(LoadScreenCastToken(store), "");
}

// Rejected are values of another kind, and text with a space, a line break or letters outside
// ASCII, or longer than 256 characters. Each gets a fresh store, so no result depends on the value
// before it.
TEST(ScreenCastToken, ADamagedOneIsNoToken) {
  const StoredValue damaged[] = {42,
                                 OtherKind{},
                                 std::string("a b"),
                                 std::string("abc\n--fake"),
                                 std::string("ñandú"),
                                 std::string(257, 'x')};
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    MemorySettingsStore store;
    store.keyExists = true;
    store.values["grabacionPermiso"] = damaged[i];
    EXPECT_EQ(LoadScreenCastToken(store), "") << "value " << i;
  }
  // The longest token that still loads: the same letter 256 times is accepted, so the 257 above
  // fail for their length alone.
  MemorySettingsStore longest;
  longest.keyExists = true;
  longest.values["grabacionPermiso"] = std::string(256, 'x');
  EXPECT_EQ(LoadScreenCastToken(longest), std::string(256, 'x'));
}

// The settings file drops names it does not know when it is written.
TEST(RecordingOptions, EverySettingIsOneTheFileKeeps) {
  // The list is kept by hand: a new recording setting is checked only once its name is added here
  // too.
  for (const char* name : {kRecordingFormatSetting, kRecordingGifRateSetting, kRecordingMp4RateSetting,
                           kRecordingMinutesSetting, kScreenCastTokenSetting}) {
    EXPECT_NE(std::find(kSettingNames.begin(), kSettingNames.end(), name), kSettingNames.end()) << name;
  }
}

}  // namespace
}  // namespace velamira
