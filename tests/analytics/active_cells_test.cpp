// The ActiveCells codec: PackBits both ways, the bitmap forms, the host mask and its six-bit text, and
// what a grid that is no grid does.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <string>
#include <vector>

#include "analytics/active_cells.h"
#include "analytics/configuration.h"
#include "util/base64.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ov::CellLayout;
using ov::CellMotionMaskItem;

CellLayout Grid(int32_t columns, int32_t rows) {
  CellLayout layout;
  layout.columns = columns;
  layout.rows = rows;
  layout.translateX = -1.0;
  layout.translateY = -1.0;
  return layout;
}

std::string Base64(const Bytes& bytes) { return tessera::util::Base64EncodeToString(bytes.data(), bytes.size()); }

Bytes Repeated(std::size_t count, uint8_t value) { return Bytes(count, value); }

TEST(PackBits, RunsAsTheCodecWritesThem) {
  Bytes distinct;
  for (int i = 0; i < 128; ++i) distinct.push_back(static_cast<uint8_t>(i * 2 + 1));
  Bytes distinctThenPair = distinct;
  distinctThenPair.insert(distinctThenPair.end(), {0x00, 0x00});
  Bytes distinctPacked{0x7F};
  distinctPacked.insert(distinctPacked.end(), distinct.begin(), distinct.end());
  distinctPacked.insert(distinctPacked.end(), {0xFF, 0x00});
  const struct {
    const char* what;
    Bytes in;
    Bytes packed;
  } cases[] = {
      {"empty", {}, {}},
      {"one byte", {0x5A}, {0x00, 0x5A}},
      {"continuous 10x3", {0xFF, 0xF0, 0x00, 0x00}, {0x01, 0xFF, 0xF0, 0xFF, 0x00}},
      {"row-padded 10x3", {0xFF, 0xC0, 0xC0, 0x00, 0x00, 0x00}, {0x00, 0xFF, 0xFF, 0xC0, 0xFE, 0x00}},
      {"two pairs", {0xFF, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0x00}},
      {"129 zeros", Repeated(129, 0), {0x81, 0x00, 0x00, 0x00}},
      {"130 zeros", Repeated(130, 0), {0x81, 0x00, 0xFF, 0x00}},
      {"300 AA", Repeated(300, 0xAA), {0x81, 0xAA, 0x81, 0xAA, 0xD5, 0xAA}},
      {"128 distinct then a pair", distinctThenPair, distinctPacked},
      // The example of Apple's PackBits technical note.
      {"TN1023",
       {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
        0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
       {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::PackBits(c.in), c.packed) << c.what;
    const auto unpacked = ov::PackBitsDecode(c.packed, c.in.size());
    ASSERT_TRUE(unpacked.has_value()) << c.what;
    EXPECT_EQ(*unpacked, c.in) << c.what;
    EXPECT_LE(c.packed.size(), 2 * c.in.size()) << c.what;
  }
}

TEST(PackBits, DecodingRefusesMalformedRunsAndStopsAtTheCapacity) {
  const struct {
    const char* what;
    Bytes packed;
    std::size_t capacity;
    std::optional<Bytes> out;
  } cases[] = {
      {"0x80 is skipped", {0x80, 0x00, 0x11, 0x80, 0xFF, 0x22}, 3, Bytes{0x11, 0x22, 0x22}},
      {"literal longer than the data", {0x03, 0x11, 0x22}, 8, std::nullopt},
      {"repeat without its byte", {0xFE}, 8, std::nullopt},
      {"more than the capacity", {0xFD, 0x11}, 3, std::nullopt},
      {"data after the capacity is ignored", {0xFE, 0x11, 0x05}, 3, Bytes{0x11, 0x11, 0x11}},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::PackBitsDecode(c.packed, c.capacity), c.out) << c.what;
}

// The examples of the ONVIF analytics annex: an 8 by 6 grid with its three top rows active and the left
// half of the others.
TEST(CellMotionMask, AnnexTextsDecodeToTheirBitmaps) {
  const struct {
    std::string text;
    Bytes hostMask;
  } cases[] = {
      {"/v/+8A==", {0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0}},
      {"AAD8AA==", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    CellMotionMaskItem item(Grid(8, 6));
    ASSERT_TRUE(item.DecodeActiveCells(640, 480, c.text)) << c.text;
    EXPECT_EQ(item.HostMask(), c.hostMask) << c.text;
    EXPECT_FALSE(item.Layout().rowPadded) << c.text;
  }
  EXPECT_EQ(ov::PackBits(Bytes{0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0}), (Bytes{0xFE, 0xFF, 0xFE, 0xF0}));
}

TEST(CellMotionMask, BothBitmapFormsOfATenByThreeGrid) {
  const Bytes continuous{0xFF, 0xF0, 0x00, 0x00};
  const Bytes rowPadded{0xFF, 0xC0, 0xC0, 0x00, 0x00, 0x00};
  const ov::AnalyticsConfiguration model(nullptr, nullptr, "A", "A", {640, 480});
  for (const auto& [bitmap, padded] : {std::pair{continuous, false}, std::pair{rowPadded, true}}) {
    CellMotionMaskItem item(Grid(10, 3));
    ASSERT_TRUE(item.DecodeActiveCells(640, 480, ov::PackBitsEncode(bitmap)));
    EXPECT_EQ(item.Layout().rowPadded, padded);
    EXPECT_EQ(item.HostMask(), rowPadded);
    EXPECT_EQ(ov::HostMaskToCellBitmap(item.HostMask(), 640, 480, item.Layout()), bitmap);

    TiXmlElement element("Channel");
    item.WriteHostXml(model, nullptr, element);
    EXPECT_STREQ(element.Attribute("MaskPitch"), "2");
    EXPECT_STREQ(element.Attribute("MaskWidth"), "64");
    EXPECT_STREQ(element.Attribute("MaskHeight"), "160");
    item.SetQuarterTurn(true);
    item.WriteHostXml(model, nullptr, element);
    EXPECT_STREQ(element.Attribute("MaskWidth"), "48");
    EXPECT_STREQ(element.Attribute("MaskHeight"), "214");
  }
}

TEST(CellMotionMask, RefusedTextsLeaveTheItemAsItWas) {
  CellMotionMaskItem item(Grid(10, 3));
  ASSERT_TRUE(item.DecodeActiveCells(640, 480, "AP//wP4A"));
  // Five bytes: more than B (4), fewer than A (6).
  for (const std::string& text :
       std::vector<std::string>{Base64({0x04, 1, 2, 3, 4, 5}), Base64({0x03, 1, 2}), Base64({0xF0, 0x11})}) {
    EXPECT_FALSE(item.DecodeActiveCells(640, 480, text)) << text;
    EXPECT_EQ(item.ActiveCells(), "AP//wP4A");
    EXPECT_TRUE(item.Layout().rowPadded);
  }
}

TEST(CellMotionMask, ColumnsOfWholeBytesNeverCountAsRowPadded) {
  CellMotionMaskItem item(Grid(16, 2));
  ASSERT_TRUE(item.DecodeActiveCells(640, 480, ov::PackBitsEncode(Bytes{0xFF, 0x00, 0x00, 0xFF})));
  EXPECT_FALSE(item.Layout().rowPadded);
  EXPECT_EQ(item.HostMask(), (Bytes{0xFF, 0x00, 0x00, 0xFF}));
}

TEST(CellMotionMask, HostMaskTextBecomesActiveCells) {
  CellMotionMaskItem item(Grid(8, 6));
  ASSERT_TRUE(item.DecodeActiveCells(640, 480, "/v/+8A=="));
  // Three rows of all cells, then three rows of none.
  item.SetHostMaskText(640, 480, "____    ");
  EXPECT_EQ(item.ActiveCells(), "/v/+AA==");
  EXPECT_EQ(ov::PackBitsDecode(ov::PackBits(Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0}), 6), (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0}));
  // A mask shorter than the grid converts to a grid with no cell set.
  item.SetHostMaskText(640, 480, "____");
  EXPECT_EQ(item.ActiveCells(), ov::PackBitsEncode(Bytes(6, 0)));
  item.SetAllActive(640, 480);
  EXPECT_EQ(item.ActiveCells(), ov::PackBitsEncode(Bytes(6, 0xFF)));
  EXPECT_EQ(item.HostMask(), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(CellMotionMask, SixBitText) {
  EXPECT_EQ(ov::SixBitText(Bytes{0x61, 0x62, 0x63}), "\x38\x36\x29\x43");
  const std::string one = ov::SixBitText(Bytes{0xFF});
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one.substr(2), "  ");
  EXPECT_EQ(ov::SixBitBytes("____\\/#P"), (Bytes{0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(ov::SixBitBytes("____\\/"), (Bytes{0xFF, 0xFF, 0xFF}));
}

// Rows and columns come from the camera: a size that is no grid must neither divide by zero nor allocate
// what it asks for.
TEST(CellMotionMask, ALayoutThatIsNoGridGivesAnEmptyMaskAndZeroSizes) {
  const ov::AnalyticsConfiguration model(nullptr, nullptr, "A", "A", {640, 480});
  const struct {
    int32_t columns;
    int32_t rows;
  } cases[] = {{8, 0}, {0, 6}, {8, -1}, {-1, -1}, {100000, 100000}, {2147483647, 2}, {65537, 1}};
  for (const auto& c : cases) {
    CellMotionMaskItem item(Grid(c.columns, c.rows));
    EXPECT_FALSE(ov::HasGrid(item.Layout())) << c.columns << "x" << c.rows;
    EXPECT_TRUE(item.DecodeActiveCells(640, 480, "/v/+8A==")) << c.columns << "x" << c.rows;
    EXPECT_TRUE(item.HostMask().empty());
    item.SetHostMaskText(640, 480, "____");
    item.SetAllActive(640, 480);
    EXPECT_EQ(item.ActiveCells(), "/v/+8A==");
    TiXmlElement element("Channel");
    item.WriteHostXml(model, nullptr, element);
    EXPECT_STREQ(element.Attribute("Mask"), "");
    EXPECT_STREQ(element.Attribute("MaskWidth"), "0");
    EXPECT_STREQ(element.Attribute("MaskHeight"), "0");
    EXPECT_STREQ(element.Attribute("MaskPitch"), "0");
  }
  CellLayout largest = Grid(256, 256);
  EXPECT_TRUE(ov::HasGrid(largest));
}

TEST(HostMaskGeometry, PlacesTheGridWithItsMargins) {
  EXPECT_EQ(ov::HostMaskGeometry(640, 480, Grid(10, 3)).pitch, 2);
  EXPECT_EQ(ov::HostMaskGeometry(0, 480, Grid(10, 3)).pitch, 0);
  // A grid centred with a margin of one cell each side: the mask starts one row and one column in.
  CellLayout inset = Grid(8, 6);
  inset.translateX = -0.8;   // 64 pixels of 640
  inset.translateY = -0.75;  // 60 pixels of 480
  const ov::HostMaskPlacement placement = ov::HostMaskGeometry(640, 480, inset);
  EXPECT_EQ(placement.ox, 1);
  EXPECT_EQ(placement.oy, 1);
  EXPECT_EQ(placement.pitch, 2);
  const Bytes mask = ov::CellBitmapToHostMask(Bytes(6, 0xFF), 640, 480, inset);
  ASSERT_EQ(mask.size(), 14u);
  EXPECT_EQ(mask[0], 0x00);
  EXPECT_EQ(mask[2], 0x7F);
  EXPECT_EQ(mask[3], 0x80);
  EXPECT_EQ(ov::HostMaskToCellBitmap(mask, 640, 480, inset), Bytes(6, 0xFF));
}

}  // namespace
