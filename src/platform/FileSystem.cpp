/*
 * Answers each file question with one POSIX call and turns a failed call into false or Failed,
 * with errno consulted only when a reservation fails.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Ports.h"

namespace velamira {

namespace {
// A trailing separator names the same folder.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The root "/" keeps its only character, while "shots//" has become "shots".
  return path;
}
}  // namespace

bool TPosixFileSystem::FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(withoutTrailingSlash(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TPosixFileSystem::CreateFolder(const std::string& path) {
  return !path.empty() && ::mkdir(withoutTrailingSlash(path).c_str(), 0777) == 0;
}

bool TPosixFileSystem::FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TReserveResult TPosixFileSystem::ReserveNewFile(const std::string& path) {
  // O_CREAT with O_EXCL makes the check and the creation one step. It also gives EEXIST for a
  // dangling symbolic link, which FileExists reports as missing because stat follows links.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return TReserveResult::Created;
  }
  return errno == EEXIST ? TReserveResult::Exists : TReserveResult::Failed;
}

bool TPosixFileSystem::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace velamira
