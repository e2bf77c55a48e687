#pragma once
// Output streams. Writers encode into a TStream so that tests can encode into
// memory; the file stream is a thin buffered layer over a POSIX descriptor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velamira {

class TStream {
 public:
  virtual ~TStream() = default;
  // Writes all of `count` bytes or throws (EWriteError and kin).
  virtual void Write(const void* data, std::size_t count) = 0;
  void WriteByte(std::uint8_t value) { Write(&value, 1); }
};

class TMemoryStream final : public TStream {
 public:
  void Write(const void* data, std::size_t count) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Creates the file (truncating an existing one) at construction. Data is
// buffered; Close() pushes the rest to the file and reports a failure, which is
// where a full device usually shows. The destructor closes without reporting,
// so a writer that failed part-way still leaves the file closed on disk.
class TFileStream final : public TStream {
 public:
  explicit TFileStream(const std::string& path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  void Write(const void* data, std::size_t count) override;
  void Close();
  const std::string& Path() const { return path_; }

 private:
  void Flush();
  void WriteThrough(const std::uint8_t* data, std::size_t count);

  std::string path_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

// Writes `count` bytes to a new file at `path` in one go (creating or
// truncating it), with the same error kinds as TFileStream.
void WriteWholeFile(const std::string& path, const void* data, std::size_t count);

}  // namespace velamira
