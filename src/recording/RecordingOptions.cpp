#include "recording/RecordingOptions.h"

#include <cctype>
#include <exception>
#include <memory>

namespace velamira {

namespace {

// As stored: the format's usual name, as the capture format is kept.
constexpr char kStoredGif[] = "GIF";
constexpr char kStoredMp4[] = "MP4";

// Portals hand out short ASCII tokens (a UUID, in practice); anything else
// in the file was damaged or written by hand, and passing it on would only
// make the desktop refuse the request instead of asking the user.
constexpr std::size_t kMaxTokenLength = 256;

bool SameLetters(const std::string& text, const char* word) {
  std::size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return i == text.size();
}

// The stored integer when it is one and lies within [low, high]; otherwise
// `fallback`. A value outside the range was not written by the program (the
// dialog cannot make one), so it is not taken as a hint either way.
int ReadInRange(ISettingsKey& key, const char* name, int low, int high, int fallback) {
  try {
    const int value = key.ReadInteger(name);
    return value >= low && value <= high ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

bool CanBeToken(const std::string& token) {
  if (token.size() > kMaxTokenLength) return false;
  for (const char c : token) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

TRecordingOptions LoadRecordingOptions(ISettingsStore& store) {
  using T = TRecordingOptions;
  TRecordingOptions options;
  try {
    if (!store.KeyExists()) return options;
    const std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return options;
    try {
      const std::string format = key->ReadString(kRecordingFormatSetting);
      if (SameLetters(format, kStoredMp4)) options.format = TClipFormat::Mp4;
    } catch (const std::exception&) {
      // Not text: the default format.
    }
    options.gifRate = ReadInRange(*key, kRecordingGifRateSetting, T::kMinRate, T::kMaxGifRate, T::kDefaultGifRate);
    options.mp4Rate = ReadInRange(*key, kRecordingMp4RateSetting, T::kMinRate, T::kMaxMp4Rate, T::kDefaultMp4Rate);
    options.maxMinutes =
        ReadInRange(*key, kRecordingMinutesSetting, T::kMinMaxMinutes, T::kMaxMaxMinutes, T::kDefaultMaxMinutes);
  } catch (const std::exception&) {
    // The store itself failed: what was read so far stands.
  }
  return options;
}

bool SaveRecordingOptions(ISettingsStore& store, const TRecordingOptions& options) {
  try {
    const std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return false;
    key->WriteString(kRecordingFormatSetting, options.format == TClipFormat::Mp4 ? kStoredMp4 : kStoredGif);
    key->WriteInteger(kRecordingGifRateSetting, options.gifRate);
    key->WriteInteger(kRecordingMp4RateSetting, options.mp4Rate);
    key->WriteInteger(kRecordingMinutesSetting, options.maxMinutes);
    key->Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string LoadScreenCastToken(ISettingsStore& store) {
  try {
    if (!store.KeyExists()) return {};
    const std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return {};
    std::string token = key->ReadString(kScreenCastTokenSetting);
    return CanBeToken(token) ? token : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

bool SaveScreenCastToken(ISettingsStore& store, const std::string& token) {
  try {
    const std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return false;
    key->WriteString(kScreenCastTokenSetting, token);
    key->Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velamira
