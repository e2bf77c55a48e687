#pragma once
// The folder of uploaded images. Each image is one file named after a random
// id, "<id>.jpg", "<id>.gif" or "<id>.png"; a file appears there only complete, because
// an upload is written to a temporary file in the same folder and renamed.
// Nothing but an id that passed IsShotId ever becomes part of a path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velamira::service {

enum class TImageKind { None, Jpeg, Gif, Png };

// Judged by the first bytes only: FF D8 FF for JPEG, "GIF87a" or "GIF89a",
// the eight-byte PNG signature 89 "PNG" 0D 0A 1A 0A.
TImageKind SniffImage(const char* bytes, std::size_t size);
const char* Extension(TImageKind kind);  // "jpg", "gif", "png"
const char* MimeType(TImageKind kind);   // "image/jpeg", "image/gif", "image/png"

struct TImageSize {
  int width = 0;
  int height = 0;
};
// The picture's size from the start of its file (the GIF screen descriptor,
// the first JPEG frame header, the PNG header chunk); nothing when the bytes
// do not say.
std::optional<TImageSize> ImageSizeOf(TImageKind kind, const std::string& head);

// 32 lowercase hexadecimal digits.
bool IsShotId(const std::string& text);
// 128 bits from the kernel's random source. Raises std::system_error.
std::string NewShotId();

struct TStoredShot {
  std::string id;
  TImageKind kind = TImageKind::None;
  std::string path;
  std::uint64_t size = 0;
};

class TShotStore {
 public:
  explicit TShotStore(std::string folder);

  const std::string& Folder() const { return folder_; }

  // Creates the folder when missing and removes temporary files that an
  // interrupted run left behind. Raises std::runtime_error with a message
  // fit for the operator.
  void Prepare() const;

  // The image stored under `id`, which must pass IsShotId.
  std::optional<TStoredShot> Find(const std::string& id) const;

  std::string TempPrefix() const;

 private:
  std::string folder_;
};

// One upload on its way into the store: the bytes go to a temporary file as
// they arrive, and Commit gives it its final name. Destroying an upload that
// was not committed removes the temporary file.
class TShotUpload {
 public:
  TShotUpload(const TShotStore& store, std::uint64_t maxBytes);
  ~TShotUpload();
  TShotUpload(const TShotUpload&) = delete;
  TShotUpload& operator=(const TShotUpload&) = delete;

  // Raises std::system_error when the file cannot be written. Bytes past
  // the limit are counted but not kept.
  void Append(const char* data, std::size_t size);

  std::uint64_t Size() const { return size_; }
  bool TooLarge() const { return size_ > maxBytes_; }
  TImageKind Kind() const;

  // Flushes the file to disk and names it "<id>.<extension>". Only for an
  // upload that is an image and not too large. Raises std::system_error.
  TStoredShot Commit();

 private:
  void Open();

  const TShotStore& store_;
  std::uint64_t maxBytes_;
  std::uint64_t size_ = 0;
  std::string head_;  // the first bytes, enough to tell the format
  std::string tempPath_;
  int fd_ = -1;
};

}  // namespace velamira::service
