#pragma once
// The recording's options, as the options dialog shows them under
// "Grabación" and the settings file keeps them.

#include <chrono>
#include <string>

#include "platform/Ports.h"
#include "recording/RecordingSession.h"

namespace velamira {

// The names the settings file keeps them under.
inline constexpr char kRecordingFormatSetting[] = "grabacionFormato";  // "GIF" or "MP4"
inline constexpr char kRecordingGifRateSetting[] = "grabacionImagenesGif";
inline constexpr char kRecordingMp4RateSetting[] = "grabacionImagenesMp4";
inline constexpr char kRecordingMinutesSetting[] = "grabacionMinutos";
inline constexpr char kScreenCastTokenSetting[] = "grabacionPermiso";

struct TRecordingOptions {
  static constexpr int kDefaultGifRate = 15;
  static constexpr int kDefaultMp4Rate = 30;
  static constexpr int kMinRate = 1;
  // GIF delays are counted in hundredths of a second, and browsers show any
  // delay under two of them as ten: 50 frames a second is GIF's limit.
  static constexpr int kMaxGifRate = 50;
  static constexpr int kMaxMp4Rate = 60;
  static constexpr int kDefaultMaxMinutes = 5;
  static constexpr int kMinMaxMinutes = 1;
  static constexpr int kMaxMaxMinutes = 60;

  TClipFormat format = TClipFormat::Gif;
  int gifRate = kDefaultGifRate;
  int mp4Rate = kDefaultMp4Rate;
  int maxMinutes = kDefaultMaxMinutes;

  int Rate() const { return format == TClipFormat::Mp4 ? mp4Rate : gifRate; }
  std::chrono::seconds MaxLength() const { return std::chrono::minutes(maxMinutes); }
  static int MaxRate(TClipFormat clip) { return clip == TClipFormat::Mp4 ? kMaxMp4Rate : kMaxGifRate; }

  bool operator==(const TRecordingOptions& o) const {
    return format == o.format && gifRate == o.gifRate && mp4Rate == o.mp4Rate && maxMinutes == o.maxMinutes;
  }
  bool operator!=(const TRecordingOptions& o) const { return !(*this == o); }
};

// Where the recording reads its options when it starts: the options dialog,
// whose controls are the options.
class IRecordingOptions {
 public:
  virtual ~IRecordingOptions() = default;
  virtual TRecordingOptions RecordingOptions() const = 0;
};

// Reads the options; a value that is missing or out of range gives its
// default.
TRecordingOptions LoadRecordingOptions(ISettingsStore& store);
// Keeps them; false when they could not be stored.
bool SaveRecordingOptions(ISettingsStore& store, const TRecordingOptions& options);

// The desktop's permission to share the screen again without asking (the
// ScreenCast portal's restore token); empty when there is none, or when the
// stored one cannot be a token (see the .cpp). Saving "" forgets it.
std::string LoadScreenCastToken(ISettingsStore& store);
bool SaveScreenCastToken(ISettingsStore& store, const std::string& token);

}  // namespace velamira
