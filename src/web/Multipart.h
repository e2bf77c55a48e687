#pragma once
// The multipart/form-data body of the service's requests: form fields and
// one file, laid out line by line with CR LF endings. The file stays open
// from the moment it is added until the body is destroyed, and its bytes
// are read while the request goes out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/LocalTime.h"

namespace velamira::web {

// The local time down to the millisecond; the boundary is made from it.
using TBoundaryTime = TLocalTime;

// Eight hyphens and fifteen digits: month, day, two-digit year, hour,
// minute, second (two digits each) and milliseconds (three).
std::string MakeBoundary(const TBoundaryTime& now);

class TMultipartBody final : public IRequestBody {
 public:
  explicit TMultipartBody(std::string boundary);
  ~TMultipartBody() override;
  TMultipartBody(const TMultipartBody&) = delete;
  TMultipartBody& operator=(const TMultipartBody&) = delete;

  const std::string& Boundary() const { return boundary_; }
  void AddField(const std::string& name, const std::string& value);
  // Opens the file now; raises EFOpenError when it cannot be opened for
  // reading. `path` is also the part's file name, unescaped.
  void AddFile(const std::string& name, const std::string& path, const std::string& contentType);

  // IRequestBody; the closing delimiter is part of the body from the start.
  std::uint64_t Size() const override;
  std::size_t Read(char* buffer, std::size_t capacity) override;

 private:
  // A run of text, or the whole of an open file.
  struct Segment {
    std::string text;
    int fd = -1;
    std::uint64_t length = 0;
  };
  void AddText(std::string text);

  std::string boundary_;
  std::vector<Segment> segments_;
  bool closed_ = false;       // the closing delimiter was appended (by the first Read)
  std::size_t current_ = 0;   // segment being read
  std::uint64_t offset_ = 0;  // bytes of it already read
};

}  // namespace velamira::web
