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
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velamira::service {

namespace {

// The share pages read this much of an image to find its size; a JPEG's
// frame header comes after its metadata segments, which are rarely longer.
constexpr std::size_t kSizeProbeBytes = 256 * 1024;
// Bounds on the walk through an MP4's boxes for its picture size.
constexpr int kMaxBoxReads = 256;
constexpr std::size_t kMaxTrackHeaderBytes = 104;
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

std::uint32_t Word32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

bool IsPrintableCode(const char* code) {
  return std::all_of(code, code + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IsMp4Brand(const char* brand) {
  static const char* const kBrands[] = {"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7",
                                        "iso8", "iso9", "mp41", "mp42", "avc1", "dash", "M4V "};
  return std::any_of(std::begin(kBrands), std::end(kBrands),
                     [&](const char* known) { return std::memcmp(brand, known, 4) == 0; });
}

enum class TVerdict { Yes, No, NeedMore };

// See SniffImage: the "ftyp" box at the start, and the head of the next.
TVerdict Mp4Start(const char* bytes, std::size_t size) {
  if (size < 8) return TVerdict::NeedMore;
  if (std::memcmp(bytes + 4, "ftyp", 4) != 0) return TVerdict::No;
  const std::uint32_t box = Word32(bytes);
  if (box < 16 || box > kMaxFtypBytes || box % 4 != 0) return TVerdict::No;
  if (size < box + 8) return TVerdict::NeedMore;
  const char* major = bytes + 8;
  if (!IsPrintableCode(major) || std::memcmp(major, "qt  ", 4) == 0) return TVerdict::No;
  bool mp4 = IsMp4Brand(major);
  for (std::size_t at = 16; at < box; at += 4) {
    const char* brand = bytes + at;
    const bool empty = std::all_of(brand, brand + 4, [](char c) { return c == 0; });
    if (!IsPrintableCode(brand) && !empty) return TVerdict::No;
    mp4 = mp4 || IsMp4Brand(brand);
  }
  if (!mp4) return TVerdict::No;
  // Size 0 runs to the end of the file, 1 is followed by a 64-bit size.
  const std::uint32_t next = Word32(bytes + box);
  if ((next != 0 && next != 1 && next < 8) || !IsPrintableCode(bytes + box + 4)) return TVerdict::No;
  return TVerdict::Yes;
}

// One box of an MP4: where it starts, its whole size and its head's.
struct TBox {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t headSize = 0;
  std::string type;
};

// Walks boxes through a budget of reads, never past the bounds it is given.
class TBoxWalk {
 public:
  explicit TBoxWalk(const TReadAt& read) : read_(read) {}

  // The box at `at`, which must lie whole before `end`.
  bool Box(std::uint64_t at, std::uint64_t end, TBox& box) {
    if (at >= end || end - at < 8 || ++reads_ > kMaxBoxReads) return false;
    const std::string head = read_(at, static_cast<std::size_t>(std::min<std::uint64_t>(16, end - at)));
    if (head.size() < 8) return false;
    std::uint64_t size = Word32(head.data());
    std::uint64_t headSize = 8;
    if (size == 1) {
      if (head.size() < 16) return false;
      size = static_cast<std::uint64_t>(Word32(head.data() + 8)) << 32 | Word32(head.data() + 12);
      headSize = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < headSize || size > end - at) return false;
    box.start = at;
    box.size = size;
    box.headSize = headSize;
    box.type = head.substr(4, 4);
    return true;
  }

  // The first child of `parent` of `type` after `from` (0: its first).
  bool Child(const TBox& parent, const char* type, TBox& child, std::uint64_t from = 0) {
    const std::uint64_t end = parent.start + parent.size;
    for (std::uint64_t at = from != 0 ? from : parent.start + parent.headSize; Box(at, end, child);
         at += child.size) {
      if (child.type == type) return true;
    }
    return false;
  }

  // The box's content after its head, at most `limit` bytes.
  std::string Content(const TBox& box, std::size_t limit) {
    if (++reads_ > kMaxBoxReads) return std::string();
    return read_(box.start + box.headSize,
                 static_cast<std::size_t>(std::min<std::uint64_t>(limit, box.size - box.headSize)));
  }

 private:
  const TReadAt& read_;
  int reads_ = 0;
};

// tkhd: version(1) flags(3), then for version 0 creation, modification,
// track id, reserved, duration, 32 bits each (64 bits for the times and
// the duration in version 1), 16 reserved and other bytes, the 3x3 matrix
// (36 bytes), and width and height in 16.16 fixed point.
std::optional<TImageSize> TrackHeaderSize(const std::string& content) {
  if (content.size() < 4) return std::nullopt;
  const unsigned version = static_cast<unsigned char>(content[0]);
  const bool enabled = (static_cast<unsigned char>(content[3]) & 1) != 0;
  const std::size_t matrix = version == 1 ? 52 : version == 0 ? 40 : 0;
  if (matrix == 0 || !enabled || content.size() < matrix + 44) return std::nullopt;
  const auto rounded = [](std::uint32_t fixed) { return static_cast<int>((fixed + 0x8000u) >> 16); };
  TImageSize size;
  size.width = rounded(Word32(content.data() + matrix + 36));
  size.height = rounded(Word32(content.data() + matrix + 40));
  if (size.width <= 0 || size.height <= 0 || size.width > 65535 || size.height > 65535) return std::nullopt;
  // A quarter turn (a = d = 0) shows the picture on its side.
  if (Word32(content.data() + matrix) == 0 && Word32(content.data() + matrix + 16) == 0) {
    std::swap(size.width, size.height);
  }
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

std::optional<TImageKind> SniffStart(const char* bytes, std::size_t size) {
  struct TSignature {
    const char* bytes;
    std::size_t size;
    TImageKind kind;
  };
  static const TSignature kSignatures[] = {{"\xFF\xD8\xFF", 3, TImageKind::Jpeg},
                                           {"GIF87a", 6, TImageKind::Gif},
                                           {"GIF89a", 6, TImageKind::Gif},
                                           {"\x89PNG\r\n\x1A\n", 8, TImageKind::Png}};
  bool undecided = false;
  for (const TSignature& signature : kSignatures) {
    const std::size_t compared = std::min(size, signature.size);
    if (std::memcmp(bytes, signature.bytes, compared) != 0) continue;
    if (compared == signature.size) return signature.kind;
    undecided = true;
  }
  switch (Mp4Start(bytes, std::min(size, kSniffBytes))) {
    case TVerdict::Yes:
      return TImageKind::Mp4;
    case TVerdict::NeedMore:
      undecided = undecided || size < kSniffBytes;
      break;
    case TVerdict::No:
      break;
  }
  if (undecided) return std::nullopt;
  return TImageKind::None;
}

TImageKind SniffImage(const char* bytes, std::size_t size) {
  return SniffStart(bytes, size).value_or(TImageKind::None);
}

bool IsVideo(TImageKind kind) { return kind == TImageKind::Mp4; }

const char* Extension(TImageKind kind) {
  switch (kind) {
    case TImageKind::Gif:
      return "gif";
    case TImageKind::Png:
      return "png";
    case TImageKind::Mp4:
      return "mp4";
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
    case TImageKind::Mp4:
      return "video/mp4";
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
    case TImageKind::Mp4:
      return Mp4SizeOf(
          [&](std::uint64_t offset, std::size_t size) {
            return offset < head.size() ? head.substr(offset, size) : std::string();
          },
          head.size());
    case TImageKind::None:
      break;
  }
  return std::nullopt;
}

std::optional<TImageSize> Mp4SizeOf(const TReadAt& read, std::uint64_t fileSize) {
  TBoxWalk walk(read);
  TBox file;
  file.size = fileSize;
  TBox movie;
  if (!walk.Child(file, "moov", movie)) return std::nullopt;
  TBox track;
  for (std::uint64_t at = 0; walk.Child(movie, "trak", track, at); at = track.start + track.size) {
    TBox header;
    TBox media;
    TBox handler;
    if (!walk.Child(track, "tkhd", header) || !walk.Child(track, "mdia", media) ||
        !walk.Child(media, "hdlr", handler)) {
      continue;
    }
    // hdlr: version and flags, pre_defined, then the handler type.
    const std::string kind = walk.Content(handler, 12);
    if (kind.size() < 12 || kind.compare(8, 4, "vide") != 0) continue;
    if (const std::optional<TImageSize> size = TrackHeaderSize(walk.Content(header, kMaxTrackHeaderBytes))) {
      return size;
    }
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
  for (const TImageKind kind : {TImageKind::Jpeg, TImageKind::Gif, TImageKind::Png, TImageKind::Mp4}) {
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

std::optional<TImageSize> TShotStore::SizeOf(const TStoredShot& shot) const {
  const int fd = ::open(shot.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const TReadAt read = [fd](std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  struct stat info {};
  std::optional<TImageSize> size;
  if (::fstat(fd, &info) == 0) {
    const auto length = static_cast<std::uint64_t>(info.st_size);
    size = IsVideo(shot.kind) ? Mp4SizeOf(read, length)
                              : ImageSizeOf(shot.kind, read(0, std::min<std::uint64_t>(length, kSizeProbeBytes)));
  }
  ::close(fd);
  return size;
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

TShotUpload::TShotUpload(const TShotStore& store, std::uint64_t maxImageBytes, std::uint64_t maxVideoBytes)
    : store_(store), maxImageBytes_(maxImageBytes), maxVideoBytes_(maxVideoBytes) {}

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

void TShotUpload::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  dropped_ = true;
}

std::uint64_t TShotUpload::Limit() const {
  const std::optional<TImageKind> kind = SniffStart(head_.data(), head_.size());
  if (!kind) return std::max(maxImageBytes_, maxVideoBytes_);
  return IsVideo(*kind) ? maxVideoBytes_ : maxImageBytes_;
}

std::uint64_t TShotUpload::Room() const {
  const std::uint64_t limit = Limit();
  return dropped_ || size_ >= limit ? 0 : limit - size_;
}

void TShotUpload::Append(const char* data, std::size_t size) {
  if (size == 0) return;
  if (head_.size() < kSniffBytes) head_.append(data, std::min(size, kSniffBytes - head_.size()));
  size_ += size;
  if (dropped_) return;
  // It will be refused; the disk need not hold it meanwhile.
  if (TooLarge() || SniffStart(head_.data(), head_.size()) == TImageKind::None) {
    Drop();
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
