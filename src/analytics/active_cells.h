#pragma once
// The three forms of a cell-motion rule's active cells and the conversions between them: the camera's
// ActiveCells text (a cell bitmap, PackBits-compressed, in base64), the host's mask (a bit per cell with a
// row pitch, placed inside the picture's grid of host cells, carried as six-bit text) and the cell array
// through which every conversion passes. Also the item that holds one rule's value in both forms.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analytics/items.h"

namespace ov {

// The geometry of a camera's cell grid, from its engine's layout.
struct CellLayout {
  int32_t rows = -1;
  int32_t columns = -1;
  double translateX = 0.0;
  double translateY = 0.0;
  double scaleX = 1.0;
  double scaleY = 1.0;
  bool rowPadded = false;  // the camera's last bitmap started each row on a byte
};

// More cells than any camera's grid has; a layout beyond it is taken as no grid.
inline constexpr int64_t kMaxCells = 1 << 16;

// The layout is a grid: at least one row and one column, and no more than kMaxCells cells.
bool HasGrid(const CellLayout& layout);

struct HostMaskPlacement {
  int32_t oy = 0;
  int32_t ox = 0;
  int32_t pitch = 0;
};

// Where the grid sits in the host mask of a picture of width by height pixels; all 0 without a grid or
// without a picture size.
HostMaskPlacement HostMaskGeometry(int32_t width, int32_t height, const CellLayout& layout);

// PackBits runs of the bytes (no base64).
std::vector<uint8_t> PackBits(std::span<const uint8_t> bytes);
// The ActiveCells text of a bitmap: PackBits, then base64.
std::string PackBitsEncode(std::span<const uint8_t> bitmap);
// The bytes the runs produce, at most capacity of them; nothing when the runs are malformed or would
// produce more.
std::optional<std::vector<uint8_t>> PackBitsDecode(std::span<const uint8_t> packed, std::size_t capacity);

std::vector<uint8_t> CellBitmapToHostMask(std::span<const uint8_t> bitmap, int32_t width, int32_t height,
                                          const CellLayout& layout);
// Nothing for an empty mask or a layout without a grid.
std::optional<std::vector<uint8_t>> HostMaskToCellBitmap(std::span<const uint8_t> mask, int32_t width, int32_t height,
                                                         const CellLayout& layout);

// The ActiveCells parameter of one cell-motion rule, with the host mask derived from it.
class CellMotionMaskItem final : public SimpleItem {
 public:
  explicit CellMotionMaskItem(const CellLayout& layout);

  // Takes a new ActiveCells text for a picture of the size; false, and nothing changes, when it is refused.
  bool DecodeActiveCells(int32_t width, int32_t height, const std::string& text);
  // The host's "Mask" text (six-bit) or its bytes: they become the host mask, and when they convert to a
  // bitmap its encoding becomes the ActiveCells text.
  void SetHostMaskText(int32_t width, int32_t height, const std::string& text);
  void SetHostMaskBytes(int32_t width, int32_t height, std::vector<uint8_t> bytes);
  // Every cell of the grid active, in the camera's form; the host mask stays.
  void SetAllActive(int32_t width, int32_t height);
  void WriteHostMask(const AnalyticsConfiguration& owner, const ItemDescription* description,
                     TiXmlElement& element) const;

  bool UpdateFromSimpleItem(const AnalyticsConfiguration& owner, const ItemDescription* description,
                            const _tt__ItemList_SimpleItem& item) override;
  bool WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const override;
  // "MaskWidth", "MaskHeight", "MaskPitch" and "Mask".
  void WriteHostXml(const AnalyticsConfiguration& owner, const ItemDescription* description,
                    TiXmlElement& element) const override;
  std::unique_ptr<Item> Clone() const override { return std::make_unique<CellMotionMaskItem>(*this); }

  const std::string& ActiveCells() const { return activeCells; }
  const std::vector<uint8_t>& HostMask() const { return hostMask; }
  const CellLayout& Layout() const { return layout; }
  // Set before the host attributes are written: the picture is turned by a quarter.
  void SetQuarterTurn(bool on) { quarterTurn = on; }
  bool QuarterTurn() const { return quarterTurn; }

 private:
  std::string activeCells;
  std::vector<uint8_t> hostMask;
  CellLayout layout;
  bool quarterTurn = false;
};

// The six-bit text of the bytes, and the bytes of a six-bit text.
std::string SixBitText(std::span<const uint8_t> bytes);
std::vector<uint8_t> SixBitBytes(const std::string& text);

}  // namespace ov
