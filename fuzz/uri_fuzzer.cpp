// A URI and an address, separated by the first newline: nothing crashes, roots are prefixes that are
// their own roots, and a rewrite changes only the authority.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/qname.h"
#include "util/uri.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tessera::util;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view uri = input.substr(0, newline);
  const std::string_view address = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const std::string root = GetUriRoot(uri);
  if (!root.empty()) {
    Check(uri.starts_with(root));
    Check(GetUriRoot(root) == root);
  }
  for (const bool withPort : {false, true}) {
    std::string rewritten(uri);
    const bool answer = RewriteUriHost(rewritten, address, withPort);
    if (root.empty()) {
      Check(rewritten == uri);
      continue;
    }
    // The scheme and everything after the root stay as they were.
    const std::string newRoot = GetUriRoot(rewritten);
    const std::string_view path = uri.substr(root.size());
    const std::size_t scheme = root.find("://");
    Check(rewritten.compare(0, scheme + 3, root, 0, scheme + 3) == 0);
    if (!newRoot.empty()) Check(std::string_view(rewritten).substr(newRoot.size()) == path);
    if (!answer) Check(rewritten == uri);
  }

  if (const auto port = PortFromUrl(uri)) Check(*port >= 0);
  if (const auto port = PortFromHostPort(uri)) Check(*port >= 0);
  const std::string https = ForceHttpsScheme(uri);
  if (uri.starts_with("http")) Check(https.starts_with("https"));
  const std::string name(uri);
  const std::string_view local = QNameLocalPart(name.c_str());
  Check(local.size() <= name.size());
  return 0;
}
