// tessera-audio-conversions-bench: 20 ms audio units through each audio packet handler, in the receive
// buffer as the RTSP layer leaves them (PCMA, L16 and G.726-24 converted in place; AAC access units moved
// behind their AU header), and AAC packets through the RFC 3640 depacketiser.
// Reports the bytes per second taken in and the allocations per unit once settled; every malloc of the
// process is counted.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "media/audio_packet_handlers.h"
#include "media/media_buffer.h"
#include "rtsp/aac_depacketizer.h"

namespace {

void Report(benchmark::State& state, std::size_t bytesPerUnit, std::size_t units, std::size_t allocated) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerUnit));
  state.counters["allocs/unit"] = units == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(units);
}

template <typename Handler, typename... Args>
void Convert(benchmark::State& state, std::size_t unitBytes, Args... args) {
  ZKRTSP::MediaBuffer buffer = ZKRTSP::MakeAudioBuffer();
  Handler handler(buffer, args...);
  std::vector<std::uint8_t> unit(unitBytes);
  for (std::size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<std::uint8_t>(i * 37);
  const auto feed = [&] {
    std::memcpy(buffer.Reserve(static_cast<std::uint32_t>(unit.size())), unit.data(), unit.size());
    benchmark::DoNotOptimize(handler.HandleFrame(static_cast<std::uint32_t>(unit.size()), 0));
  };
  feed();
  std::size_t units = 0;
  const std::size_t before = tessera::bench::Allocations();
  for (auto _ : state) {
    feed();
    ++units;
  }
  Report(state, unit.size(), units, tessera::bench::Allocations() - before);
}

void PcmaToMuLaw(benchmark::State& state) { Convert<PcmMuLawAudioPacketHandler>(state, 160, true); }
BENCHMARK(PcmaToMuLaw);
void L16ToMuLaw(benchmark::State& state) { Convert<L16AudioPacketHandler>(state, 320); }
BENCHMARK(L16ToMuLaw);
void G726_24Repack(benchmark::State& state) { Convert<G726_24AudioPacketHandler>(state, 60); }
BENCHMARK(G726_24Repack);
void AacHeader(benchmark::State& state) { Convert<AACAudioPacketHandler>(state, 400); }
BENCHMARK(AacHeader);

// Packets of one AU each, and one AU in three fragments, as AAC-hbr senders cut them.
void AacDepacketizer(benchmark::State& state) {
  tessera::rtsp::AacDepacketizer depacketizer(
      tessera::rtsp::AacPayloadFormat{.sizeLength = 13, .indexLength = 3, .indexDeltaLength = 3});
  constexpr std::uint32_t kAu = 900;
  const auto packet = [](std::uint32_t auSize, std::size_t data) {
    std::vector<std::uint8_t> p{0x00, 0x10, static_cast<std::uint8_t>(auSize >> 5),
                                static_cast<std::uint8_t>((auSize & 0x1F) << 3)};
    p.resize(p.size() + data, 0x5A);
    return p;
  };
  const std::vector<std::uint8_t> whole = packet(400, 400);
  const std::vector<std::uint8_t> fragment = packet(kAu, kAu / 3);
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  const auto round = [&] {
    benchmark::DoNotOptimize(depacketizer.Push(sequence++, timestamp++, true, whole).size());
    for (int i = 0; i < 3; ++i)
      benchmark::DoNotOptimize(depacketizer.Push(sequence++, timestamp, i == 2, fragment).size());
    ++timestamp;
  };
  round();
  std::size_t units = 0;
  const std::size_t before = tessera::bench::Allocations();
  for (auto _ : state) {
    round();
    units += 2;
  }
  Report(state, whole.size() + 3 * fragment.size(), units, tessera::bench::Allocations() - before);
}
BENCHMARK(AacDepacketizer);

}  // namespace

BENCHMARK_MAIN();
