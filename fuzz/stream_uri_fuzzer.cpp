// A stream address with options: nothing crashes, an accepted address writes back as text that parses
// to the same scheme, host and path and holds no control character, and every stored option is one
// key=value piece.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/stream_uri.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace transport;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ContentStreamFragmentUri uri;
  if (uri.Parse(input) != 0) return 0;
  Check(!uri.host.empty());
  for (const auto& [key, value] : uri.options) {
    for (std::string_view part : {std::string_view(key), std::string_view(value)}) {
      Check(part.find_first_of("&#=") == std::string_view::npos);
    }
  }
  bool on = false;
  for (const auto& [key, value] : uri.options) Check(uri.GetBoolOption(key, on));

  for (const bool embed : {false, true}) {
    uri.embedPort = embed;
    const std::string text = uri.ToString();
    Check(!HasControl(text));
    ZkContentStreamUri again;
    Check(again.ParseStreamAddress(text) == 0);
    Check(again.scheme == uri.scheme && again.host == uri.host && again.path == uri.path);
  }
  return 0;
}
