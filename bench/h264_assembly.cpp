// tessera-h264-assembly-bench: H.264 NAL units of a 1080p-like stream (25 fps, a key picture every 50,
// two B pictures between references, four slices a picture, about 4 Mbit/s) delivered one by one into the
// video receive buffer and assembled into frames by the packet handler, as the RTSP layer drives it.
// Reports the bytes per second taken in and the allocations per frame once the stream has settled; every
// malloc of the process is counted. Exits non-zero when a settled stream still allocates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/h264_packet_handler.h"
#include "media/media_buffer.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::size_t allocations = 0;

}  // namespace

// Every allocation of the process goes through these, operator new included.
extern "C" void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  ++allocations;
  return __libc_realloc(pointer, size);
}
extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  ++allocations;
  *result = __libc_memalign(alignment, size);
  return *result == nullptr ? 12 : 0;  // ENOMEM
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidthMbs = 120;
constexpr std::uint32_t kHeightMbs = 68;
constexpr std::uint32_t kSlicesPerPicture = 4;
constexpr std::uint32_t kGopLength = 50;
constexpr std::size_t kKeySliceBytes = 40'000;
constexpr std::size_t kPSliceBytes = 6'000;
constexpr std::size_t kBSliceBytes = 2'500;
constexpr std::int64_t kFrameMs = 40;

// MSB-first bit packing with Exp-Golomb codes, enough for parameter sets and slice headers.
class Bits {
 public:
  Bits& U(unsigned count, std::uint64_t value) {
    for (unsigned i = count; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  Bits& Ue(std::uint64_t value) {
    const std::uint64_t coded = value + 1;
    unsigned length = 0;
    while ((coded >> length) > 1) ++length;
    return U(length, 0).U(length + 1, coded);
  }
  // The NAL unit: header, these bits, the stop bit, and payload bytes up to size (none of them zero, so no
  // escaping is needed).
  Bytes Unit(std::uint8_t header, std::size_t size = 0) {
    U(1, 1);
    while (bits_ % 8 != 0) U(1, 0);
    Bytes unit(1 + bytes_.size());
    unit[0] = header;
    std::copy(bytes_.begin(), bytes_.end(), unit.begin() + 1);
    for (std::size_t i = 0; unit.size() < size; ++i) unit.push_back(static_cast<std::uint8_t>(i * 37 % 255 + 1));
    return unit;
  }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

struct TimedUnit {
  Bytes bytes;
  std::int64_t offsetMs;
};

Bytes Sps() {
  Bits b;
  b.U(8, 100).U(8, 0).U(8, 40).Ue(0).Ue(1).Ue(0).Ue(0).U(1, 0).U(1, 0);  // high profile, 4:2:0, 8 bit
  b.Ue(0).Ue(0).Ue(2).Ue(2).U(1, 0).Ue(kWidthMbs - 1).Ue(kHeightMbs - 1).U(1, 1).U(1, 1);
  b.U(1, 1).Ue(0).Ue(0).Ue(0).Ue(4);  // crop 1088 to 1080
  b.U(1, 1).U(4, 0).U(1, 1).U(32, 1).U(32, 50).U(1, 1).U(4, 0);  // VUI: 25 fps fixed
  return b.Unit(0x67);
}

// One group of pictures in decoding order: I0 P3 B1 B2 P6 B4 B5 ..., each picture in four slices.
std::vector<TimedUnit> Gop() {
  std::vector<TimedUnit> units;
  units.push_back({Sps(), 0});
  units.push_back({Bits().Ue(0).Ue(0).U(1, 1).U(1, 0).Ue(0).Ue(0).Ue(0).Unit(0x68), 0});
  constexpr std::uint32_t kSliceI = 7, kSliceP = 5, kSliceB = 6;
  const auto picture = [&units](std::uint8_t header, std::uint32_t sliceType, std::size_t bytes, std::int64_t number) {
    for (std::uint32_t s = 0; s < kSlicesPerPicture; ++s) {
      const std::uint32_t firstMb = s * kWidthMbs * kHeightMbs / kSlicesPerPicture;
      units.push_back({Bits().Ue(firstMb).Ue(sliceType).Ue(0).Unit(header, bytes), number * kFrameMs});
    }
  };
  picture(0x65, kSliceI, kKeySliceBytes, 0);
  for (std::int64_t ref = 3; ref < kGopLength; ref += 3) {
    picture(0x41, kSliceP, kPSliceBytes, ref);
    picture(0x01, kSliceB, kBSliceBytes, ref - 2);
    picture(0x01, kSliceB, kBSliceBytes, ref - 1);
  }
  return units;
}

bool settledWithoutAllocating = true;

void H264Assembly(benchmark::State& state) {
  const std::vector<TimedUnit> gop = Gop();
  std::size_t gopBytes = 0;
  for (const TimedUnit& unit : gop) gopBytes += unit.bytes.size();

  ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer();
  ZKRTSP::MediaBuffer userdata = ZKRTSP::MakeUserdataBuffer();
  H264PacketHandler handler(video);
  handler.userdataBuffer = &userdata;
  std::int64_t base = 1'700'000'000'000;
  std::size_t frames = 0;
  const auto deliver = [&](const std::vector<TimedUnit>& units) {
    for (const TimedUnit& unit : units) {
      std::uint32_t granted = 0;
      std::uint8_t* target = video.GetBuffer(static_cast<std::uint32_t>(unit.bytes.size()), granted);
      std::memcpy(target, unit.bytes.data(), granted);
      const std::uint32_t n = handler.HandleFrame(granted, base + unit.offsetMs);
      if (n != 0) {
        ++frames;
        benchmark::DoNotOptimize(video.Data()[n - 1]);
      }
    }
    base += kGopLength * kFrameMs;
  };

  // Two groups to settle: buffers, frames of each type and the parameter-set copies reach their sizes.
  deliver(gop);
  deliver(gop);
  const std::size_t allocationsBefore = allocations;
  const std::size_t framesBefore = frames;
  for (auto _ : state) deliver(gop);
  const std::size_t settledAllocations = allocations - allocationsBefore;
  const std::size_t settledFrames = frames - framesBefore;

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gopBytes));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(settledFrames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      settledFrames == 0 ? 0.0 : static_cast<double>(settledAllocations) / static_cast<double>(settledFrames);
  if (settledAllocations != 0) settledWithoutAllocating = false;
}
BENCHMARK(H264Assembly);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!settledWithoutAllocating) {
    std::fprintf(stderr, "tessera-h264-assembly-bench: a settled stream still allocates\n");
    return 1;
  }
  return 0;
}
