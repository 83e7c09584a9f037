#include "util/wkt.h"

#include <fmt/format.h>

namespace ipcam {

std::string FormatWktPolygon(const SGenericRectangle<int>& r) {
  return fmt::format("POLYGON(({} {}, {} {}, {} {}, {} {}, {} {}))", r.left, r.top, r.left, r.bottom, r.right,
                     r.bottom, r.right, r.top, r.left, r.top);
}

std::string FormatWktPoint(const SPointBase<int>& p) { return fmt::format("POINT({} {})", p.x, p.y); }

}  // namespace ipcam
