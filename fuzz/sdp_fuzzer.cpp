// A session description: nothing crashes, every media line is within the limits, and control URLs
// resolved against a base keep it as prefix unless they are absolute.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/sdp.h"
#include "rtsp/sprop.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::rtsp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto sdp = ParseSdp(text);
  if (!sdp) return 0;
  Check(sdp->media.size() <= kMaxSdpMedia);
  const std::string base = SessionBase(*sdp, "rtsp://127.0.0.1/base/");
  for (const auto& m : sdp->media) {
    Check(m.payloadType >= -1 && m.payloadType <= 127);
    const std::string url = ResolveControl(base, m.control);
    if (url != m.control) Check(url.starts_with(base));
    for (const char* key : {"sprop-parameter-sets", "sprop-vps", "sprop-sps", "sprop-pps"}) {
      if (const auto value = m.Fmtp(key)) Check(ParseSpropParameterSets(*value).size() <= kMaxSpropUnits);
    }
  }
  return 0;
}
