// Metadata-track elements through the event parser with the object translator: pieces separated by zero
// bytes, each starting with the input it comes from ('0' to '3') and whether it ends a document ('f').
// Nothing crashes, every input keeps at most the capped object lists, every list begins with its ObjectId,
// every box lies in the image, and a flush hands over only that input's lists.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "events/onvif_message_desc_parser.h"
#include "settings/camera_config.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Sink : public IMessageAction {
 public:
  void OnMotionEvent(bool, const std::string&) override {}
  void OnDigitalInput(int, int) override {}
  void OnAnalyticsEvent(uint32_t, bool, const std::string& source, const ipcam::MetadataGroups& metadata) override {
    Check(metadata.size() <= tessera::events::kMaxObjectLists);
    for (const auto& group : metadata) {
      Check(!group.empty() && group.front().key == "ObjectId");
      for (const auto& item : group) {
        if (const auto* box = std::get_if<ipcam::SGenericRectangle<int>>(&item.value)) {
          for (const int v : {box->left, box->top, box->right, box->bottom}) Check(v >= 0 && v <= 10000);
        }
      }
    }
    Check(source == expected);
  }
  std::string expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tessera::settings::CameraConfig config([](tessera::host::LogLevel, const char*) {});
  config.SetMotionEventType(tessera::settings::EventType::kBoth);
  config.SetInputEventType(tessera::settings::EventType::kBoth);
  config.SetAnalyticsCapabilities({tessera::settings::kMediaKindMedia});
  tessera::events::OnvifMessageDescParser parser([](tessera::host::LogLevel, const std::string&) {});
  parser.BuildAnalyticsDescription(config);
  Sink sink;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.size() < 2) continue;
    const std::string source = "VideoSource_" + std::string(1, static_cast<char>('0' + (piece[0] & 3)));
    sink.expected = source;
    parser.ProcessMetadataFrame(config, std::string(piece.substr(2)), sink, source, piece[1] == 'f');
    Check(parser.ObjectMetadata(source).size() <= tessera::events::kMaxObjectLists);
    if (piece[1] == 'f') Check(parser.ObjectMetadata(source).empty());
  }
  return 0;
}
