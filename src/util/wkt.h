#pragma once
// Well-Known Text forms of the metadata geometry, as the host reads them in event documents.

#include <string>

#include "util/metadata_value.h"

namespace ipcam {

// "POLYGON((l t, l b, r b, r t, l t))": the ring starts and closes at the top-left corner.
std::string FormatWktPolygon(const SGenericRectangle<int>& rectangle);
// "POINT(x y)".
std::string FormatWktPoint(const SPointBase<int>& point);

}  // namespace ipcam
