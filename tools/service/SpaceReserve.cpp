#include "SpaceReserve.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <string>

namespace velamira::service {

TSpaceReserve::TSpaceReserve(std::uint64_t floor, std::function<std::optional<std::uint64_t>()> freeBytes)
    : floor_(floor), freeBytes_(std::move(freeBytes)) {}

bool TSpaceReserve::Reserve(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(reserving_);
  if (floor_ > 0) {
    // Asked under the lock, so that two uploads never both take the same
    // last bytes above the floor. A release meanwhile only leaves more.
    if (const std::optional<std::uint64_t> free = freeBytes_()) {
      const std::uint64_t above = *free > floor_ ? *free - floor_ : 0;
      const std::uint64_t reserved = reserved_.load();
      if (reserved > above || above - reserved < bytes) return false;
    }
  }
  reserved_ += bytes;
  return true;
}

// Callers give back no more than they were granted (TSpaceClaim sees to
// that), so the sum never goes below zero.
void TSpaceReserve::Release(std::uint64_t bytes) { reserved_ -= bytes; }

std::uint64_t TSpaceReserve::Reserved() const { return reserved_.load(); }

bool TSpaceClaim::Hold(std::uint64_t bytes, std::uint64_t step) {
  if (held_ >= bytes) return true;
  const std::uint64_t more = std::max(bytes - held_, step);
  if (!reserve_.Reserve(more)) return false;
  held_ += more;
  return true;
}

void TSpaceClaim::Written(std::uint64_t bytes) {
  const std::uint64_t done = std::min(held_, bytes);
  reserve_.Release(done);
  held_ -= done;
}

void TSpaceClaim::HoldAtMost(std::uint64_t bytes) {
  if (held_ <= bytes) return;
  reserve_.Release(held_ - bytes);
  held_ = bytes;
}

std::optional<std::uint64_t> FreeSpaceOf(const std::string& folder) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

}  // namespace velamira::service
