/*
 * Gives writers two places for their bytes: a growing vector, or a POSIX descriptor behind a 64
 * KiB buffer. Small file writes gather in the buffer, and one that does not fit flushes it first,
 * so bytes reach the file in the order given. Close() must follow the last write, because the
 * destructor closes the descriptor without flushing.
 */
#include "platform/Stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Errors.h"

namespace velamira {

namespace {
constexpr std::size_t kFileBufferSize = 64 * 1024;

std::string systemMessage(int error) { return std::strerror(error); }
}  // namespace

void TMemoryStream::Write(const void* data, std::size_t count) {
  if (count == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

TFileStream::TFileStream(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    // Saved before the message is built, since those calls may change errno.
    const int error = errno;
    throw EFCreateError("Cannot create file \"" + path + "\". " + systemMessage(error), error);
  }
  buffer_.resize(kFileBufferSize);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::WriteThrough(const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd_, data, count);
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      throw EWriteError("Stream write error writing \"" + path_ + "\": " + systemMessage(error), error);
    }
    // write() may take fewer bytes than asked, so the loop goes on from the first byte not taken.
    data += written;
    count -= static_cast<std::size_t>(written);
  }
}

void TFileStream::Flush() {
  if (used_ == 0) return;
  const std::size_t pending = used_;
  used_ = 0;  // a failed flush must not be retried by a later one
  WriteThrough(buffer_.data(), pending);
}

void TFileStream::Write(const void* data, std::size_t count) {
  if (fd_ < 0) throw EWriteError("Stream write error: \"" + path_ + "\" is closed");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // With 65,000 bytes pending, 536 more fill the buffer exactly and stay in memory; 537 force a
  // flush.
  if (used_ + count <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, bytes, count);
    used_ += count;
    return;
  }
  Flush();
  if (count >= buffer_.size()) {
    WriteThrough(bytes, count);
  } else {
    std::memcpy(buffer_.data(), bytes, count);
    used_ = count;
  }
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int fd = fd_;
  // Cleared before closing, so that the destructor does not close the same number again if this
  // throws.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    throw EWriteError("Stream write error closing \"" + path_ + "\": " + systemMessage(error), error);
  }
}

void WriteWholeFile(const std::string& path, const void* data, std::size_t count) {
  TFileStream file(path);
  file.Write(data, count);
  file.Close();
}

}  // namespace velamira
