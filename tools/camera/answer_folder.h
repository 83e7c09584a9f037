#pragma once
// A folder of recorded answers, <Operation>Response.xml at any depth, served in place of the templates
// for a one-off check against what a real camera said. Each file is keyed by its body element's namespace
// and name, so that media and Media2 answers of the same name can sit side by side.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessera::camera {

class AnswerFolder {
 public:
  // Reads every answer file under the folder; throws std::runtime_error when the folder cannot be read.
  explicit AnswerFolder(const std::string& folder);

  // The recorded answer to the operation, its XAddr addresses pointed at this camera's port.
  std::optional<std::string> Find(std::string_view ns, std::string_view operation, uint16_t port) const;
  std::size_t Size() const { return count_; }

 private:
  std::map<std::string, std::string> byKey_;   // namespace + " " + operation
  // Files whose body namespace could not be read, by operation only, in path order.
  std::multimap<std::string, std::string> unkeyed_;
  std::size_t count_ = 0;
};

// Every XAddr element's address with its scheme and authority replaced by http://127.0.0.1:port.
std::string RewriteServiceAddresses(std::string_view text, uint16_t port);

}  // namespace tessera::camera
