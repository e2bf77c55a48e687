#include "ShotStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <nettle/base64.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace velamira::service {

namespace {

// Enough of a file's start to tell its format.
constexpr std::size_t kSignatureBytes = 16;
// A temporary file this old belongs to no upload still running.
constexpr std::time_t kStaleTempSeconds = 60 * 60;
constexpr char kTokenExtension[] = "del";
// A digest in unpadded base64url.
constexpr std::size_t kDigestLength = 43;

unsigned Byte(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::system_error SystemError(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// GIF: "GIF8?a", then the logical screen width and height, 16 bits each,
// least significant byte first.
std::optional<TImageSize> GifSize(const std::string& head) {
  if (head.size() < 10) return std::nullopt;
  TImageSize size;
  size.width = static_cast<int>(Byte(head, 6) | Byte(head, 7) << 8);
  size.height = static_cast<int>(Byte(head, 8) | Byte(head, 9) << 8);
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

// JPEG: after SOI, a chain of segments, each FF, a marker byte and (except
// for the standalone markers) a 16-bit big-endian length that counts itself.
// The first frame header (SOF0..SOF15 without DHT C4, JPG C8, DAC CC) holds
//   length(2) precision(1) height(2) width(2) ...
// A height of 0 means a later DNL segment gives it; that counts as unknown.
std::optional<TImageSize> JpegSize(const std::string& head) {
  std::size_t at = 2;
  while (at < head.size()) {
    if (Byte(head, at) != 0xFF) return std::nullopt;
    while (at < head.size() && Byte(head, at) == 0xFF) ++at;  // fill bytes
    if (at >= head.size()) return std::nullopt;
    const unsigned marker = Byte(head, at++);
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0x00 || marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    if (at + 2 > head.size()) return std::nullopt;
    const std::size_t length = Byte(head, at) << 8 | Byte(head, at + 1);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 7 > head.size()) return std::nullopt;
      TImageSize size;
      size.height = static_cast<int>(Byte(head, at + 3) << 8 | Byte(head, at + 4));
      size.width = static_cast<int>(Byte(head, at + 5) << 8 | Byte(head, at + 6));
      if (size.width == 0 || size.height == 0) return std::nullopt;
      return size;
    }
    at += length;
  }
  return std::nullopt;
}

// PNG: the signature, then the IHDR chunk: length(4) "IHDR" width(4)
// height(4), big-endian.
std::optional<TImageSize> PngSize(const std::string& head) {
  if (head.size() < 24 || head.compare(12, 4, "IHDR") != 0) return std::nullopt;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(Byte(head, at) << 24 | Byte(head, at + 1) << 16 | Byte(head, at + 2) << 8 |
                                      Byte(head, at + 3));
  };
  const std::uint32_t width = word(16);
  const std::uint32_t height = word(20);
  // The format caps both at 2^31 - 1.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;
  TImageSize size;
  size.width = static_cast<int>(width);
  size.height = static_cast<int>(height);
  return size;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw SystemError("cannot write the upload");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

void SyncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

TImageKind SniffImage(const char* bytes, std::size_t size) {
  if (size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
      static_cast<unsigned char>(bytes[2]) == 0xFF) {
    return TImageKind::Jpeg;
  }
  if (size >= 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0)) {
    return TImageKind::Gif;
  }
  if (size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1A\n", 8) == 0) return TImageKind::Png;
  return TImageKind::None;
}

const char* Extension(TImageKind kind) {
  switch (kind) {
    case TImageKind::Gif:
      return "gif";
    case TImageKind::Png:
      return "png";
    default:
      return "jpg";
  }
}

const char* MimeType(TImageKind kind) {
  switch (kind) {
    case TImageKind::Gif:
      return "image/gif";
    case TImageKind::Png:
      return "image/png";
    default:
      return "image/jpeg";
  }
}

std::optional<TImageSize> ImageSizeOf(TImageKind kind, const std::string& head) {
  switch (kind) {
    case TImageKind::Jpeg:
      return JpegSize(head);
    case TImageKind::Gif:
      return GifSize(head);
    case TImageKind::Png:
      return PngSize(head);
    case TImageKind::None:
      break;
  }
  return std::nullopt;
}

bool IsShotId(const std::string& text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NewShotId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("cannot draw a random id");
    }
    got += static_cast<std::size_t>(n);
  }
  return Hex(bytes, sizeof bytes);
}

std::string TokenDigest(const std::string& token) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, token.size(), reinterpret_cast<const std::uint8_t*>(token.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  base64_encode_ctx encoder;
  base64url_encode_init(&encoder);
  char text[BASE64_ENCODE_LENGTH(SHA256_DIGEST_SIZE) + BASE64_ENCODE_FINAL_LENGTH];
  std::size_t length = base64_encode_update(&encoder, text, sizeof digest, digest);
  length += base64_encode_final(&encoder, text + length);
  std::string encoded(text, length);
  encoded.erase(encoded.find_last_not_of('=') + 1);
  return encoded;
}

TShotStore::TShotStore(std::string folder) : folder_(std::move(folder)) {}

std::string TShotStore::TempPrefix() const { return ".upload-"; }

