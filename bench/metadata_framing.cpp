// tessera-metadata-framing-bench: the metadata track of a stream cut into elements, as the RTSP layer
// hands it over in packets of 1,400 bytes: a document whose ignored root stays open and holds event
// messages of about 600 bytes each, and documents of ten such messages without an ignore list, which the
// stream's marker ends.
// Reports the bytes per second taken in and the allocations per element handed on once settled; every
// malloc of the process is counted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "allocation_counter.h"
#include "context/metadata_framer.h"

namespace {

constexpr std::size_t kPacket = 1400;
constexpr int kEventsPerRound = 100;

const std::string kEvent =
    "<tt:Event><wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
    "ConcreteSet\">tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic><wsnt:Message><tt:Message "
    "UtcTime=\"2026-12-29T18:00:00.000Z\" PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem "
    "Name=\"VideoSourceConfigurationToken\" Value=\"VideoSourceConfig_0\"/><tt:SimpleItem "
    "Name=\"VideoAnalyticsConfigurationToken\" Value=\"VideoAnalyticsConfig_0\"/><tt:SimpleItem Name=\"Rule\" "
    "Value=\"MyMotionDetectorRule\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/>"
    "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event>";

void Feed(tessera::context::MetadataFramer& framer, const std::string& bytes, bool markLast, std::size_t& elements) {
  for (std::size_t at = 0; at < bytes.size(); at += kPacket) {
    const std::size_t length = std::min(kPacket, bytes.size() - at);
    const bool last = at + length == bytes.size();
    framer.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), length, markLast && last,
                [&](std::string_view element, bool) { elements += element.empty() ? 0 : 1; });
  }
}

void Report(benchmark::State& state, std::size_t bytesPerRound, std::size_t elements, std::size_t allocated) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerRound));
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
  state.counters["allocs/element"] =
      elements == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(elements);
}

void EventsOfAnOpenRoot(benchmark::State& state) {
  tessera::context::MetadataFramer framer;
  framer.SetIgnoredElements({"tt:MetadataStream"});
  std::string round;
  for (int i = 0; i < kEventsPerRound; ++i) round += kEvent;
  std::size_t elements = 0;
  Feed(framer, "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:wsnt=\"n\">", false, elements);
  Feed(framer, round, false, elements);
  elements = 0;
  const std::size_t before = tessera::bench::Allocations();
  for (auto _ : state) Feed(framer, round, false, elements);
  Report(state, round.size(), elements, tessera::bench::Allocations() - before);
}
BENCHMARK(EventsOfAnOpenRoot);

void MarkedDocuments(benchmark::State& state) {
  tessera::context::MetadataFramer framer;
  std::string document = "<tt:MetadataStream xmlns:tt=\"x\" xmlns:wsnt=\"n\">";
  for (int i = 0; i < 10; ++i) document += kEvent;
  document += "</tt:MetadataStream>";
  std::size_t elements = 0;
  Feed(framer, document, true, elements);
  elements = 0;
  const std::size_t before = tessera::bench::Allocations();
  for (auto _ : state) Feed(framer, document, true, elements);
  Report(state, document.size(), elements, tessera::bench::Allocations() - before);
}
BENCHMARK(MarkedDocuments);

}  // namespace

BENCHMARK_MAIN();
