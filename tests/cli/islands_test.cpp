// Islands: regions of a layer that touch nothing lit in the layer below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/islands.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe {
namespace {

using namespace plyframe::test;

// Rows of '#' (lit) and '.' as lit runs.
LitRuns Runs(const std::vector<std::string>& rows) {
  LitRuns out;
  out.height = int32_t(rows.size());
  for (const std::string& row : rows) {
    // Taken before the row's runs are added, so a row with nothing lit stores the same index as
    // the row after it.
    out.rowStart.push_back(uint32_t(out.runs.size()));
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c] != '#') continue;
      // Runs are half-open: "##..##" gives {0, 2} and {4, 6}. A lit left neighbour in this row
      // means back() is this row's run, so runs never join across rows.
      if (c > 0 && row[c - 1] == '#') out.runs.back().second = int32_t(c) + 1;
      else out.runs.emplace_back(int32_t(c), int32_t(c) + 1);
    }
  }
  // The closing entry lets row r span rowStart[r] to rowStart[r + 1], the last row included.
  out.rowStart.push_back(uint32_t(out.runs.size()));
  return out;
}

TEST(IslandsTest, RegionsTouchingNothingBelowAreIslands) {
  const struct {
    const char* what;
    std::vector<std::string> below, layer;
    int count;
    // Pixels in the largest island. In "floating block" the left pair rests on the layer below and
    // the right 2 x 2 block does not, hence 1 and 4. A corner contact is no support, as "diagonal
    // only" shows.
    int64_t largest;
  } cases[] = {
      {"column", {"..##..", "..##.."}, {"..##..", "..##.."}, 0, 0},
      // A T printed bar last: the bar overhangs, but touches the stem.
      {"T bar", {"..##..", "......"}, {"######", "......"}, 0, 0},
      // Upside down, the bar printed over nothing but its middle.
      {"bridge", {"#....#", "#....#"}, {"######", "......"}, 0, 0},
      {"arch closing", {".#..#.", "......"}, {".####.", "......"}, 0, 0},
      {"floating block", {"##....", "##...."}, {"##..##", "....##"}, 1, 4},
      {"two islands", {"......", "......"}, {"#...##", "....##"}, 2, 4},
      {"diagonal only", {"#.....", "......"}, {"......", ".#...."}, 1, 1},
      {"empty layer", {"##....", "......"}, {"......", "......"}, 0, 0},
  };
  for (const auto& c : cases) {
    const IslandReport r = FindIslands(Runs(c.below), Runs(c.layer));
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_EQ(r.largestPx, c.largest) << c.what;
  }
  // The centre is that of the largest island alone, measured on pixel edges: the block covers
  // columns 4 to 6 and rows 0 to 2, so (5, 1). The lone pixel at the left does not pull it.
  const IslandReport r = FindIslands(Runs({"......", "......"}), Runs({"#...##", "....##"}));
  EXPECT_DOUBLE_EQ(r.cx, 5);
  EXPECT_DOUBLE_EQ(r.cy, 1);
}

TEST(IslandsTest, StageChecksLayersInOrderWhateverOrderTheyFinish) {
  std::vector<std::pair<int32_t, int32_t>> seen;
  IslandStage stage([&](int32_t layer, const IslandReport& r) { seen.emplace_back(layer, r.count); });
  stage.Push(3, Runs({"....#"}));
  stage.Push(2, Runs({"#...."}));
  // Layers 2 and 3 are held back until layer 1 arrives, since each is judged against the one
  // below.
  EXPECT_TRUE(seen.empty());
  stage.Push(1, Runs({"#...."}));
  // Layer 1 has nothing below to compare with and gets no report.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(2, 0));
  EXPECT_EQ(seen[1], std::make_pair(3, 1));
}

// End to end at 1 mm per pixel, placed from the origin (row = 20 - y).
TEST(IslandsTest, JobWarnsPerLayerAndCountsThemInTheReport) {
  TempDir dir;
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {Contour{SquareCCW(1, 1, 5, 5)}});
  // The small square lies within layer 1's square. The other, 4 x 4 = 16 mm2, has nothing under
  // it, and its centre (12, 12) is reported as (12, 20 - 12).
  PutLayer(s, 0.2f, {Contour{SquareCCW(2, 2, 4, 4)}, Contour{SquareCCW(10, 10, 14, 14)}});
  PutLayer(s, 0.3f, {Contour{SquareCCW(2, 2, 4, 4)}, Contour{SquareCCW(10, 10, 14, 14)}});
  PutEnd(s);
  auto c = ConvertBytes(dir, "m.slc", s, {"-r", "1000", "-w", "20", "-e", "20", "-s", "--islands", "--report", "r.json"});
  // Islands only warn; the exit status stays 0.
  EXPECT_EQ(c.run.status, 0);
  EXPECT_NE(c.run.stderr_.find("\"module\":\"SLC\",\"level\":\"Warning\",\"msg\":\"Islands on layer 2: 1 regions, "
                               "largest 16 mm2 at (12, 8) mm\""),
            std::string::npos)
      << c.run.stderr_;
  EXPECT_EQ(c.run.stderr_.find("Islands on layer 3"), std::string::npos);
  EXPECT_NE(c.run.stderr_.find("islands 1 on 1 layers"), std::string::npos);
  const std::string json = ReadFile(dir / "r.json");
  EXPECT_NE(json.find("\"islands\": 1,"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"layer\": 2, \"state\": \"written\", \"areaMM2\": 20, \"written\": true, \"islands\": 1}"), std::string::npos) << json;
  // A layer without islands is silent in the log but still gets its zero in the report. The area
  // is 4 + 16 = 20.
  EXPECT_NE(json.find("{\"layer\": 3, \"state\": \"written\", \"areaMM2\": 20, \"written\": true, \"islands\": 0}"), std::string::npos);
  // Without the option, nothing is said about islands.
  TempDir plain;
  auto p = ConvertBytes(plain, "m.slc", s, {"-r", "1000", "-w", "20", "-e", "20", "-s"});
  // Leaving off the first letter matches both "Islands" and "islands".
  EXPECT_EQ(p.run.stderr_.find("slands"), std::string::npos);
}

}  // namespace
}  // namespace plyframe
