/*
 * Implements a byte buffer that grows on demand between a minimum and a maximum, and makes the
 * four kinds a stream uses. GetBuffer and Reserve both go through Grow, which picks the new
 * capacity and leaves the reallocation to Regrow. Growth may move the storage, so a pointer
 * obtained earlier must be fetched again after a larger request.
 */
#include "media/media_buffer.h"

#include <algorithm>
#include <utility>

namespace ZKRTSP {
namespace {

constexpr std::uint32_t kVideoMinimum = 0x40000;
constexpr std::uint32_t kVideoMaximum = 0x400000;
constexpr std::uint32_t kAudioMinimum = 0x400;
constexpr std::uint32_t kMetadataMinimum = 0x2000;
constexpr std::uint32_t kUserdataMinimum = 0x100;
constexpr std::uint32_t kSmallMaximum = 0x10000;
constexpr float kHeadroom = 1.05f;
constexpr std::uint32_t kUserdataStep = 0x100;

}  // namespace

// A factor that is not positive becomes 0, which sends Grow down the step branch with a step of 0:
// growth to exactly the request.
MediaBuffer::MediaBuffer(std::string name, std::uint32_t minimum, std::uint32_t maximum, float growthFactor)
    : name_(std::move(name)), minimum_(std::min(minimum, maximum)), maximum_(maximum),
      growthFactor_(growthFactor > 0 ? growthFactor : 0) {}

MediaBuffer::MediaBuffer(std::string name, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t growthStep)
    : name_(std::move(name)), minimum_(std::min(minimum, maximum)), maximum_(maximum), growthStep_(growthStep) {}

bool MediaBuffer::Grow(std::uint32_t requested) {
  std::uint64_t target = 0;
  if (growthFactor_ > 0) {
    // Single precision as the growth rule is stated; compared before the conversion so that a request
    // near the top of the range cannot overflow it.
    const float scaled = static_cast<float>(requested) * growthFactor_;
    target = scaled < static_cast<float>(maximum_) ? static_cast<std::uint64_t>(scaled) : maximum_;
  } else {
    // Widened to 64 bits so the sum cannot wrap; a request of 300 with a step of 256 gives 556.
    target = std::uint64_t{requested} + growthStep_;
  }
  // Never less than the request: the caller is granted the request up to the maximum.
  const std::uint64_t wanted =
      requested <= minimum_ ? minimum_ : std::min<std::uint64_t>(std::max<std::uint64_t>(target, requested), maximum_);
  // Also reached when a request beyond the maximum finds the buffer already full-sized; GetBuffer
  // then grants only the capacity.
  if (wanted <= capacity_) return true;
  if (!tessera::media::Regrow(storage_, wanted)) return false;
  // Set only after Regrow succeeds, so a failure leaves capacity and storage matching.
  capacity_ = static_cast<std::uint32_t>(wanted);
  return true;
}

// A request of 0 on an empty buffer allocates nothing and returns null with 0 granted.
std::uint8_t* MediaBuffer::GetBuffer(std::uint32_t requested, std::uint32_t& granted) {
  if (requested > capacity_ && !Grow(requested)) {
    granted = capacity_;
    return storage_.get();
  }
  granted = std::min(requested, capacity_);
  return storage_.get();
}

std::uint8_t* MediaBuffer::Reserve(std::uint32_t requested) {
  std::uint32_t granted = 0;
  return GetBuffer(requested, granted);
}

// Zeroing the capacity makes the next nonzero request allocate afresh.
void MediaBuffer::Release() {
  storage_.reset();
  capacity_ = 0;
}

MediaBuffer MakeVideoBuffer() { return MediaBuffer("   Video Buffer", kVideoMinimum, kVideoMaximum, kHeadroom); }
MediaBuffer MakeAudioBuffer() { return MediaBuffer("   Audio Buffer", kAudioMinimum, kSmallMaximum, kHeadroom); }
MediaBuffer MakeMetadataBuffer() { return MediaBuffer("Metadata Buffer", kMetadataMinimum, kSmallMaximum, kHeadroom); }
// The integer step selects the other constructor; the float headroom above selects the factor one.
MediaBuffer MakeUserdataBuffer() {
  return MediaBuffer("Userdata Buffer", kUserdataMinimum, kSmallMaximum, kUserdataStep);
}

}  // namespace ZKRTSP