void TShotStore::Prepare() const {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) throw std::runtime_error("cannot create the data folder " + folder_ + ": " + error.message());
  if (!std::filesystem::is_directory(folder_, error)) {
    throw std::runtime_error("the data folder " + folder_ + " is not a folder");
  }
  if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error("the data folder " + folder_ + " is not writable: " + std::strerror(errno));
  }

  // Another instance may share the folder and be writing right now, so only
  // files old enough to be abandoned go.
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) throw std::runtime_error("cannot read the data folder " + folder_ + ": " + std::strerror(errno));
  const std::time_t now = std::time(nullptr);
  const std::string prefix = TempPrefix();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // A token whose image is gone (taken down by hand, or a delete cut
    // short) guards nothing.
    const bool token = name.size() == 32 + 1 + sizeof kTokenExtension - 1 && IsShotId(name.substr(0, 32)) &&
                       name.compare(32, std::string::npos, std::string(".") + kTokenExtension) == 0;
    if (name.compare(0, prefix.size(), prefix) != 0 && !(token && !Find(name.substr(0, 32)))) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if ((token ? S_ISLNK(info.st_mode) : S_ISREG(info.st_mode)) && now - info.st_mtime > kStaleTempSeconds) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

std::optional<TStoredShot> TShotStore::Find(const std::string& id) const {
  if (!IsShotId(id)) return std::nullopt;
  for (const TImageKind kind : {TImageKind::Jpeg, TImageKind::Gif, TImageKind::Png}) {
    TStoredShot shot;
    shot.id = id;
    shot.kind = kind;
    shot.path = folder_ + "/" + id + "." + Extension(kind);
    struct stat info {};
    if (::stat(shot.path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      shot.size = static_cast<std::uint64_t>(info.st_size);
      return shot;
    }
  }
  return std::nullopt;
}

bool TShotStore::TokenMatches(const std::string& id, const std::string& token) const {
  // Hashed whatever happens, so that a wrong token and an unknown id cost
  // the same work.
  const std::string digest = TokenDigest(IsShotId(token) ? token : std::string());
  if (!IsShotId(id) || !IsShotId(token)) return false;
  char stored[kDigestLength + 1];
  const ssize_t length = ::readlink((folder_ + "/" + id + "." + kTokenExtension).c_str(), stored, sizeof stored);
  if (length != static_cast<ssize_t>(kDigestLength)) return false;
  return memeql_sec(stored, digest.data(), kDigestLength) != 0;
}

TDeleteResult TShotStore::Delete(const std::string& id, const std::string& token) const {
  if (!TokenMatches(id, token)) return TDeleteResult::NotFound;
  const std::optional<TStoredShot> shot = Find(id);
  const std::string tokenPath = folder_ + "/" + id + "." + kTokenExtension;
  // The image goes first: once it is gone no instance serves it, whatever
  // happens to the token after.
  if (!shot || ::unlink(shot->path.c_str()) != 0) {
    if (shot && errno != ENOENT) throw SystemError("cannot remove " + shot->path);
    ::unlink(tokenPath.c_str());
    return TDeleteResult::NotFound;
  }
  ::unlink(tokenPath.c_str());
  SyncFolder(folder_);
  return TDeleteResult::Deleted;
}

void TShotStore::Discard(const TStoredShot& shot) const {
  ::unlink(shot.path.c_str());
  ::unlink((folder_ + "/" + shot.id + "." + kTokenExtension).c_str());
}

TShotUpload::TShotUpload(const TShotStore& store, std::uint64_t maxBytes) : store_(store), maxBytes_(maxBytes) {}

TShotUpload::~TShotUpload() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void TShotUpload::Open() {
  std::string pattern = store_.Folder() + "/" + store_.TempPrefix() + "XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw SystemError("cannot create a file in " + store_.Folder());
  tempPath_ = pattern;
}

void TShotUpload::Append(const char* data, std::size_t size) {
  if (size == 0) return;
  const bool wasTooLarge = TooLarge();
  if (head_.size() < kSignatureBytes) head_.append(data, std::min(size, kSignatureBytes - head_.size()));
  size_ += size;
  if (wasTooLarge) return;
  if (TooLarge()) {
    // It will be refused; the disk need not hold it meanwhile.
    ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return;
  }
  if (fd_ < 0) Open();
  WriteAll(fd_, data, size);
}

TImageKind TShotUpload::Kind() const { return SniffImage(head_.data(), head_.size()); }

TStoredShot TShotUpload::Commit(const std::string& deleteToken) {
  const TImageKind kind = Kind();
  if (kind == TImageKind::None || TooLarge() || fd_ < 0) throw std::logic_error("commit of an upload that is refused");
  if (!IsShotId(deleteToken)) throw std::logic_error("a delete token must be 32 hexadecimal digits");

  // With 128 random bits a name already taken is not a case to handle.
  TStoredShot shot;
  shot.id = NewShotId();
  shot.kind = kind;
  shot.path = store_.Folder() + "/" + shot.id + "." + Extension(kind);
  shot.size = size_;
  // The token first, so that the sync of the image's bytes takes it along.
  WriteToken(shot.id, deleteToken);
  const std::string tokenPath = store_.Folder() + "/" + shot.id + "." + kTokenExtension;

  // Images are public by nature: a web server in front may serve the folder.
  const bool synced = ::fchmod(fd_, 0644) == 0 && ::fsync(fd_) == 0;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (!synced || closed != 0 || ::rename(tempPath_.c_str(), shot.path.c_str()) != 0) {
    const std::system_error failure = SystemError("cannot store the upload");
    ::unlink(tokenPath.c_str());
    throw failure;
  }
  tempPath_.clear();

  // The new names must survive a crash as well as the bytes do.
  SyncFolder(store_.Folder());
  return shot;
}

void TShotUpload::WriteToken(const std::string& id, const std::string& deleteToken) {
  // A symbolic link whose target is the digest: it appears whole or not at
  // all, and it is a name and an inode only, made durable by the same sync
  // of the folder that makes the image's name durable. A file would need a
  // sync of its own, which cost a quarter of the upload rate.
  const std::string path = store_.Folder() + "/" + id + "." + kTokenExtension;
  if (::symlink(TokenDigest(deleteToken).c_str(), path.c_str()) != 0) {
    throw SystemError("cannot store the delete token");
  }
}

}  // namespace velamira::service
