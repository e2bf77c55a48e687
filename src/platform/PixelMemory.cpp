/*
 * Hands out zeroed blocks from calloc or, from 1 MiB up, from mmap, and wraps memory made
 * elsewhere. Each block has one owner, and moving it leaves the source empty. Release picks the
 * way to free by which field is set: the callback first, then the mapping, otherwise the heap.
 */
#include "platform/PixelMemory.h"

#include <cstdlib>
#include <sys/mman.h>
#include <utility>

#include "platform/Errors.h"

namespace velamira {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
}  // namespace

TPixelMemory TPixelMemory::Allocate(std::size_t size) {
  TPixelMemory memory;
  if (size == 0) return memory;
  if (size < kMapThreshold) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (!p) throw EOutOfMemory("Out of memory");
    memory.data_ = p;
    memory.size_ = size;
    return memory;
  }
  // Rounding up and the alignment padding together add less than 4 MiB, so the sums below cannot
  // wrap.
  if (size > static_cast<std::size_t>(-1) - 2 * kHugePage) throw EOutOfMemory("Out of memory");
  // Whole huge pages, plus room to start them on a 2 MiB boundary: a last
  // block that ran past the mapping could not be a huge page, and would fault
  // in 4 KiB steps.
  const std::size_t hugePages = (size + kHugePage - 1) & ~(kHugePage - 1);
  // For 3 MiB, hugePages is 4 MiB and the mapping 6 MiB.
  const std::size_t length = hugePages + kHugePage;
  void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw EOutOfMemory("Out of memory");
  const auto base = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), hugePages, MADV_HUGEPAGE);
#endif
  memory.data_ = reinterpret_cast<std::uint8_t*>(aligned);
  memory.size_ = size;
  // The kernel's own address is kept because data_ may start up to almost 2 MiB later, and munmap
  // must cover the whole mapping.
  memory.mapping_ = mapping;
  memory.mappingLength_ = length;
  return memory;
}

TPixelMemory TPixelMemory::Adopt(std::uint8_t* data, std::size_t size, std::function<void()> release) {
  TPixelMemory memory;
  memory.data_ = data;
  memory.size_ = size;
  memory.release_ = std::move(release);
  return memory;
}

void TPixelMemory::Release() noexcept {
  if (release_) {
    // Emptied before the call, so the callback cannot run a second time from this object.
    auto release = std::move(release_);
    release_ = nullptr;
    release();
  } else if (mapping_) {
    ::munmap(mapping_, mappingLength_);
  } else {
    // An empty object arrives here with a null pointer, which free ignores.
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mappingLength_ = 0;
}

TPixelMemory::~TPixelMemory() { Release(); }

TPixelMemory::TPixelMemory(TPixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingLength_(std::exchange(other.mappingLength_, 0)),
      release_(std::exchange(other.release_, nullptr)) {}

TPixelMemory& TPixelMemory::operator=(TPixelMemory&& other) noexcept {
  if (this != &other) {
    // The old block must go first, since the assignments below overwrite the fields needed to free
    // it.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingLength_ = std::exchange(other.mappingLength_, 0);
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

}  // namespace velamira
