/*
 * Builds a multipart request body as a list of segments, each either text in memory or an open
 * file, and hands it out in buffer-sized pieces. AddField and AddFile append parts in call order
 * and throw once reading has begun. The first Read adds the closing delimiter, which Size has
 * counted beforehand, so the announced length is the same before and during sending.
 */
#include "web/Multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velamira::web {

namespace {

const char kLineEnd[] = "\r\n";

}  // namespace

// The remainders hold the fields to their widths: 7 March 2024 at 09:05:02.045 gives
// 030724090502045 after the hyphens.
std::string MakeBoundary(const TBoundaryTime& now) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", now.month % 100, now.day % 100, now.year % 100,
                now.hour % 100, now.minute % 100, now.second % 100, now.millisecond % 1000);
  return std::string("--------") + digits;
}

TMultipartBody::TMultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}

TMultipartBody::~TMultipartBody() {
  // Segments own their descriptors; -1 marks a text segment, which has nothing to close.
  for (const Segment& segment : segments_) {
    if (segment.fd >= 0) ::close(segment.fd);
  }
}

void TMultipartBody::AddText(std::string text) {
  Segment segment;
  // The length is taken before the move, since a moved-from string has no dependable size.
  segment.length = text.size();
  segment.text = std::move(text);
  segments_.push_back(std::move(segment));
}

void TMultipartBody::AddField(const std::string& name, const std::string& value) {
  if (closed_) throw std::logic_error("a field added to a body already being sent");
  AddText("--" + boundary_ + kLineEnd + "Content-Disposition: form-data; name=\"" + name + "\"" + kLineEnd + kLineEnd +
          value + kLineEnd);
}

void TMultipartBody::AddFile(const std::string& name, const std::string& path, const std::string& contentType) {
  if (closed_) throw std::logic_error("a file added to a body already being sent");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(error));
  }
  AddText("--" + boundary_ + kLineEnd + "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + path +
          "\"" + kLineEnd + "Content-Type: " + contentType + kLineEnd + "Content-Transfer-Encoding: binary" + kLineEnd +
          kLineEnd);
  Segment file;
  file.fd = fd;
  // Read sends exactly this many bytes, so whatever is appended to the file later is left out.
  file.length = static_cast<std::uint64_t>(info.st_size);
  segments_.push_back(std::move(file));
  // This line end belongs to the delimiter that follows, not to the file's data.
  AddText(kLineEnd);
}

std::uint64_t TMultipartBody::Size() const {
  // A 23-character boundary adds 29 bytes here. Once closed_ is set that line is already among the
  // segments and must not be counted twice.
  std::uint64_t size = closed_ ? 0 : 2 + boundary_.size() + 2 + 2;  // the closing delimiter line
  for (const Segment& segment : segments_) size += segment.length;
  return size;
}

std::size_t TMultipartBody::Read(char* buffer, std::size_t capacity) {
  if (!closed_) {
    // The closing delimiter goes last, once reading has begun.
    AddText("--" + boundary_ + "--" + kLineEnd);
    closed_ = true;
  }
  std::size_t produced = 0;
  while (produced < capacity && current_ < segments_.size()) {
    Segment& segment = segments_[current_];
    const std::uint64_t left = segment.length - offset_;
    // This also steps over empty segments: a file of zero bytes would otherwise reach pread, get 0
    // and be taken for a shortened one.
    if (left == 0) {
      ++current_;
      offset_ = 0;
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity - produced));
    if (segment.fd < 0) {
      std::memcpy(buffer + produced, segment.text.data() + offset_, want);
      produced += want;
      offset_ += want;
      continue;
    }
    const ssize_t got = ::pread(segment.fd, buffer + produced, want, static_cast<off_t>(offset_));
    // An interrupted read consumed nothing, so the same offset is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EStreamError(std::string("Cannot read the file: ") + std::strerror(errno));
    // A file that shrank after it was measured would leave Content-Length
    // a lie; the request is aborted instead.
    if (got == 0) throw EStreamError("The file became shorter while it was being sent");
    produced += static_cast<std::size_t>(got);
    offset_ += static_cast<std::uint64_t>(got);
  }
  return produced;
}

}  // namespace velamira::web
