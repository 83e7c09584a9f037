// tessera-h264-assembly-bench: a 1080p-like H.264 stream (25 fps, a key picture every 49, two B pictures
// between references, four slices a picture, about 3.5 Mbit/s) assembled into frames by the packet
// handler as the RTSP layer drives it: from NAL units delivered one by one into the video receive buffer,
// and from the RTP packets that carry them (single units, an aggregate of the parameter sets, fragments of
// 1,400 bytes) through the depacketiser. Reports the bytes per second taken in and the allocations per
// frame once the stream has settled; every malloc of the process is counted. Each runs three ways (path):
// 0 with the frames copied into the receive buffer; 1 with the fragments assembled in the waiting buffer and
// the frames lent from the handler; 2 as a stream runs, with the fragments assembled straight into the frame
// of their picture and the frames lent. The last row runs path 2 for 255 streams of one thread at once, a
// picture of each in turn, so that the frames are cold memory as with live streams. Exits non-zero when a
// settled stream still allocates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "media/h264_packet_handler.h"
#include "media/media_buffer.h"
#include "rtsp/h264_depacketizer.h"
#include "rtsp/rtp_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidthMbs = 120;
constexpr std::uint32_t kHeightMbs = 68;
constexpr std::uint32_t kSlicesPerPicture = 4;
constexpr std::uint32_t kGopLength = 49;  // pictures: I0, then P3 B1 B2 ... P48 B46 B47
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

constexpr std::size_t kMaxRtpPayload = 1400;
constexpr std::uint8_t kPayloadType = 96;
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

struct Packet {
  Bytes bytes;
  std::int64_t offsetMs;
};

// The fixed header, in storage with room for the payload to follow.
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

// The group's units as a camera sends them over RTP; sequence numbers are written when they are sent.
std::vector<Packet> Packetise(const std::vector<TimedUnit>& units) {
  std::vector<Packet> packets;
  const auto rtpTime = [](std::int64_t offsetMs) { return static_cast<std::uint32_t>(offsetMs * 90); };
  // SPS and PPS in one aggregate.
  Bytes stap = RtpHeader(false, 0, 1 + 4 + units[0].bytes.size() + units[1].bytes.size());
  stap.push_back(0x60 | kStapA);  // nal_ref_idc 3
  for (std::size_t i = 0; i < 2; ++i) {
    stap.push_back(static_cast<std::uint8_t>(units[i].bytes.size() >> 8));
    stap.push_back(static_cast<std::uint8_t>(units[i].bytes.size()));
    stap.insert(stap.end(), units[i].bytes.begin(), units[i].bytes.end());
  }
  packets.push_back({std::move(stap), 0});
  for (std::size_t i = 2; i < units.size(); ++i) {
    const Bytes& nal = units[i].bytes;
    const bool lastOfPicture = i + 1 == units.size() || units[i + 1].offsetMs != units[i].offsetMs;
    const std::uint32_t timestamp = rtpTime(units[i].offsetMs);
    if (nal.size() <= kMaxRtpPayload) {
      Bytes packet = RtpHeader(lastOfPicture, timestamp, nal.size());
      packet.insert(packet.end(), nal.begin(), nal.end());
      packets.push_back({std::move(packet), units[i].offsetMs});
      continue;
    }
    for (std::size_t at = 1; at < nal.size(); at += kMaxRtpPayload - 2) {
      const std::size_t end = std::min(nal.size(), at + kMaxRtpPayload - 2);
      Bytes packet = RtpHeader(lastOfPicture && end == nal.size(), timestamp, 2 + end - at);
      packet.push_back(static_cast<std::uint8_t>((nal[0] & 0xE0) | kFuA));
      packet.push_back(static_cast<std::uint8_t>((at == 1 ? 0x80 : 0) | (end == nal.size() ? 0x40 : 0) | (nal[0] & 0x1F)));
      packet.insert(packet.end(), nal.begin() + static_cast<std::ptrdiff_t>(at), nal.begin() + static_cast<std::ptrdiff_t>(end));
      packets.push_back({std::move(packet), units[i].offsetMs});
    }
  }
  return packets;
}

bool settledWithoutAllocating = true;

// The receive side of one video subsession: the buffer, the userdata buffer and the handler.
class Subsession : public tessera::rtsp::H264Depacketizer::UnitSink {
 public:
  explicit Subsession(std::int64_t path)
      : video_(ZKRTSP::MakeVideoBuffer()),
        userdata_(ZKRTSP::MakeUserdataBuffer()),
        handler_(video_),
        lend_(path != 0),
        inFrame_(path == 2) {
    handler_.userdataBuffer = &userdata_;
    handler_.lendFrames = lend_;
  }

  void Deliver(std::span<const std::uint8_t> nal, std::int64_t at) {
    time = at;
    std::uint32_t granted = 0;
    std::uint8_t* target = video_.GetBuffer(static_cast<std::uint32_t>(nal.size()), granted);
    std::memcpy(target, nal.data(), granted);
    Handle(granted);
  }
  void OnNalUnit(std::span<const std::uint8_t> nal, bool) override { Deliver(nal, time); }
  std::span<std::uint8_t> LendUnitSpace() override {
    if (!lend_) return {};
    std::uint32_t granted = 0;
    std::uint8_t* room = video_.GetBuffer(video_.Size(), granted);
    return {room, granted};
  }
  void OnLentUnit(std::size_t size, bool) override {
    Handle(static_cast<std::uint32_t>(std::min<std::size_t>(size, video_.Size())));
  }
  tessera::rtsp::UnitRoom* OpenUnitRoom(std::uint8_t header, std::span<const std::uint8_t> first) override {
    tessera::rtsp::UnitRoom* room = handler_.AssemblyRoom();
    return inFrame_ && room->Open(header, first) ? room : nullptr;
  }
  void OnRoomUnit(std::size_t size, bool) override {
    Count(handler_.HandleAssembledUnit(static_cast<std::uint32_t>(size), time));
  }

