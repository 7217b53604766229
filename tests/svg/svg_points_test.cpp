// Vertex lists and the solid/hole rule of polygon elements.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "svg/svg_fixture.h"
#include "svg/svg_points.h"
#include "svg/svg_tokenizer.h"

namespace plyframe::test {
namespace {

using Vertices = std::vector<std::pair<float, float>>;

Vertices Parse(const std::string& points) {
  Vertices out;
  const int64_t n = svg::forEachVertex(points, [&](float x, float y) { out.emplace_back(x, y); });
  EXPECT_EQ(n, static_cast<int64_t>(out.size()));
  return out;
}

TEST(SvgPoints, SplitsAtSingleBlanksAndCommas) {
  const struct {
    std::string points;
    Vertices want;
  } cases[] = {
      {"10,20 30,40 50,60", {{10, 20}, {30, 40}, {50, 60}}},
      {"10,20  30,40 50,60", {{10, 20}, {30, 40}, {50, 60}}},   // doubled blank: empty piece
      {"10,20 30,40 50,60 ", {{10, 20}, {30, 40}, {50, 60}}},   // trailing blank
      {" 10,20", {{10, 20}}},                                   // leading blank
      {"10 20 30 40", {}},                                      // no comma: no vertex at all
      {"10,20,5", {{10, 20}}},                                  // further parts ignored
      {"10,20,x", {{10, 20}}},
      {"1e1,2", {{10, 2}}},
      {"-1.5,+2.25 .5,3.", {{-1.5f, 2.25f}, {0.5f, 3}}},
      {"10,20\n30,40 50,60", {{50, 60}}},  // a line feed joins two vertices into one bad piece
      {"10,20\t30,40", {}},
      {"10, 20 ,5 1,,2 x,1 1,y 5,6", {{5, 6}}},
      {"0x10,1 1e,2 --1,3 +-1,4 ++1,5 7,8", {{7, 8}}},
      // Values that are not finite in single precision are dropped: one would
      // throw the whole model out of the frame.
      {"inf,1 1,nan 1e39,1 -1e39,1 1e400,1 3,4", {{3, 4}}},
      {"1e-400,5", {{0, 5}}},  // below double range: zero
      {"", {}},
      {" ", {}},
      {"0.1,0.2", {{0.1f, 0.2f}}},  // double parse, then single precision
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("points \"" + c.points + "\"");
    EXPECT_EQ(Parse(c.points), c.want);
  }
}

TEST(SvgPoints, OnlyFillWhiteExactlyIsSolid) {
  const struct {
    std::string style;
    bool solid;
  } cases[] = {
      {"fill: white", true},   {"fill:white", false},    {"fill: white;", false},
      {"fill: #ffffff", false}, {"fill: #fff", false},   {"fill: black", false},
      {"", false},              {" fill: white", false}, {"Fill: White", false},
      {"fill:  white", false},
  };
  for (const auto& c : cases) EXPECT_EQ(svg::isSolid(c.style), c.solid) << '"' << c.style << '"';
}

// The XML parser hands an attribute value over normalised: literal line feeds,
// carriage returns and tabs in it are blanks, so a vertex list wrapped over
// several lines keeps every vertex.  A line feed written as a character
// reference survives normalisation and joins its neighbours as above.
TEST(SvgPoints, AttributeValuesAreNormalisedByTheParser) {
  TempDir dir;
  WriteFile(dir / "a.svg", SvgDoc("<polygon points=\"10,20\n30,40\r\n50,60\t70,80\"/>\n"
                                  "<polygon points=\"10,20&#10;30,40 50,60\" style='fill: white'/>\n"
                                  "<polygon/>\n"));
  SvgTokenizer t;
  std::string err;
  ASSERT_TRUE(t.Open((dir / "a.svg").string(), &err)) << err;
  std::vector<Vertices> seen;
  std::vector<std::string> styles;
  while (t.Next()) {
    if (t.Kind() != SvgToken::Polygon) continue;
    seen.push_back(Parse(t.Polygon().Points));
    styles.push_back(t.Polygon().Fill);
  }
  EXPECT_FALSE(t.Failed()) << t.Error();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Vertices{{10, 20}, {30, 40}, {50, 60}, {70, 80}}));
  EXPECT_EQ(seen[1], (Vertices{{50, 60}}));
  EXPECT_EQ(seen[2], Vertices{});
  EXPECT_EQ(styles, (std::vector<std::string>{"", "fill: white", ""}));
}

}  // namespace
}  // namespace plyframe::test
