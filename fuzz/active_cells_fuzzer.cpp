// A cell layout and picture size from the first eight bytes, then an ActiveCells text and a host mask
// text separated by a zero byte. Nothing crashes or allocates beyond the grid's limit; an accepted text
// gives a host mask of the geometry's size; a host mask converted to cells and back to a host mask keeps
// every cell it set inside the grid; the encoding of a bitmap decodes to that bitmap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "analytics/active_cells.h"
#include "analytics/configuration.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int16_t Read16(const uint8_t* data) { return static_cast<int16_t>(data[0] << 8 | data[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  ov::CellLayout layout;
  layout.columns = Read16(data);
  layout.rows = Read16(data + 2);
  layout.translateX = static_cast<int8_t>(data[4]) / 128.0;
  layout.translateY = -1.0;
  const int32_t width = Read16(data + 5) & 0x1FFF;
  const int32_t height = (data[7] << 4) | 0x0F;
  const std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::size_t zero = rest.find('\0');
  const std::string cellsText = rest.substr(0, zero);
  const std::string maskText = zero == std::string::npos ? std::string() : rest.substr(zero + 1);

  ov::CellMotionMaskItem item(layout);
  const ov::HostMaskPlacement placement = ov::HostMaskGeometry(width, height, layout);
  if (item.DecodeActiveCells(width, height, cellsText)) {
    Check(item.ActiveCells() == cellsText);
    if (ov::HasGrid(layout)) {
      Check(item.HostMask().size() == static_cast<std::size_t>(placement.pitch) * (layout.rows + placement.oy));
    } else {
      Check(item.HostMask().empty());
    }
  }
  item.SetHostMaskText(width, height, maskText);
  if (ov::HasGrid(layout) && !item.HostMask().empty()) {
    const auto bitmap = ov::HostMaskToCellBitmap(item.HostMask(), width, height, item.Layout());
    Check(bitmap.has_value());
    const auto packed = ov::PackBits(*bitmap);
    Check(packed.size() <= 2 * bitmap->size());
    Check(ov::PackBitsDecode(packed, bitmap->size()) == *bitmap);
    const auto again = ov::CellBitmapToHostMask(*bitmap, width, height, item.Layout());
    Check(ov::HostMaskToCellBitmap(again, width, height, item.Layout()) == *bitmap);
  }
  const ov::AnalyticsConfiguration model(nullptr, nullptr, "A", "A", {width, height});
  TiXmlElement channel("Channel");
  item.WriteHostXml(model, nullptr, channel);
  return 0;
}
