#include "rtsp/sprop.h"

#include "rtsp/text_scan.h"
#include "util/base64.h"

namespace tessera::rtsp {

std::vector<std::vector<uint8_t>> ParseSpropParameterSets(std::string_view text) {
  std::vector<std::vector<uint8_t>> units;
  while (!text.empty() && units.size() < kMaxSpropUnits) {
    std::string_view rest;
    const std::string_view piece = TrimBlanks(SplitFirst(text, ',', rest));
    text = rest;
    if (piece.empty()) continue;
    std::vector<uint8_t> unit(util::Base64Decode(piece.data(), piece.size(), nullptr, 0));
    unit.resize(util::Base64Decode(piece.data(), piece.size(), unit.data(), unit.size()));
    if (!unit.empty()) units.push_back(std::move(unit));
  }
  return units;
}

}  // namespace tessera::rtsp
