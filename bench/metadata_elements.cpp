// tessera-metadata-bench: metadata-track documents as a context hands them to the event parser, each an
// analytics frame of three objects (a person in red with clothing colours, a car, a face) and ending its
// document, so that every one is translated, collected and flushed to the metadata rule. Reports elements
// per second and the allocations per element; every malloc of the process is counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "allocation_counter.h"
#include "events/onvif_message_desc_parser.h"
#include "settings/camera_config.h"

namespace {

constexpr const char* kElement =
    "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:bd=\"http://www.onvif.org/ver20/analytics/humanbody\">"
    "<tt:VideoAnalytics><tt:Frame UtcTime=\"2026-01-01T00:00:00.040Z\" Colorspace=\"RGB\">"
    "<tt:Object ObjectId=\"7\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"-0.5\" top=\"0.5\" right=\"0.1\" "
    "bottom=\"-0.6\"/><tt:CenterOfGravity x=\"-0.2\" y=\"0\"/></tt:Shape><tt:Class><tt:Type Likelihood=\"0.7\">Human"
    "</tt:Type></tt:Class><tt:HumanBody><bd:Clothing><bd:Tops><tt:Color><tt:ColorCluster><tt:Color X=\"255\" "
    "Y=\"0\" Z=\"0\" Likelihood=\"0.9\"/></tt:ColorCluster></tt:Color></bd:Tops><bd:Bottoms><tt:Color>"
    "<tt:ColorCluster><tt:Color X=\"0\" Y=\"0\" Z=\"200\" Likelihood=\"0.8\"/></tt:ColorCluster></tt:Color>"
    "</bd:Bottoms></bd:Clothing></tt:HumanBody></tt:Appearance></tt:Object>"
    "<tt:Object ObjectId=\"8\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"0.2\" top=\"0.1\" right=\"0.9\" "
    "bottom=\"-0.4\"/></tt:Shape><tt:Class><tt:Type Likelihood=\"84\">Vehicle</tt:Type></tt:Class><tt:VehicleInfo>"
    "<tt:Type Likelihood=\"0.6\">Car</tt:Type><tt:Color><tt:ColorCluster><tt:Color X=\"20\" Y=\"20\" Z=\"20\" "
    "Likelihood=\"0.7\"/></tt:ColorCluster></tt:Color></tt:VehicleInfo></tt:Appearance></tt:Object>"
    "<tt:Object ObjectId=\"9\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"-0.9\" top=\"0.9\" right=\"-0.8\" "
    "bottom=\"0.7\"/></tt:Shape><tt:Class><tt:Type Likelihood=\"0.5\">HumanFace</tt:Type></tt:Class>"
    "<tt:HumanFace/></tt:Appearance></tt:Object>"
    "</tt:Frame></tt:VideoAnalytics></tt:MetadataStream>";

class Sink : public IMessageAction {
 public:
  void OnMotionEvent(bool, const std::string&) override {}
  void OnDigitalInput(int, int) override {}
  void OnAnalyticsEvent(uint32_t, bool, const std::string&, const ipcam::MetadataGroups& metadata) override {
    objects += metadata.size();
  }
  std::size_t objects = 0;
};

}  // namespace

int main() {
  tessera::settings::CameraConfig config([](tessera::host::LogLevel, const char*) {});
  config.SetMotionEventType(tessera::settings::EventType::kMetadata);
  config.SetAnalyticsCapabilities({tessera::settings::kMediaKindMedia});
  tessera::events::OnvifMessageDescParser parser([](tessera::host::LogLevel, const std::string&) {});
  parser.BuildAnalyticsDescription(config);
  Sink sink;
  const std::string source = "VideoSource_0";
  const std::string element = kElement;
  for (int i = 0; i < 1000; ++i) parser.ProcessMetadataFrame(config, element, sink, source, true);

  constexpr int kElements = 20000;
  sink.objects = 0;
  const std::size_t before = tessera::bench::Allocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kElements; ++i) parser.ProcessMetadataFrame(config, element, sink, source, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perElement = static_cast<double>(tessera::bench::Allocations() - before) / kElements;
  std::printf("%-44s %10.0f elements/s %8.1f allocations/element (%zu objects)\n", "metadata elements, 3 objects each",
              kElements / seconds, perElement, sink.objects);
  return sink.objects == static_cast<std::size_t>(kElements) * 3 ? 0 : 1;
}
