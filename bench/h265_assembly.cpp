// tessera-h265-assembly-bench: a 1080p-like H.265 stream (25 fps, a key picture every 49, two B pictures
// between references, four slice segments a picture, about 3.5 Mbit/s) assembled into frames by the packet
// handler as the RTSP layer drives it: from NAL units delivered one by one into the video receive buffer,
// and from the RTP packets that carry them (single units, an aggregate of the parameter sets, fragments of
// 1,400 bytes) through the depacketiser. Then the JPEG depacketiser rebuilding 1080p images of about
// 200 kB from fragments of 1,400 bytes with in-band tables. Reports the bytes per second taken in and, for
// H.265, the allocations per frame once the stream has settled; every malloc of the process is counted.
// Exits non-zero when a settled stream still allocates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "allocation_counter.h"
#include "media/h265_packet_handler.h"
#include "media/media_buffer.h"
#include "rtsp/h265_depacketizer.h"
#include "rtsp/jpeg_depacketizer.h"
#include "rtsp/rtp_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1088;             // 1080 shown, through the conformance window
constexpr std::uint32_t kCtbsPerPicture = 30 * 17;  // CTBs of 64
constexpr unsigned kAddressBits = 9;
constexpr std::uint32_t kSlicesPerPicture = 4;
constexpr std::uint32_t kGopLength = 49;  // pictures: I0, then P3 B1 B2 ... P48 B46 B47
constexpr std::size_t kKeySliceBytes = 40'000;
constexpr std::size_t kPSliceBytes = 6'000;
constexpr std::size_t kBSliceBytes = 2'500;
constexpr std::int64_t kFrameMs = 40;

enum NalType : std::uint8_t { kTrail = 1, kIdr = 19, kVps = 32, kSps = 33, kPps = 34, kAp = 48, kFu = 49 };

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
  // The NAL unit: the two-byte header, these bits, the stop bit, and payload bytes up to size (none of
  // them zero, so no escaping is needed).
  Bytes Unit(std::uint8_t type, std::size_t size = 0) {
    U(1, 1);
    while (bits_ % 8 != 0) U(1, 0);
    Bytes unit(2 + bytes_.size());
    unit[0] = static_cast<std::uint8_t>(type << 1);
    unit[1] = 0x01;
    std::copy(bytes_.begin(), bytes_.end(), unit.begin() + 2);
    for (std::size_t i = 0; unit.size() < size; ++i) unit.push_back(static_cast<std::uint8_t>(i * 37 % 255 + 1));
    return unit;
  }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// Main profile, level 4.1, one layer.
Bits& ProfileTierLevel(Bits& b) { return b.U(8, 1).U(32, 0x60000000).U(48, 0xB00000000000).U(8, 123); }

Bytes Vps() {
  Bits b;
  b.U(4, 0).U(2, 3).U(6, 0).U(3, 0).U(1, 1).U(16, 0xFFFF);
  ProfileTierLevel(b).U(1, 1).Ue(4).Ue(2).Ue(0).U(6, 0).Ue(0).U(1, 1).U(32, 1).U(32, 25).U(1, 0).Ue(0).U(1, 0);
  return b.Unit(kVps);
}

Bytes Sps() {
  Bits b;
  b.U(4, 0).U(3, 0).U(1, 1);
  ProfileTierLevel(b).Ue(0).Ue(1).Ue(kWidth).Ue(kHeight).U(1, 1).Ue(0).Ue(0).Ue(0).Ue(4);
  b.Ue(0).Ue(0).Ue(4).U(1, 1).Ue(4).Ue(2).Ue(0).Ue(0).Ue(3).Ue(0).Ue(3).Ue(0).Ue(0);
  b.U(1, 0).U(1, 0).U(1, 1).U(1, 0);  // scaling lists, AMP, SAO, PCM
  // Two reference sets: one picture back, and the same predicted from it with a second entry kept.
  b.Ue(2).Ue(1).Ue(0).Ue(0).U(1, 1);
  b.U(1, 1).U(1, 0).Ue(0).U(1, 1).U(1, 1);
  b.U(1, 0).U(1, 1).U(1, 1).U(1, 0).U(1, 0);  // long-term, temporal MVP, strong intra, VUI, extension
  return b.Unit(kSps);
}

Bytes Pps() { return Bits().Ue(0).Ue(0).U(1, 0).U(1, 0).U(3, 0).U(1, 0).U(1, 0).Ue(0).Ue(0).Ue(0).Unit(kPps); }

struct TimedUnit {
  Bytes bytes;
  std::int64_t offsetMs;
};

