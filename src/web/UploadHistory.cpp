#include "web/UploadHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <utility>

#include "web/WebService.h"

namespace velamira::web {

namespace {

constexpr char kFileHeading[] = "# Velamira: mis subidas (fecha, enlace, enlace para borrar, captura)";
constexpr std::size_t kMaxCaptureNameBytes = 1024;

std::string SystemReason(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates `folder` and the folders above it that are missing, readable by
// the user alone.
bool MakeFolders(const std::string& folder, std::string& error) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    error = "no se pudo crear la carpeta " + folder + ": " + SystemReason(ENOTDIR);
    return false;
  }
  const std::string parent = FolderOf(folder);
  if (parent != folder && !MakeFolders(parent, error)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "no se pudo crear la carpeta " + folder + ": " + SystemReason(errno);
    return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

// A file name is shown, never opened: what could break a line or a field
// becomes a blank.
std::string PrintableName(const std::string& name) {
  std::string clean = name.substr(0, kMaxCaptureNameBytes);
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return clean;
}

bool ParseTime(const std::string& text, std::int64_t& time) {
  if (text.empty() || text.size() > 18) return false;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  time = value;
  return true;
}

}  // namespace

std::int64_t EpochSecondsNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

TUploadHistory::TUploadHistory(std::string path, std::size_t maxRecords)
    : path_(std::move(path)), maxRecords_(maxRecords == 0 ? 1 : maxRecords) {}

std::string TUploadHistory::FormatLine(const TUploadRecord& record) {
  return std::to_string(record.time) + '\t' + record.shareUrl + '\t' + record.deleteUrl + '\t' +
         PrintableName(record.captureName);
}

bool TUploadHistory::ParseLine(const std::string& line, TUploadRecord& record) {
  std::string fields[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t tab = line.find('\t', start);
    if ((tab == std::string::npos) != (i == 3)) return false;  // exactly four fields
    fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    start = tab + 1;
  }
  TUploadRecord read;
  if (!ParseTime(fields[0], read.time)) return false;
  if (!IsWebAddress(fields[1])) return false;
  if (!fields[2].empty() && !IsDeleteLinkShape(fields[2])) return false;
  read.shareUrl = std::move(fields[1]);
  read.deleteUrl = std::move(fields[2]);
  read.captureName = PrintableName(fields[3]);
  record = std::move(read);
  return true;
}

bool TUploadHistory::Load(std::vector<TUploadRecord>& records, std::string& error) const {
  records.clear();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing uploaded yet (a folder on the way missing, or a file there).
    if (errno == ENOENT || errno == ENOTDIR) return true;
    error = "no se pudo leer " + path_ + ": " + SystemReason(errno);
    return false;
  }
  // Read in pieces and keep only the newest records, so that a file grown
  // by someone else, or one long line, costs no more memory than the
  // limit allows.
  std::deque<TUploadRecord> newest;
  std::string line;
  bool overlong = false;
  const auto endLine = [&] {
    if (!overlong) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      TUploadRecord record;
      if (!line.empty() && line[0] != '#' && ParseLine(line, record)) {
        newest.push_back(std::move(record));
        if (newest.size() > maxRecords_) newest.pop_front();
      }
    }
    line.clear();
    overlong = false;
  };
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "no se pudo leer " + path_ + ": " + SystemReason(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        endLine();
      } else if (!overlong) {
        line.push_back(buffer[i]);
        if (line.size() > kMaxLineBytes) {
          overlong = true;
          line.clear();
        }
      }
    }
  }
  ::close(fd);
  // A last line without its LF may have been cut short: it still counts
  // when it reads as a whole record.
  if (!line.empty() || overlong) endLine();
  records.assign(std::make_move_iterator(newest.begin()), std::make_move_iterator(newest.end()));
  return true;
}

bool TUploadHistory::Add(const TUploadRecord& record, std::string& error) {
  std::vector<TUploadRecord> records;
  // A file that is there but cannot be read is not replaced by one that
  // would hold this upload alone.
  if (!Load(records, error)) return false;
  records.push_back(record);
  if (records.size() > maxRecords_) records.erase(records.begin(), records.end() - maxRecords_);
  return Save(records, error);
}

bool TUploadHistory::Remove(const TUploadRecord& record, std::string& error) {
  std::vector<TUploadRecord> records;
  if (!Load(records, error)) return false;
  const auto same = [&](const TUploadRecord& r) {
    return r.shareUrl == record.shareUrl && r.deleteUrl == record.deleteUrl;
  };
  std::vector<TUploadRecord> kept;
  for (TUploadRecord& r : records) {
    if (!same(r)) kept.push_back(std::move(r));
  }
  if (kept.size() == records.size()) return true;  // nothing to write
  return Save(kept, error);
}

bool TUploadHistory::Save(const std::vector<TUploadRecord>& records, std::string& error) {
  const std::string folder = FolderOf(path_);
  if (!MakeFolders(folder, error)) return false;

  std::string text = std::string(kFileHeading) + '\n';
  for (const TUploadRecord& record : records) text += FormatLine(record) + '\n';

  std::string temporary = path_ + ".XXXXXX";
  // mkstemp creates the file for the user alone, whatever the umask.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "no se pudo escribir en la carpeta " + folder + ": " + SystemReason(errno);
    return false;
  }
  const auto fail = [&](int why) {
    ::close(fd);
    ::unlink(temporary.c_str());
    error = "no se pudo guardar " + path_ + ": " + SystemReason(why);
    return false;
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  errno = 0;
  if (!WriteAll(fd, text)) return fail(errno != 0 ? errno : EIO);
  // On the disk before it takes the old file's place: a crash must not
  // leave an empty list where a full one was.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int why = errno;
    ::unlink(temporary.c_str());
    error = "no se pudo guardar " + path_ + ": " + SystemReason(why);
    return false;
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int why = errno;
    ::unlink(temporary.c_str());
    error = "no se pudo guardar " + path_ + ": " + SystemReason(why);
    return false;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace velamira::web
