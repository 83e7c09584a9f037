/*
 * Loads recorded SOAP answers into memory once and hands them out by service namespace and
 * operation. The constructor derives the operation from the file name, and BodyNamespace decides
 * which of the two maps takes the text. Find tries the exact key first and falls back to the
 * answers without a namespace. Addresses are rewritten at each lookup, so the stored text stays as
 * recorded and can serve any port.
 */
#include "answer_folder.h"

#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "http_message.h"
#include "soap_request.h"

namespace tessera::camera {
namespace {

constexpr std::string_view kSuffix = "Response.xml";

// The namespace of a recorded answer's body element, when it is a SOAP 1.2 envelope.
std::string BodyNamespace(const std::string& text) {
  // An empty result covers text that does not parse as well as a missing or empty body. The
  // constructor then files the answer by operation name alone.
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return {};
  const auto* envelope = document.RootElement();
  const auto* body = FirstChild(envelope, "Body");
  if (body == nullptr || body->FirstChildElement() == nullptr) return {};
  return NamespaceOf(*body->FirstChildElement());
}

}  // namespace

AnswerFolder::AnswerFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) throw std::runtime_error("cannot read answer folder " + folder + ": " + error.message());
  std::vector<fs::path> files;
  for (; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    // The strict size test leaves out a file named just "Response.xml", whose operation name would
    // be empty.
    if (it->is_regular_file(error) && name.size() > kSuffix.size() && name.ends_with(kSuffix))
      files.push_back(it->path());
  }
  // Directory order is unspecified, and emplace on byKey_ keeps the first text for a key. Sorting
  // makes the winner among duplicates the same on every run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    // On failure file_size returns the largest possible value, so a file whose size cannot be read
    // is skipped like one that is too big.
    if (fs::file_size(path, error) > kMaxBodyBytes) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string name = path.filename().string();
    // "GetProfilesResponse.xml" yields "GetProfiles".
    const std::string operation = name.substr(0, name.size() - kSuffix.size());
    const std::string ns = BodyNamespace(text.str());
    // A file whose body names its service answers only that service: another service's operation of the
    // same name is something the camera lacks.
    if (!ns.empty()) {
      byKey_.emplace(ns + " " + operation, text.str());
    } else {
      unkeyed_.emplace(operation, text.str());
    }
    ++count_;
  }
}

std::optional<std::string> AnswerFolder::Find(std::string_view ns, std::string_view operation, uint16_t port) const {
  const auto exact = byKey_.find(std::string(ns) + " " + std::string(operation));
  if (exact != byKey_.end()) return RewriteServiceAddresses(exact->second, port);
  const auto named = unkeyed_.find(std::string(operation));
  if (named != unkeyed_.end()) return RewriteServiceAddresses(named->second, port);
  return std::nullopt;
}

std::string RewriteServiceAddresses(std::string_view text, uint16_t port) {
  const std::string replacement = "http://127.0.0.1:" + std::to_string(port);
  std::string out;
  std::size_t at = 0;
  for (;;) {
    // This also finds closing tags and prefixed names, so the check below must sort them out.
    const std::size_t tag = text.find("XAddr>", at);
    if (tag == std::string_view::npos) break;
    const std::size_t contentStart = tag + 6;
    // Only an opening tag: '<' or '<prefix:' before the name, and no '/' right after the '<'.
    const std::size_t open = text.rfind('<', tag);
    const bool opening = open != std::string_view::npos && open + 1 < text.size() && text[open + 1] != '/' &&
                         text.substr(open, tag - open).find_first_of(" \t\r\n>") == std::string_view::npos;
    // Copies everything up to and including the tag before deciding, so skipped tags still reach
    // the output.
    out.append(text.substr(at, contentStart - at));
    at = contentStart;
    if (!opening) continue;
    const std::size_t contentEnd = text.find('<', contentStart);
    if (contentEnd == std::string_view::npos) break;
    const std::string_view address = text.substr(contentStart, contentEnd - contentStart);
    const std::size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) {
      // The search starts after "://" so that its slashes are not taken for the path. Without a
      // path, only the replacement is written.
      const std::size_t path = address.find('/', scheme + 3);
      out += replacement;
      if (path != std::string_view::npos) out.append(address.substr(path));
      at = contentEnd;
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tessera::camera
