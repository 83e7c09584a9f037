/*
 * Converts a cell-motion rule's active cells between the camera's compressed text and the host's
 * mask, and keeps both for one rule. Camera text passes through base64, PackBitsDecode and
 * CellBitmapToHostMask; a host mask passes through HostMaskToCellBitmap and PackBitsEncode. Both
 * directions take the grid's position from HostMaskGeometry, so a mask must be read with the
 * picture size and layout it was written for. The item's own copy of the layout carries rowPadded
 * from the last accepted text into later encodings, so the camera gets back the bitmap form it
 * sent. In bitmaps and masks the highest bit of a byte comes first.
 */
#include "analytics/active_cells.h"

#include <algorithm>
#include <cmath>

#include <tinyxml.h>

#include "analytics/configuration.h"
#include "soapH.h"
#include "util/base64.h"
#include "util/six_bit_text.h"

namespace ov {

namespace {

// The longest run one header byte can hold: 128 literals give header 127 and 128 repeats give -127
// (0x81), so the writer does not produce 0x80.
constexpr std::size_t kMaxRun = 128;

// For a >= 0 and b > 0: 22 bits need (22 + 7) / 8 = 3 bytes.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The margin in pixels between the picture's border and a grid that starts at translate (normalised,
// -1..1) and is centred; 0 for the full-frame layouts cameras report, and whenever it would leave a cell
// less than a pixel.
int32_t Margin(double translate, int32_t size, int32_t cells) {
  // NaN has to be caught by isfinite, since both comparisons are false for it.
  if (!std::isfinite(translate) || translate <= -1.0 || translate >= 1.0) return 0;
  // With translate -0.5 and a size of 640 this is 0.25 * 640 = 160. A centred grid leaves as much
  // on the far side, hence the doubled margin in the next test.
  const double margin = std::round((translate + 1.0) / 2.0 * size);
  if (margin < 0 || 2.0 * margin > static_cast<double>(size) - cells) return 0;
  return static_cast<int32_t>(margin);
}

void AppendLiteral(std::vector<uint8_t>& out, std::span<const uint8_t> bytes, std::size_t from, std::size_t to) {
  // An empty range is normal: in 5 5 7 7 the second repeat starts exactly where a literal was
  // opened after the first. Without this return the header would become 0xFF, which reads as a
  // repeat of 2.
  if (to <= from) return;
  out.push_back(static_cast<uint8_t>(to - from - 1));
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
             bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

void AppendRepeat(std::vector<uint8_t>& out, uint8_t value, std::size_t count) {
  // The header is 1 - count as a signed byte: a count of 3 gives -2, stored as 0xFE.
  out.push_back(static_cast<uint8_t>(1 - static_cast<int>(count)));
  out.push_back(value);
}

// The cell array packed in the form the layout names.
std::vector<uint8_t> PackCells(const std::vector<bool>& cells, const CellLayout& layout) {
  const int64_t rows = layout.rows;
  const int64_t columns = layout.columns;
  if (layout.rowPadded) {
    // Each row starts on a new byte: 22 columns take 3 bytes with the last 2 bits left 0, so 18
    // rows take 54 bytes.
    const int64_t pitch = CeilDiv(columns, 8);
    std::vector<uint8_t> bitmap(static_cast<std::size_t>(rows * pitch), 0);
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < columns; ++c) {
        if (cells[static_cast<std::size_t>(r * columns + c)]) {
          bitmap[static_cast<std::size_t>(r * pitch + c / 8)] |= static_cast<uint8_t>(0x80u >> (c % 8));
        }
      }
    }
    return bitmap;
  }
  // Here cells run on across row ends: 18 rows of 22 are 396 bits, packed in 50 bytes.
  std::vector<uint8_t> bitmap(static_cast<std::size_t>(CeilDiv(rows * columns, 8)), 0);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (cells[k]) bitmap[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
  }
  return bitmap;
}

}  // namespace

bool HasGrid(const CellLayout& layout) {
  // The product is formed in 64 bits, so large 32-bit sizes cannot overflow and slip under the
  // limit.
  return layout.rows >= 1 && layout.columns >= 1 &&
         static_cast<int64_t>(layout.rows) * static_cast<int64_t>(layout.columns) <= kMaxCells;
}