  std::int64_t time = 0;
  std::size_t frames = 0;

 private:
  void Handle(std::uint32_t size) { Count(handler_.HandleFrame(size, time)); }
  void Count(std::uint32_t n) {
    if (n != 0) {
      ++frames;
      benchmark::DoNotOptimize(handler_.FrameData()[n - 1]);
    }
  }

  ZKRTSP::MediaBuffer video_;
  ZKRTSP::MediaBuffer userdata_;
  H264PacketHandler handler_;
  bool lend_;
  bool inFrame_;
};

// Runs deliver (one group of pictures, from base onwards) twice to settle, then as the timed loop; frames()
// counts the frames put out so far.
template <typename Frames, typename Deliver>
void MeasureFrames(benchmark::State& state, std::size_t groupBytes, Frames frames, Deliver deliver) {
  std::int64_t base = 1'700'000'000'000;
  const auto group = [&] {
    deliver(base);
    base += kGopLength * kFrameMs;
  };
  // Buffers, frames of each type and the parameter-set copies reach their sizes.
  group();
  group();
  const std::size_t allocationsBefore = tessera::bench::Allocations();
  const std::size_t framesBefore = frames();
  for (auto _ : state) group();
  const std::size_t settledAllocations = tessera::bench::Allocations() - allocationsBefore;
  const std::size_t settledFrames = frames() - framesBefore;

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * groupBytes));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(settledFrames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      settledFrames == 0 ? 0.0 : static_cast<double>(settledAllocations) / static_cast<double>(settledFrames);
  if (settledAllocations != 0 || settledFrames == 0) settledWithoutAllocating = false;
}

template <typename Deliver>
void Measure(benchmark::State& state, std::size_t groupBytes, const Subsession& subsession, Deliver deliver) {
  MeasureFrames(
      state, groupBytes, [&subsession] { return subsession.frames; }, deliver);
}

void H264UnitsToFrames(benchmark::State& state) {
  const std::vector<TimedUnit> gop = Gop();
  std::size_t bytes = 0;
  for (const TimedUnit& unit : gop) bytes += unit.bytes.size();
  Subsession subsession(state.range(0));
  Measure(state, bytes, subsession, [&](std::int64_t base) {
    for (const TimedUnit& unit : gop) subsession.Deliver(unit.bytes, base + unit.offsetMs);
  });
}
BENCHMARK(H264UnitsToFrames)->ArgName("path")->Arg(0)->Arg(1);

void H264RtpToFrames(benchmark::State& state) {
  std::vector<Packet> packets = Packetise(Gop());
  std::size_t bytes = 0;
  for (const Packet& packet : packets) bytes += packet.bytes.size();
  Subsession subsession(state.range(0));
  tessera::rtsp::H264Depacketizer depacketizer;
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
BENCHMARK(H264RtpToFrames)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);

// As path 2 above, for many streams of one thread at once, a picture of each in turn as the loop serves
// its ready connections. The frames the thread's pool hands out were last written a round of every stream
// ago, so the fragments are copied into cold memory, as with hundreds of live streams; the figure is the
// cost of a video byte there, without the run-to-run spread of live streams.
void H264RtpToFramesAcrossStreams(benchmark::State& state) {
  std::vector<Packet> packets = Packetise(Gop());
  std::size_t bytes = 0;
  for (const Packet& packet : packets) bytes += packet.bytes.size();
  // Where each picture's packets begin, in sending order; the parameter sets go with the key picture.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (i == 0 || packets[i].offsetMs != packets[i - 1].offsetMs) starts.push_back(i);
  starts.push_back(packets.size());

  struct Stream {
    Subsession subsession{2};
    tessera::rtsp::H264Depacketizer depacketizer;
    std::uint16_t sequence = 0;
  };
  std::vector<std::unique_ptr<Stream>> streams;
  for (std::int64_t i = 0; i < state.range(0); ++i) streams.push_back(std::make_unique<Stream>());
  const auto frames = [&streams] {
    std::size_t count = 0;
    for (const auto& stream : streams) count += stream->subsession.frames;
    return count;
  };
  MeasureFrames(state, bytes * streams.size(), frames, [&](std::int64_t base) {
    for (std::size_t picture = 0; picture + 1 < starts.size(); ++picture) {
      for (const auto& stream : streams) {
        for (std::size_t i = starts[picture]; i < starts[picture + 1]; ++i) {
          Packet& packet = packets[i];
          packet.bytes[2] = static_cast<std::uint8_t>(stream->sequence >> 8);
          packet.bytes[3] = static_cast<std::uint8_t>(stream->sequence);
          ++stream->sequence;
          const auto rtp = tessera::rtsp::ParseRtpPacket(packet.bytes);
          if (!rtp) continue;
          stream->subsession.time = base + packet.offsetMs;
          stream->depacketizer.Push(rtp->sequence, rtp->payload, stream->subsession);
        }
      }
    }
  });
  for (const auto& stream : streams)
    if (stream->depacketizer.Dropped() != 0) state.SkipWithError("the depacketiser dropped units");
}
BENCHMARK(H264RtpToFramesAcrossStreams)->ArgName("streams")->Arg(255)->Unit(benchmark::kMillisecond);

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
