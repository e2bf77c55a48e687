#pragma once
// The free-space floor of the data folder's disk, held under any number of
// uploads at once: each upload sets its bytes aside before they arrive (its
// declared length, or piece by piece for a chunked body), and they count as
// used until they are on the disk, where the free space shows them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velamira::service {

class TSpaceReserve {
 public:
  // `freeBytes` tells the free space on the disk now; nothing when it
  // cannot, and then only the reservations count. A floor of 0 turns the
  // floor off.
  TSpaceReserve(std::uint64_t floor, std::function<std::optional<std::uint64_t>()> freeBytes);

  // Sets `bytes` aside when the disk keeps its floor with them and with
  // everything already set aside; false, and nothing set aside, otherwise.
  bool Reserve(std::uint64_t bytes);
  void Release(std::uint64_t bytes);
  std::uint64_t Reserved() const;

 private:
  const std::uint64_t floor_;
  const std::function<std::optional<std::uint64_t>()> freeBytes_;
  // Taken by reservations only: uploads give their bytes back piece by
  // piece as they write them, and must never wait for another's check of
  // the disk to do so.
  std::mutex reserving_;
  std::atomic<std::uint64_t> reserved_{0};
};

// What one upload holds of a TSpaceReserve, given back when it ends.
class TSpaceClaim {
 public:
  explicit TSpaceClaim(TSpaceReserve& reserve) : reserve_(reserve) {}
  ~TSpaceClaim() { reserve_.Release(held_); }
  TSpaceClaim(const TSpaceClaim&) = delete;
  TSpaceClaim& operator=(const TSpaceClaim&) = delete;

  // Makes sure at least `bytes` are held, setting aside at least `step`
  // more when it must; false when the floor does not allow it.
  bool Hold(std::uint64_t bytes, std::uint64_t step = 0);
  // `bytes` of what was held are on the disk now.
  void Written(std::uint64_t bytes);
  // Gives back whatever is held beyond `bytes`: the upload learnt that no
  // more can come (its kind's own size limit, or a refusal).
  void HoldAtMost(std::uint64_t bytes);
  std::uint64_t Held() const { return held_; }

 private:
  TSpaceReserve& reserve_;
  std::uint64_t held_ = 0;
};

// The free space of the disk holding `folder`, for an unprivileged user.
std::optional<std::uint64_t> FreeSpaceOf(const std::string& folder);

}  // namespace velamira::service
