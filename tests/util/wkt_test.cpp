#include "util/wkt.h"

#include <gtest/gtest.h>

namespace ipcam {
namespace {

TEST(Wkt, PolygonRingStartsAndClosesAtTopLeft) {
  const struct {
    SGenericRectangle<int> rectangle;
    const char* text;
  } cases[] = {
      {{10, 20, 90, 80}, "POLYGON((10 20, 10 80, 90 80, 90 20, 10 20))"},
      {{0, 0, 10000, 10000}, "POLYGON((0 0, 0 10000, 10000 10000, 10000 0, 0 0))"},
      // Edges are written as given, unordered and negative ones included.
      {{90, -5, 10, 3}, "POLYGON((90 -5, 90 3, 10 3, 10 -5, 90 -5))"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatWktPolygon(c.rectangle), c.text);
}

TEST(Wkt, PointHasNoBlankBeforeItsParenthesis) {
  const struct {
    SPointBase<int> point;
    const char* text;
  } cases[] = {{{250, 4000}, "POINT(250 4000)"}, {{-5, 12}, "POINT(-5 12)"}, {{0, 0}, "POINT(0 0)"}};
  for (const auto& c : cases) EXPECT_EQ(FormatWktPoint(c.point), c.text);
}

}  // namespace
}  // namespace ipcam
