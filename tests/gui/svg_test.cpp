// Icons: recolouring and the rasteriser's coverage on small known shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/gui/svg.h"

namespace zv::gui {
namespace {

// Wraps path data in a document with a 24 × 24 viewBox, so a 24-pixel icon is one pixel per unit.
std::string doc(const std::string& d) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d=")" + d + R"("/></svg>)";
}

// Covered area in pixels (alpha summed, 255 = one pixel).
double area(const Bitmap& b) {
  double sum = 0;
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) sum += b.alphaAt(x, y) / 255.0;
  return sum;
}

TEST(ColoredSvg, NameCarriesTheRawColourBytes) {
  coloredSVG c{{"info.svg", "<svg x/>"}, {2, 207, 243, 255}};
  // The name is the resource name, a dash and the four raw colour bytes r, g, b, a: 8 + 1 + 4 = 13
  // bytes.
  EXPECT_EQ(c.Name(), std::string("info.svg-\x02\xcf\xf3\xff", 13));
  coloredSVG other = c;
  other.col.a = 110;
  // Colours that differ only in alpha still get different names.
  EXPECT_NE(c.Name(), other.Name());
}

TEST(ColoredSvg, ContentSetsTheRootFill) {
  struct Row {
    std::string content;
    NRGBA col;
    std::string want;
  };
  // A fill="#rrggbb" is inserted right after every "<svg ", including a nested one.
  const Row rows[] = {
      {R"(<svg xmlns="a"><path d="M0 0"/></svg>)", {2, 207, 243, 255},
       R"(<svg fill="#02cff3" xmlns="a"><path d="M0 0"/></svg>)"},
      // Alpha is not part of the fill.
      {"<svg a><svg b>", {255, 0, 16, 7}, R"(<svg fill="#ff0010" a><svg fill="#ff0010" b>)"},
      // Without "<svg " the content is unchanged.
      {"<svg>no blank</svg>", {1, 2, 3, 4}, "<svg>no blank</svg>"},
      {"", {1, 2, 3, 4}, ""},
  };
  for (const auto& r : rows) {
    coloredSVG c{{"x", r.content}, r.col};
    EXPECT_EQ(c.Content(), r.want) << "content: " << r.content;
  }
}

TEST(ColoredSvg, Hex2IsTwoLowerCaseDigits) {
  // The value is always two lowercase hex digits, with a leading zero below 16.
  const std::pair<uint8_t, const char*> rows[] = {{0, "00"}, {2, "02"}, {10, "0a"}, {207, "cf"}, {255, "ff"}};
  for (auto [v, want] : rows) EXPECT_EQ(hex2(v), want) << int(v);
}

TEST(PathData, ReadsImplicitRepeatsAndCompactNumbers) {
  struct Row {
    const char* d;
    size_t contours;
    std::vector<size_t> points;  // per contour
  };
  // The point counts show that z closes a contour without adding a point, and that extra pairs
  // after m or M continue as lines.
  const Row rows[] = {
      {"m7 10 5 5 5-5z", 1, {3}},             // moves continue as lines
      {"M0 0L10 0 10 10z", 1, {3}},
      {"M0 0H10V10H0Z", 1, {4}},
      {"M.5.5l1e1 0 0 10z", 1, {3}},          // ".5.5" is two numbers; exponent
      {"M0 0h2v2h-2zm5 5h2v2h-2z", 2, {4, 4}},
  };
  for (const auto& r : rows) {
    auto got = parsePathData(r.d);
    ASSERT_TRUE(got.has_value()) << r.d << ": " << got.error().text();
    ASSERT_EQ(got->size(), r.contours) << r.d;
    for (size_t i = 0; i < r.contours; ++i) EXPECT_EQ((*got)[i].size(), r.points[i]) << r.d << " contour " << i;
  }
  auto dot = parsePathData("M.5.5l1e1 0");
  ASSERT_TRUE(dot.has_value());
  EXPECT_FLOAT_EQ((*dot)[0][0].x, 0.5f);
  // "l1e1 0" is relative, so 0.5 + 10 = 10.5.
  EXPECT_FLOAT_EQ((*dot)[0][1].x, 10.5f);
}

TEST(PathData, CompactArcFlagsEndWhereTheyShould) {
  // "a1 1 0 011 1": flags 0 and 1 written together with the next number.
  auto got = parsePathData("M0 0a1 1 0 011 1");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  const auto& last = (*got)[0].back();
  // The arc flags are read as single digits, so "011" gives 0, 1 and then x = 1; the arc ends at
  // (1, 1).
  EXPECT_NEAR(last.x, 1, 1e-4);
  EXPECT_NEAR(last.y, 1, 1e-4);
}

TEST(PathData, RejectsBrokenDataWithItsReason) {
  const std::pair<const char*, const char*> rows[] = {
      {"1 2", "does not start with a command"},
      {"M1", "bad move"},
      {"M0 0X1 2", "unknown command 'X'"},
      {"M0 0C1 2 3", "bad curve"},
      {"M0 0A1 1 0 2 0 5 5", "bad arc"},
  };
  for (auto [d, want] : rows) {
    auto got = parsePathData(d);
    ASSERT_FALSE(got.has_value()) << d;
    EXPECT_NE(got.error().text().find(want), std::string::npos) << d << ": " << got.error().text();
  }
}

TEST(Rasterizer, FillsASquareExactly) {
  // The square covers units 4 to 20, which at 24 pixels means pixels 4 to 19 fully: 16 × 16 = 256
  // pixels.
  auto bm = rasterizeSVG(doc("M4 4h16v16H4z"), 24);
  ASSERT_TRUE(bm.has_value()) << bm.error().text();
  EXPECT_EQ(bm->alphaAt(4, 4), 255);
  EXPECT_EQ(bm->alphaAt(19, 19), 255);
  EXPECT_EQ(bm->alphaAt(3, 10), 0);
  EXPECT_EQ(bm->alphaAt(20, 10), 0);
  EXPECT_NEAR(area(*bm), 256, 1);
}

TEST(Rasterizer, NonZeroWindingKeepsAReverseDrawnHoleOpen) {
  // Outer circle r 10 clockwise, inner r 5 counter-clockwise: a ring.
  auto ring = rasterizeSVG(doc("M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zm0 5a5 5 0 1 0 0 10a5 5 0 1 0 0-10z"), 48);
  ASSERT_TRUE(ring.has_value()) << ring.error().text();
  EXPECT_EQ(ring->alphaAt(24, 24), 0) << "the hole is filled";
  EXPECT_EQ(ring->alphaAt(24, 9), 255) << "the ring is empty";
  EXPECT_EQ(ring->alphaAt(1, 1), 0);
  const double want = std::numbers::pi * (20 * 20 - 10 * 10);  // at 2 px per unit
  // π × (400 − 100) ≈ 942.5 pixels, allowed within 1 %.
  EXPECT_NEAR(area(*ring), want, want * 0.01);

  // The same inner circle drawn the same way round fills under non-zero.
  auto filled = rasterizeSVG(doc("M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zm0 5a5 5 0 1 1 0 10a5 5 0 1 1 0-10z"), 48);
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->alphaAt(24, 24), 255);
}

TEST(Rasterizer, DrawsArcsOnTheSideTheSweepFlagSays) {
  // From (2,12) to (22,12) with sweep 1: the upper half disc.
  auto bm = rasterizeSVG(doc("M2 12a10 10 0 0 1 20 0z"), 24);
  ASSERT_TRUE(bm.has_value());
  EXPECT_EQ(bm->alphaAt(12, 5), 255);
  EXPECT_EQ(bm->alphaAt(12, 18), 0);
  const double want = std::numbers::pi * 100 / 2;
  // The half disc is π × 100 / 2 ≈ 157.1 pixels at one pixel per unit, allowed within 1.5 %.
  EXPECT_NEAR(area(*bm), want, want * 0.015);
}

TEST(Rasterizer, RealIconKeepsItsCutOutAndTakesTheRootFill) {
  // The info icon: a disc with the letter cut out of it.
  Resource info{"info.svg",
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm1 15h-2v-6h2v6zm0-8h-2V7h2v2z"/></svg>)"};
  // The colour reaches the pixels only through the fill that Content inserts.
  auto bm = rasterizeSVG(coloredSVG{info, {255, 193, 7, 255}}.Content(), 48);
  ASSERT_TRUE(bm.has_value()) << bm.error().text();
  EXPECT_EQ(bm->alphaAt(24, 28), 0) << "the stem of the i is cut out";
  EXPECT_EQ(bm->alphaAt(12, 24), 255) << "the disc is filled";
  // The byte offset of pixel (12, 24) in the 48-pixel-wide RGBA rows.
  const size_t i = (24 * 48 + 12) * 4;
  EXPECT_EQ(bm->rgba[i], 255);
  EXPECT_EQ(bm->rgba[i + 1], 193);
  EXPECT_EQ(bm->rgba[i + 2], 7);
}

TEST(Rasterizer, ReportsDocumentsItCannotRead) {
  auto none = rasterizeSVG("<html/>", 24);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "SVG: no <svg> element");
  // An icon size of 0 is rejected before any drawing.
  auto size = rasterizeSVG(doc("M0 0h1v1z"), 0);
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().text(), "SVG: icon size out of range");
  // Q needs four numbers, so "Q1" is rejected as a bad quadratic curve.
  auto path = rasterizeSVG(doc("M0 0Q1"), 24);
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().text().find("bad quadratic curve"), std::string::npos);
}

}  // namespace
}  // namespace zv::gui
