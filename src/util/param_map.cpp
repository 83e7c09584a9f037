#include "util/param_map.h"

#include <utility>
#include <vector>

namespace tessera::util {
namespace {

constexpr std::string_view kSchemaSeparators = ":, |";
constexpr std::string_view kPieceSeparators = "&#";

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Splits at every separator; two separators in a row give an empty token.
std::vector<std::string_view> SplitEvery(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// A piece is usable only when it holds exactly one run of '='.
bool SplitPiece(std::string_view piece, KeyValue& out) {
  const std::size_t first = piece.find('=');
  if (first == std::string_view::npos) return false;
  std::size_t after = first;
  while (after < piece.size() && piece[after] == '=') ++after;
  if (piece.find('=', after) != std::string_view::npos) return false;
  out.key = piece.substr(0, first);
  out.value = piece.substr(after);
  return true;
}

}  // namespace

ParamMap::ParamMap(const char* const* schema, std::size_t count) {
  if (schema == nullptr || schema[0] == nullptr) return;
  hasSchema_ = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (schema[i] != nullptr) AddSchemaEntry(schema[i]);
  }
}

void ParamMap::AddSchemaEntry(std::string_view entry) {
  const std::vector<std::string_view> tokens = SplitEvery(entry, kSchemaSeparators);
  if (tokens.size() < 2) return;
  auto& allowed = schema_[std::string(tokens.front())];
  allowed.clear();
  for (std::size_t i = 1; i < tokens.size(); ++i) allowed.emplace(tokens[i]);
}

uint32_t ParamMap::Parse(std::string_view text) {
  values_.clear();
  hasInvalid_ = false;
  uint32_t status = kParsed;
  for (std::string_view piece : SplitEvery(text, kPieceSeparators)) {
    KeyValue kv;
    if (piece.empty() || !SplitPiece(piece, kv)) continue;
    const uint32_t pieceStatus = Take(LowerAscii(kv.key), LowerAscii(kv.value));
    if (pieceStatus != kParsed) status = pieceStatus;
  }
  return status;
}

uint32_t ParamMap::Take(std::string key, std::string value) {
  if (!hasSchema_) {
    values_[std::move(key)] = std::move(value);
    return kParsed;
  }
  const auto rule = schema_.find(key);
  if (rule == schema_.end()) return kKeyDropped;
  const auto& allowed = rule->second;
  if (allowed.contains(kAnyValue) || allowed.contains(value)) {
    values_[std::move(key)] = std::move(value);
    return kParsed;
  }
  values_[std::move(key)] = kInvalidValue;
  hasInvalid_ = true;
  return kValueRejected;
}

uint32_t ParamMap::Get(std::string_view key, std::string& value) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return kKeyAbsent;
  if (it->second == kInvalidValue) return kValueInvalid;
  value = it->second;
  return kValueFound;
}

std::string ParamMap::GetValue(std::string_view key) const {
  std::string value;
  Get(key, value);
  return value;
}

uint32_t ParamMap::Set(std::string_view key, std::string_view value) {
  const auto it = values_.find(key);
  if (it != values_.end()) {
    it->second = value;
    return kValueReplaced;
  }
  values_.emplace(std::string(key), std::string(value));
  return kKeyAdded;
}

uint32_t ParamMap::Erase(std::string_view key) {
  const auto it = values_.find(key);
  if (it == values_.end()) return kNotErased;
  values_.erase(it);
  return kKeyErased;
}

void ParamMap::Clear() { values_.clear(); }

std::string ParamMap::ToString() const {
  std::string text;
  for (const auto& [key, value] : values_) {
    if (value == kInvalidValue) continue;
    text += '#';
    text += key;
    text += '=';
    text += value;
  }
  return text;
}

}  // namespace tessera::util