HostMaskPlacement HostMaskGeometry(int32_t width, int32_t height, const CellLayout& layout) {
  if (!HasGrid(layout) || width <= 0 || height <= 0) return {};
  const int32_t mx = Margin(layout.translateX, width, layout.columns);
  const int32_t my = Margin(layout.translateY, height, layout.rows);
  // Margins become whole cells, rounded down. A width of 640 with 22 columns and mx = 160 gives
  // cells of 320 / 22 = 14 pixels, ox = 160 / 14 = 11, and a pitch of 22 + 2 * 11 = 44 bits,
  // rounded up to 6 bytes.
  const int64_t cellH = (static_cast<int64_t>(height) - 2 * my) / layout.rows;
  const int64_t cellW = (static_cast<int64_t>(width) - 2 * mx) / layout.columns;
  HostMaskPlacement placement;
  placement.oy = cellH > 0 ? static_cast<int32_t>(my / cellH) : 0;
  placement.ox = cellW > 0 ? static_cast<int32_t>(mx / cellW) : 0;
  placement.pitch = static_cast<int32_t>(CeilDiv(static_cast<int64_t>(layout.columns) + 2 * placement.ox, 8));
  return placement;
}

// One pass with at most one run open; a run is written when its kind or value ends or when it
// reaches kMaxRun. 5 5 5 7 becomes FE 05 00 07.
std::vector<uint8_t> PackBits(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  const std::size_t n = bytes.size();
  if (n == 0) return out;
  if (n == 1) return {0x00, bytes[0]};
  enum class Open { kNone, kLiteral, kRepeat } open = Open::kNone;
  std::size_t start = 0;    // first byte of the open run
  std::size_t written = 0;  // bytes before this index are in the output
  for (std::size_t i = 1; i < n; ++i) {
    if (bytes[i] == bytes[i - 1]) {
      if (open != Open::kRepeat) {
        // A repeat takes in the previous byte unless a full run has just written it; then it
        // starts at i with length 1, so that no byte is output twice.
        const std::size_t repeatStart = written > i - 1 ? i : i - 1;
        if (open == Open::kLiteral) AppendLiteral(out, bytes, start, repeatStart);
        open = Open::kRepeat;
        start = repeatStart;
      }
      if (i - start + 1 == kMaxRun) {
        AppendRepeat(out, bytes[start], kMaxRun);
        open = Open::kNone;
        written = i + 1;
      }
    } else if (open == Open::kRepeat) {
      // A repeat of length 1 arises only right after a full run. It is not written here but turns
      // into a literal, with start left on its byte.
      if (i - start >= 2) {
        AppendRepeat(out, bytes[start], i - start);
        written = i;
        start = i;
      }
      open = Open::kLiteral;
    } else if (open == Open::kLiteral) {
      if (i - start + 1 == kMaxRun) {
        AppendLiteral(out, bytes, start, i + 1);
        open = Open::kNone;
        written = i + 1;
      }
    } else {
      // No run is open either at the first step, when byte 0 is still unwritten, or just after a
      // full run, when everything before i is already out.
      start = i == 1 ? 0 : i;
      open = Open::kLiteral;
    }
  }
  if (open == Open::kLiteral) {
    AppendLiteral(out, bytes, start, n);
  } else if (open == Open::kRepeat) {
    // 129 equal bytes v reach this point with one left over, which goes out as a literal: 81 v 00
    // v.
    if (n - start >= 2) {
      AppendRepeat(out, bytes[start], n - start);
    } else {
      AppendLiteral(out, bytes, start, n);
    }
  }
  return out;
}

std::string PackBitsEncode(std::span<const uint8_t> bitmap) {
  const std::vector<uint8_t> packed = PackBits(bitmap);
  return tessera::util::Base64EncodeToString(packed.data(), packed.size());
}

std::optional<std::vector<uint8_t>> PackBitsDecode(std::span<const uint8_t> packed, std::size_t capacity) {
  std::vector<uint8_t> out;
  std::size_t i = 0;
  // Decoding ends once capacity is filled, so input after that point is not looked at.
  while (i < packed.size() && out.size() < capacity) {
    const uint8_t header = packed[i++];
    // In PackBits 0x80 is a header without data, so only the header is skipped.
    if (header == 0x80) continue;
    if (header < 0x80) {
      const std::size_t count = header + 1u;
      // A run that outlasts the input or the capacity rejects the whole result, including the runs
      // already decoded.
      if (packed.size() - i < count || capacity - out.size() < count) return std::nullopt;
      out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                 packed.begin() + static_cast<std::ptrdiff_t>(i + count));
      i += count;
    } else {
      const std::size_t count = 1 - static_cast<int>(static_cast<int8_t>(header));
      if (i >= packed.size() || capacity - out.size() < count) return std::nullopt;
      out.insert(out.end(), count, packed[i++]);
    }
  }
  return out;
}

