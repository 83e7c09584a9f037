#include "rtsp/transport_options.h"

#include "rtsp/text_scan.h"

namespace transport {

std::shared_ptr<Options> Options::Parse(std::string_view text) {
  auto options = std::make_shared<Options>();
  while (!text.empty()) {
    std::string_view rest;
    const std::string_view piece = tessera::rtsp::SplitFirst(text, ',', rest);
    text = rest;
    std::string_view value;
    const std::string_view key = tessera::rtsp::TrimBlanks(tessera::rtsp::SplitFirst(piece, '=', value));
    if (key.empty()) continue;
    options->values_[std::string(key)] = std::string(tessera::rtsp::TrimBlanks(value));
  }
  return options;
}

void Options::Upsert(const std::string& key, std::string value) { values_[key] = std::move(value); }

std::optional<std::string> Options::Find(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Options::FindBool(const std::string& key, bool fallback) const {
  const auto value = Find(key);
  if (!value) return fallback;
  const std::string word = tessera::rtsp::ToLowerAscii(*value);
  if (word == "true" || word == "1" || word == "on") return true;
  if (word == "false" || word == "0" || word == "off") return false;
  return fallback;
}

}  // namespace transport