// One group of pictures in decoding order: I0 P3 B1 B2 P6 B4 B5 ..., each picture in four segments.
std::vector<TimedUnit> Gop() {
  std::vector<TimedUnit> units = {{Vps(), 0}, {Sps(), 0}, {Pps(), 0}};
  constexpr std::uint32_t kSliceB = 0, kSliceP = 1, kSliceI = 2;
  const auto picture = [&units](std::uint8_t type, std::uint32_t sliceType, std::size_t bytes, std::int64_t number) {
    for (std::uint32_t s = 0; s < kSlicesPerPicture; ++s) {
      Bits b;
      b.U(1, s == 0 ? 1 : 0);
      if (type == kIdr) b.U(1, 0);
      b.Ue(0);
      if (s != 0) b.U(kAddressBits, s * kCtbsPerPicture / kSlicesPerPicture);
      b.Ue(sliceType);
      units.push_back({b.Unit(type, bytes), number * kFrameMs});
    }
  };
  picture(kIdr, kSliceI, kKeySliceBytes, 0);
  for (std::int64_t ref = 3; ref < kGopLength; ref += 3) {
    picture(kTrail, kSliceP, kPSliceBytes, ref);
    picture(kTrail, kSliceB, kBSliceBytes, ref - 2);
    picture(kTrail, kSliceB, kBSliceBytes, ref - 1);
  }
  return units;
}

constexpr std::size_t kMaxRtpPayload = 1400;
constexpr std::uint8_t kPayloadType = 96;

struct Packet {
  Bytes bytes;
  std::int64_t offsetMs;
};

Bytes RtpHeader(bool marker, std::uint32_t timestamp, std::size_t payloadBytes) {
  const std::uint8_t header[] = {0x80,
                                 static_cast<std::uint8_t>((marker ? 0x80 : 0) | kPayloadType),
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(timestamp >> 24),
                                 static_cast<std::uint8_t>(timestamp >> 16),
                                 static_cast<std::uint8_t>(timestamp >> 8),
                                 static_cast<std::uint8_t>(timestamp),
                                 0x12,
                                 0x34,
                                 0x56,
                                 0x78};
  Bytes packet(std::begin(header), std::end(header));
  packet.reserve(sizeof header + payloadBytes);
  return packet;
}

// The group's units as a camera sends them over RTP (RFC 7798); sequence numbers are written when sent.
std::vector<Packet> Packetise(const std::vector<TimedUnit>& units) {
  std::vector<Packet> packets;
  const auto rtpTime = [](std::int64_t offsetMs) { return static_cast<std::uint32_t>(offsetMs * 90); };
  Bytes ap = RtpHeader(false, 0, 2 + 6 + units[0].bytes.size() + units[1].bytes.size() + units[2].bytes.size());
  ap.push_back(kAp << 1);
  ap.push_back(0x01);
  for (std::size_t i = 0; i < 3; ++i) {
    ap.push_back(static_cast<std::uint8_t>(units[i].bytes.size() >> 8));
    ap.push_back(static_cast<std::uint8_t>(units[i].bytes.size()));
    ap.insert(ap.end(), units[i].bytes.begin(), units[i].bytes.end());
  }
  packets.push_back({std::move(ap), 0});
  for (std::size_t i = 3; i < units.size(); ++i) {
    const Bytes& nal = units[i].bytes;
    const bool lastOfPicture = i + 1 == units.size() || units[i + 1].offsetMs != units[i].offsetMs;
    const std::uint32_t timestamp = rtpTime(units[i].offsetMs);
    if (nal.size() <= kMaxRtpPayload) {
      Bytes packet = RtpHeader(lastOfPicture, timestamp, nal.size());
      packet.insert(packet.end(), nal.begin(), nal.end());
      packets.push_back({std::move(packet), units[i].offsetMs});
      continue;
    }
    const std::uint8_t type = (nal[0] >> 1) & 0x3F;
    for (std::size_t at = 2; at < nal.size(); at += kMaxRtpPayload - 3) {
      const std::size_t end = std::min(nal.size(), at + kMaxRtpPayload - 3);
      Bytes packet = RtpHeader(lastOfPicture && end == nal.size(), timestamp, 3 + end - at);
      packet.push_back(static_cast<std::uint8_t>((nal[0] & 0x81) | (kFu << 1)));
      packet.push_back(nal[1]);
      packet.push_back(static_cast<std::uint8_t>((at == 2 ? 0x80 : 0) | (end == nal.size() ? 0x40 : 0) | type));
      packet.insert(packet.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                    nal.begin() + static_cast<std::ptrdiff_t>(end));
      packets.push_back({std::move(packet), units[i].offsetMs});
    }
  }
  return packets;
}

bool settledWithoutAllocating = true;

class Subsession : public tessera::rtsp::H265Depacketizer::UnitSink {
 public:
  Subsession() : video_(ZKRTSP::MakeVideoBuffer()), userdata_(ZKRTSP::MakeUserdataBuffer()), handler_(video_) {
    handler_.userdataBuffer = &userdata_;
  }