std::vector<uint8_t> CellBitmapToHostMask(std::span<const uint8_t> bitmap, int32_t width, int32_t height,
                                          const CellLayout& layout) {
  if (!HasGrid(layout)) return {};
  const int64_t rows = layout.rows;
  const int64_t columns = layout.columns;
  const HostMaskPlacement placement = HostMaskGeometry(width, height, layout);
  std::vector<uint8_t> mask(static_cast<std::size_t>(placement.pitch * (rows + placement.oy)), 0);
  // Without a picture size the placement is all 0 and the mask empty; the loop below would index
  // into nothing.
  if (mask.empty()) return mask;
  const int64_t padded = CeilDiv(columns, 8);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      const int64_t bit = layout.rowPadded ? r * padded * 8 + c : r * columns + c;
      const std::size_t byte = static_cast<std::size_t>(bit / 8);
      // Cells beyond the end of the bitmap count as inactive.
      if (byte >= bitmap.size() || (bitmap[byte] & (0x80u >> (bit % 8))) == 0) continue;
      const int64_t column = placement.ox + c;
      mask[static_cast<std::size_t>((placement.oy + r) * placement.pitch + column / 8)] |=
          static_cast<uint8_t>(0x80u >> (column % 8));
    }
  }
  return mask;
}

std::optional<std::vector<uint8_t>> HostMaskToCellBitmap(std::span<const uint8_t> mask, int32_t width, int32_t height,
                                                         const CellLayout& layout) {
  if (mask.empty() || !HasGrid(layout)) return std::nullopt;
  const int64_t rows = layout.rows;
  const int64_t columns = layout.columns;
  std::vector<bool> cells(static_cast<std::size_t>(rows * columns), false);
  const HostMaskPlacement placement = HostMaskGeometry(width, height, layout);
  const int64_t pitch = placement.pitch;
  // When the mask is too short for the placement, or there is no picture size, this block is
  // skipped and the result is a bitmap with no active cells rather than nullopt.
  if (pitch > 0 && static_cast<int64_t>(mask.size()) >= (rows + placement.oy) * pitch) {
    const std::size_t first = static_cast<std::size_t>(placement.oy * pitch);
    const std::size_t end = std::min(mask.size(), first + static_cast<std::size_t>(rows * pitch));
    for (std::size_t j = 0; j + first < end; ++j) {
      const int64_t row = static_cast<int64_t>(j) / pitch;
      for (int b = 0; b < 8; ++b) {
        if ((mask[first + j] & (0x80u >> b)) == 0) continue;
        // Undoes the shift made by CellBitmapToHostMask. With ox = 11, byte 1 and bit 3 of a row
        // give 8 + 3 - 11 = 0, the first cell; margin bits fall outside 0..columns - 1 and are
        // dropped.
        const int64_t column = (static_cast<int64_t>(j) % pitch) * 8 + b - placement.ox;
        if (column >= 0 && column < columns && row < rows)
          cells[static_cast<std::size_t>(row * columns + column)] = true;
      }
    }
  }
  return PackCells(cells, layout);
}

std::string SixBitText(std::span<const uint8_t> bytes) {
  // Room for 4 characters per started group of 3 bytes; the encoder's returned length then trims
  // the string.
  std::string text(4 * ((bytes.size() + 2) / 3), ' ');
  text.resize(tessera::util::SixBitTextEncode(bytes.data(), bytes.size(), text.data(), text.size()));
  return text;
}

std::vector<uint8_t> SixBitBytes(const std::string& text) {
  std::vector<uint8_t> bytes(3 * (text.size() / 4));
  bytes.resize(tessera::util::SixBitTextDecode(text.data(), text.size(), bytes.data(), bytes.size()));
  return bytes;
}

CellMotionMaskItem::CellMotionMaskItem(const CellLayout& layout)
    : SimpleItem("ActiveCells", "base64Binary"), layout(layout) {
  if (HasGrid(layout)) hostMask.assign(static_cast<std::size_t>(layout.rows) * layout.columns, 0);
}

