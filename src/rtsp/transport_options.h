#pragma once
// The options a session hands its transport: "key=value" pairs, written "k=v,k=v" at creation and
// upserted one by one afterwards ("http_version", "user_agent", "application_name", "backchannel_audio",
// "post_receiver_reports", "secure", "RBuffSize", ...). Keys are exact and case-sensitive.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace transport {

class Options {
 public:
  // Pieces without '=' are kept with an empty value; blanks around keys and values are dropped.
  static std::shared_ptr<Options> Parse(std::string_view text);
  void Upsert(const std::string& key, std::string value);
  std::optional<std::string> Find(const std::string& key) const;
  // "true"/"1"/"on" and "false"/"0"/"off" in any case; fallback when absent or another word.
  bool FindBool(const std::string& key, bool fallback) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace transport