  void Deliver(std::span<const std::uint8_t> nal, std::int64_t time) {
    std::uint32_t granted = 0;
    std::uint8_t* target = video_.GetBuffer(static_cast<std::uint32_t>(nal.size()), granted);
    std::memcpy(target, nal.data(), granted);
    const std::uint32_t n = handler_.HandleFrame(granted, time);
    if (n != 0) {
      ++frames;
      benchmark::DoNotOptimize(video_.Data()[n - 1]);
    }
  }
  void OnNalUnit(std::span<const std::uint8_t> nal, bool) override { Deliver(nal, time); }

  std::int64_t time = 0;
  std::size_t frames = 0;

 private:
  ZKRTSP::MediaBuffer video_;
  ZKRTSP::MediaBuffer userdata_;
  ipcam::H265PacketHandler handler_;
};

template <typename Deliver>
void Measure(benchmark::State& state, std::size_t groupBytes, const Subsession& subsession, Deliver deliver) {
  std::int64_t base = 1'700'000'000'000;
  const auto group = [&] {
    deliver(base);
    base += kGopLength * kFrameMs;
  };
  // Buffers, frames of each type and the parameter-set copies reach their sizes.
  group();
  group();
  const std::size_t allocationsBefore = tessera::bench::Allocations();
  const std::size_t framesBefore = subsession.frames;
  for (auto _ : state) group();
  const std::size_t settledAllocations = tessera::bench::Allocations() - allocationsBefore;
  const std::size_t settledFrames = subsession.frames - framesBefore;

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * groupBytes));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(settledFrames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      settledFrames == 0 ? 0.0 : static_cast<double>(settledAllocations) / static_cast<double>(settledFrames);
  if (settledAllocations != 0 || settledFrames == 0) settledWithoutAllocating = false;
}

void H265UnitsToFrames(benchmark::State& state) {
  const std::vector<TimedUnit> gop = Gop();
  std::size_t bytes = 0;
  for (const TimedUnit& unit : gop) bytes += unit.bytes.size();
  Subsession subsession;
  Measure(state, bytes, subsession, [&](std::int64_t base) {
    for (const TimedUnit& unit : gop) subsession.Deliver(unit.bytes, base + unit.offsetMs);
  });
}
BENCHMARK(H265UnitsToFrames);

void H265RtpToFrames(benchmark::State& state) {
  std::vector<Packet> packets = Packetise(Gop());
  std::size_t bytes = 0;
  for (const Packet& packet : packets) bytes += packet.bytes.size();
  Subsession subsession;
  tessera::rtsp::H265Depacketizer depacketizer;
  std::uint16_t sequence = 0;
  Measure(state, bytes, subsession, [&](std::int64_t base) {
    for (Packet& packet : packets) {
      packet.bytes[2] = static_cast<std::uint8_t>(sequence >> 8);
      packet.bytes[3] = static_cast<std::uint8_t>(sequence);
      const auto rtp = tessera::rtsp::ParseRtpPacket(packet.bytes);
      if (!rtp) continue;
      subsession.time = base + packet.offsetMs;
      depacketizer.Push(rtp->sequence, rtp->payload, subsession);
      ++sequence;
    }
  });
  if (depacketizer.Dropped() != 0) state.SkipWithError("the depacketiser dropped units");
}
BENCHMARK(H265RtpToFrames);

// One 1080p image of about 200 kB in fragments (RFC 2435: type 1, Q 255 with 8-bit tables in the first).
void JpegRebuild(benchmark::State& state) {
  constexpr std::size_t kScanBytes = 200'000;
  constexpr std::size_t kFragmentBytes = 1400 - 8;
  std::vector<Bytes> payloads;
  for (std::size_t at = 0; at < kScanBytes; at += kFragmentBytes) {
    Bytes payload = {0,
                     static_cast<std::uint8_t>(at >> 16),
                     static_cast<std::uint8_t>(at >> 8),
                     static_cast<std::uint8_t>(at),
                     1,
                     255,
                     1920 / 8,
                     1080 / 8};
    if (at == 0) {
      payload.insert(payload.end(), {0, 0, 0, 128});
      payload.insert(payload.end(), 128, 4);
    }
    for (std::size_t i = at; i < std::min(kScanBytes, at + kFragmentBytes); ++i)
      payload.push_back(static_cast<std::uint8_t>(i * 37 % 255));
    payloads.push_back(std::move(payload));
  }
  std::size_t bytes = 0;
  for (const Bytes& payload : payloads) bytes += payload.size();
  tessera::rtsp::JpegDepacketizer depacketizer;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::size_t images = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const auto image = depacketizer.Push(sequence++, timestamp, i + 1 == payloads.size(), payloads[i]);
      if (!image.empty()) {
        ++images;
        benchmark::DoNotOptimize(image.back());
      }
    }
    timestamp += 3600;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
  if (images != static_cast<std::size_t>(state.iterations())) state.SkipWithError("an image was not rebuilt");
}
BENCHMARK(JpegRebuild);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!settledWithoutAllocating) {
    std::fprintf(stderr, "tessera-h265-assembly-bench: a settled stream still allocates\n");
    return 1;
  }
  return 0;
}
