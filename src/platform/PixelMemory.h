#pragma once
// Zero-filled memory for pixel rows. A capture's buffers are tens of
// megabytes, and first touches of fresh pages dominate the cost of filling
// them; large blocks therefore come straight from the kernel with huge pages
// requested, so that a first touch faults once per 2 MiB instead of per 4 KiB.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velamira {

class TPixelMemory {
 public:
  TPixelMemory() = default;
  // `size` zero bytes. Throws EOutOfMemory.
  static TPixelMemory Allocate(std::size_t size);
  // Memory that someone else made (a segment shared with the display
  // server): `release` gives it back when the last user is done.
  static TPixelMemory Adopt(std::uint8_t* data, std::size_t size, std::function<void()> release);

  ~TPixelMemory();
  TPixelMemory(TPixelMemory&& other) noexcept;
  TPixelMemory& operator=(TPixelMemory&& other) noexcept;
  TPixelMemory(const TPixelMemory&) = delete;
  TPixelMemory& operator=(const TPixelMemory&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // non-null for kernel-mapped blocks
  std::size_t mappingLength_ = 0;
  std::function<void()> release_;  // for adopted memory
};

}  // namespace velamira