bool CellMotionMaskItem::DecodeActiveCells(int32_t width, int32_t height, const std::string& text) {
  const std::string decoded = tessera::util::Base64DecodeToString(text);
  std::size_t a = 0;
  std::size_t b = 0;
  if (HasGrid(layout)) {
    a = static_cast<std::size_t>(layout.rows) * static_cast<std::size_t>(CeilDiv(layout.columns, 8));
    b = static_cast<std::size_t>(CeilDiv(static_cast<int64_t>(layout.rows) * layout.columns, 8));
  }
  const auto* packed = reinterpret_cast<const uint8_t*>(decoded.data());
  // The capacity is the row-padded size, the larger of the two. A malformed text becomes an empty
  // bitmap, which fits neither size of a real grid. Without a grid both sizes are 0, so the text
  // is kept beside an empty mask.
  const std::vector<uint8_t> bitmap = PackBitsDecode({packed, decoded.size()}, a).value_or(std::vector<uint8_t>{});
  if (bitmap.size() != a && bitmap.size() != b) return false;
  // For 18 rows of 22, 54 bytes mean padded rows and 50 mean contiguous cells; equal sizes are
  // read as contiguous. This has to be set before the conversion on the next line, which reads it.
  layout.rowPadded = bitmap.size() == a && a != b;
  hostMask = CellBitmapToHostMask(bitmap, width, height, layout);
  activeCells = text;
  return true;
}

void CellMotionMaskItem::SetHostMaskText(int32_t width, int32_t height, const std::string& text) {
  SetHostMaskBytes(width, height, SixBitBytes(text));
}

void CellMotionMaskItem::SetHostMaskBytes(int32_t width, int32_t height, std::vector<uint8_t> bytes) {
  hostMask = std::move(bytes);
  // The bitmap is packed in the form rowPadded names, the one last received from the camera.
  if (const auto bitmap = HostMaskToCellBitmap(hostMask, width, height, layout)) activeCells = PackBitsEncode(*bitmap);
}

void CellMotionMaskItem::SetAllActive(int32_t width, int32_t height) {
  if (!HasGrid(layout)) return;
  const std::vector<bool> cells(static_cast<std::size_t>(layout.rows) * layout.columns, true);
  // PackCells leaves padding bits 0 even here: a padded row of 22 cells is FF FF FC.
  activeCells = PackBitsEncode(PackCells(cells, layout));
}

bool CellMotionMaskItem::UpdateFromSimpleItem(const AnalyticsConfiguration& owner, const ItemDescription*,
                                              const _tt__ItemList_SimpleItem& item) {
  // False therefore stands for unchanged text as well as for text that was refused.
  if (item.Value == activeCells) return false;
  return DecodeActiveCells(owner.Resolution().width, owner.Resolution().height, item.Value);
}

bool CellMotionMaskItem::WriteSimpleItem(soap*, OwnerList&, _tt__ItemList_SimpleItem& item) const {
  item.Name = name;
  item.Value = activeCells;
  return true;
}

void CellMotionMaskItem::WriteHostXml(const AnalyticsConfiguration& owner, const ItemDescription* description,
                                      TiXmlElement& element) const {
  int64_t maskWidth = 0;
  int64_t maskHeight = 0;
  int64_t pitch = 0;
  if (HasGrid(layout) && !hostMask.empty()) {
    // A quarter turn swaps the picture's sides for the cell size only; the mask bits are written
    // unturned.
    const float w = static_cast<float>(quarterTurn ? owner.Resolution().height : owner.Resolution().width);
    const float h = static_cast<float>(quarterTurn ? owner.Resolution().width : owner.Resolution().height);
    // The cell size in pixels, rounded up: 640 / 22 gives 30.
    maskWidth = static_cast<int64_t>(std::ceil(w / static_cast<float>(layout.columns)));
    maskHeight = static_cast<int64_t>(std::ceil(h / static_cast<float>(layout.rows)));
    pitch = static_cast<int64_t>(hostMask.size()) / layout.rows;
  }
  element.SetAttribute("MaskWidth", static_cast<int>(maskWidth));
  element.SetAttribute("MaskHeight", static_cast<int>(maskHeight));
  element.SetAttribute("MaskPitch", static_cast<int>(pitch));
  WriteHostMask(owner, description, element);
}

void CellMotionMaskItem::WriteHostMask(const AnalyticsConfiguration&, const ItemDescription*,
                                       TiXmlElement& element) const {
  element.SetAttribute("Mask", HasGrid(layout) ? SixBitText(hostMask) : std::string());
}

}  // namespace ov
