// Any option text, with and without a schema: nothing crashes, nothing upper-case is stored, and the
// text form parses back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/param_map.h"

namespace {

const char* kSchema[] = {"transport:http,udp,rtsp", "profile:*", "bank:*", "events:pull,stream", "http:1.0,1.1"};

void Check(bool condition) {
  if (!condition) std::abort();
}

void RoundTrip(tessera::util::ParamMap& map, tessera::util::ParamMap& again, std::string_view text) {
  map.Parse(text);
  const std::string form = map.ToString();
  for (char c : form) Check(c < 'A' || c > 'Z');
  Check(form.empty() || form.front() == '#');
  Check(again.Parse(form) == tessera::util::ParamMap::kParsed);
  Check(!again.HasInvalid());
  Check(again.ToString() == form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using tessera::util::ParamMap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ParamMap open;
  ParamMap openAgain;
  RoundTrip(open, openAgain, text);
  ParamMap checked(kSchema, std::size(kSchema));
  ParamMap checkedAgain(kSchema, std::size(kSchema));
  RoundTrip(checked, checkedAgain, text);
  return 0;
}
