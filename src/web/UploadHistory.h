#pragma once
// The user's own list of what they uploaded: each upload's share link and,
// where the service gave one, the link that takes it back. Kept in a text
// file of the program's own, readable by the user alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velamira::web {

struct TUploadRecord {
  std::int64_t time = 0;    // when it was uploaded, in seconds since 1970 (UTC)
  std::string shareUrl;     // a web address (IsWebAddress)
  std::string deleteUrl;    // empty when the service gave none
  std::string captureName;  // the file's name then, only for the user's eyes

  bool operator==(const TUploadRecord& other) const {
    return time == other.time && shareUrl == other.shareUrl && deleteUrl == other.deleteUrl &&
           captureName == other.captureName;
  }
};

// Seconds since 1970 now; tests pin their own.
using TEpochClock = std::function<std::int64_t()>;
std::int64_t EpochSecondsNow();

// The file, one upload a line, oldest first:
//
//   <time> TAB <share URL> TAB <delete URL or nothing> TAB <capture name> LF
//
// Lines starting with "#" are comments. A line that does not read as a
// record (edited by hand, cut short by a full disk) is skipped and dropped
// at the next write; the others are kept. Every write replaces the whole
// file through a temporary one in the same folder, so a crash leaves
// either the old list or the new one, and the file is only ever mode 0600.
// It never holds more than the newest `maxRecords` uploads.
class TUploadHistory {
 public:
  static constexpr std::size_t kMaxRecords = 500;
  // Longer lines cannot be records (two addresses of at most 2048
  // characters and a file name) and are skipped unread.
  static constexpr std::size_t kMaxLineBytes = 8192;

  explicit TUploadHistory(std::string path, std::size_t maxRecords = kMaxRecords);

  const std::string& Path() const { return path_; }

  // The uploads, oldest first; none when the file does not exist yet.
  // False, with `error` saying why in Spanish, when it exists but cannot
  // be read.
  bool Load(std::vector<TUploadRecord>& records, std::string& error) const;
  // Adds `record` at the end, dropping the oldest beyond the limit. Leaves
  // the file as it was, and says why, when it cannot be read or written.
  bool Add(const TUploadRecord& record, std::string& error);
  // Takes out every record with the same share and delete links.
  bool Remove(const TUploadRecord& record, std::string& error);

  // One record as a line of the file (without its LF), and back; false
  // for a line that is not one.
  static std::string FormatLine(const TUploadRecord& record);
  static bool ParseLine(const std::string& line, TUploadRecord& record);

 private:
  bool Save(const std::vector<TUploadRecord>& records, std::string& error);

  std::string path_;
  std::size_t maxRecords_;
};

// Where the history lives under a data folder (the XDG data home of the
// program, for one).
inline constexpr char kUploadHistoryFileName[] = "subidas.txt";

}  // namespace velamira::web
