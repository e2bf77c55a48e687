#pragma once
// The folder of uploaded images and screen recordings. Each is one file
// named after a random id, "<id>.jpg", "<id>.gif", "<id>.png" or "<id>.mp4";
// a file appears there only complete, because an upload is written to a
// temporary file in the same folder and renamed.
// Beside it, "<id>.del" holds the SHA-256 of the image's delete token (a
// symbolic link whose target is the digest in unpadded base64url, 43
// characters), so that whoever holds the token (the uploader) can take the
// image down, and a copy of the folder gives nobody that power. Nothing but an id or a token that passed IsShotId ever
// becomes part of a path or is hashed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velamira::service {

// What an upload may be: an image, or a screen recording in MP4.
enum class TImageKind { None, Jpeg, Gif, Png, Mp4 };

// The first bytes that tell the kind of any file: an MP4's "ftyp" box, of
// at most kMaxFtypBytes, and the head of the box after it.
inline constexpr std::size_t kMaxFtypBytes = 1024;
inline constexpr std::size_t kSniffBytes = kMaxFtypBytes + 8;

// Judged by the first bytes only: FF D8 FF for JPEG, "GIF87a" or "GIF89a",
// the eight-byte PNG signature 89 "PNG" 0D 0A 1A 0A. An MP4 (ISO base media
// file) starts with its "ftyp" box: a 32-bit big-endian size of 16 to
// kMaxFtypBytes bytes in steps of 4, "ftyp", a major brand, a minor version
// and compatible brands, every brand four printable characters (or four
// zero bytes among the compatible ones); one of them must be an MP4 brand
// (isom, iso2 to iso9, mp41, mp42, avc1, dash, "M4V "), the major brand
// must not be QuickTime's "qt  ", and another box must follow. `bytes`
// are the whole file, or its first kSniffBytes or more.
TImageKind SniffImage(const char* bytes, std::size_t size);
// The same for the start of a file still arriving: nothing while `size`
// bytes cannot tell yet.
std::optional<TImageKind> SniffStart(const char* bytes, std::size_t size);
bool IsVideo(TImageKind kind);
const char* Extension(TImageKind kind);  // "jpg", "gif", "png", "mp4"
const char* MimeType(TImageKind kind);   // "image/jpeg", "image/gif", "image/png", "video/mp4"

struct TImageSize {
  int width = 0;
  int height = 0;
};
// The picture's size from the start of its file (the GIF screen descriptor,
// the first JPEG frame header, the PNG header chunk); nothing when the bytes
// do not say. For an MP4 `head` must be the whole file.
std::optional<TImageSize> ImageSizeOf(TImageKind kind, const std::string& head);

// Up to `size` bytes of a file from `offset`; fewer at its end.
using TReadAt = std::function<std::string(std::uint64_t offset, std::size_t size)>;
// An MP4's picture size: the track header ("tkhd", width and height in
// 16.16 fixed point, swapped for a quarter turn) of its first enabled
// video track (handler "vide"), found by walking the boxes
// moov/trak/{tkhd,mdia/hdlr} wherever "moov" lies in the file. At most 256
// box heads and none of more than 104 bytes are read, so hostile files
// cost no more. Nothing when the file does not say.
std::optional<TImageSize> Mp4SizeOf(const TReadAt& read, std::uint64_t fileSize);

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
  // Its picture size, for its pages: from the first 256 KiB of an image,
  // from the boxes of a video.
  std::optional<TImageSize> SizeOf(const TStoredShot& shot) const;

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
//
// An image may have `maxImageBytes`, a video `maxVideoBytes`. Until its
// first bytes tell its kind the larger applies; from then on, its kind's.
// Bytes that cannot be anything accepted count against the image limit.
class TShotUpload {
 public:
  TShotUpload(const TShotStore& store, std::uint64_t maxImageBytes, std::uint64_t maxVideoBytes);
  ~TShotUpload();
  TShotUpload(const TShotUpload&) = delete;
  TShotUpload& operator=(const TShotUpload&) = delete;

  // Raises std::system_error when the file cannot be written. Bytes past
  // the limit, or of a file that is not an image or a video, are counted
  // but not kept.
  void Append(const char* data, std::size_t size);

  std::uint64_t Size() const { return size_; }
  // The limit that applies now.
  std::uint64_t Limit() const;
  bool TooLarge() const { return size_ > Limit(); }
  // Whether it still writes what arrives: neither too large nor known to
  // be refused.
  bool Keeping() const { return !dropped_; }
  // How many more bytes it may still write to the disk.
  std::uint64_t Room() const;
  // The kind of the whole upload, once it has all arrived.
  TImageKind Kind() const;

  // Flushes the file to disk and names it "<id>.<extension>", with
  // "<id>.del" holding the digest of `deleteToken` beside it (made first,
  // so an upload never shows without one). Only for an upload that is an
  // image or a video and not too large. Raises std::system_error.
  TStoredShot Commit(const std::string& deleteToken);

 private:
  void Open();
  void Drop();
  void WriteToken(const std::string& id, const std::string& deleteToken);

  const TShotStore& store_;
  std::uint64_t maxImageBytes_;
  std::uint64_t maxVideoBytes_;
  std::uint64_t size_ = 0;
  std::string head_;  // the first bytes, enough to tell the format
  std::string tempPath_;
  int fd_ = -1;
  bool dropped_ = false;
};

}  // namespace velamira::service
