#include "recording/ClipFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "capture/SystemErrorText.h"
#include "recording/RecordingPorts.h"

namespace velamira {

namespace {

[[noreturn]] void Refused(int error) { throw ERecordingFailed(SystemErrorText(error)); }

}  // namespace

TClipFile::TClipFile(const std::string& folder) : folder_(folder.empty() ? std::string(".") : folder) {
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd_ >= 0) {
    // The mode asked for is masked by the umask like any new file's.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return;
  }
  const int error = errno;
  // Only a file system without unnamed files gets the stand-in; a folder
  // that is missing or closed to us is refused as it is.
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) Refused(error);
  std::string name = folder_ + "/.velamira-XXXXXX.part";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  fd_ = ::mkstemps(buffer.data(), 5);
  if (fd_ < 0) Refused(errno);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  // mkstemps makes the file 0600; a capture is as readable as any file the
  // user makes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  partName_ = buffer.data();
  path_ = partName_;
}

TClipFile::~TClipFile() {
  if (!published_) Discard();
  if (fd_ >= 0) ::close(fd_);
}

bool TClipFile::Publish(const std::string& path) {
  if (published_) return true;
  if (fd_ < 0) throw ERecordingFailed(SystemErrorText(EBADF));
  if (partName_.empty()) {
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) return false;
      Refused(errno);
    }
  } else {
    // A hard link, then the stand-in's removal: rename would replace a
    // file that took the name meanwhile.
    if (::link(partName_.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) return false;
      Refused(errno);
    }
    ::unlink(partName_.c_str());
    partName_.clear();
  }
  published_ = true;
  return true;
}

void TClipFile::Discard() {
  if (!partName_.empty()) {
    ::unlink(partName_.c_str());
    partName_.clear();
  }
  if (fd_ >= 0) {
    // Frees the space now, not when the last descriptor closes (a writer may
    // still hold one).
    [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace velamira
