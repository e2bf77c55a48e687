#pragma once
// The folder of uploaded images. Each image is one file named after a random
// id, "<id>.jpg", "<id>.gif" or "<id>.png"; a file appears there only complete, because
// an upload is written to a temporary file in the same folder and renamed.
// Beside it, "<id>.del" holds the SHA-256 of the image's delete token (a
// symbolic link whose target is the digest in unpadded base64url, 43
// characters), so that whoever holds the token (the uploader) can take the
// image down, and a copy of the folder gives nobody that power. Nothing but an id or a token that passed IsShotId ever
// becomes part of a path or is hashed.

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

// 32 lowercase hexadecimal digits: ids and delete tokens alike.
bool IsShotId(const std::string& text);
// 128 bits from the kernel's random source, in that form. Raises
// std::system_error.
std::string NewShotId();
// What is kept of a delete token: its SHA-256 in unpadded base64url.
std::string TokenDigest(const std::string& token);

enum class TDeleteResult { Deleted, NotFound };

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

  // Whether `token` is the delete token of the image under `id`; compared
  // in constant time. False as well when either is malformed.
  bool TokenMatches(const std::string& id, const std::string& token) const;
  // Removes the image under `id` and its token when `token` is its delete
  // token. An unknown id, a wrong token, an image already gone: NotFound,
  // all alike. Raises std::system_error when the image cannot be removed.
  TDeleteResult Delete(const std::string& id, const std::string& token) const;
  // Removes the image and its token whatever the token, for an upload
  // whose link never reached anyone.
  void Discard(const TStoredShot& shot) const;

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

  // Flushes the file to disk and names it "<id>.<extension>", with
  // "<id>.del" holding the digest of `deleteToken` beside it (made first,
  // so an image never shows without one). Only for an upload that is an
  // image and not too large. Raises std::system_error.
  TStoredShot Commit(const std::string& deleteToken);

 private:
  void Open();
  void WriteToken(const std::string& id, const std::string& deleteToken);

  const TShotStore& store_;
  std::uint64_t maxBytes_;
  std::uint64_t size_ = 0;
  std::string head_;  // the first bytes, enough to tell the format
  std::string tempPath_;
  int fd_ = -1;
};

}  // namespace velamira::service
