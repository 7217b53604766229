// OBJ files through the plyframe binary: the same layers as the STL path.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "slice/layer_compare.h"
#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

// Shared vertices (corners counted from the end where they were just
// written), CRLF line ends and a comment, as exporters vary.
std::string Obj(const std::vector<Tri>& tris) {
  // Maps a position to its 1-based OBJ index. size() + 1 is evaluated before the insertion, so the
  // first vertex gets 1.
  std::map<std::tuple<float, float, float>, size_t> index;
  std::string text = "# plate\r\no plate\r\n";
  char buf[160];
  for (const Tri& t : tris) {
    size_t at[3];
    bool fresh[3];
    for (int c = 0; c < 3; ++c) {
      const Vertex& v = t.v[c];
      auto [it, added] = index.try_emplace({v.x, v.y, v.z}, index.size() + 1);
      if (added) {
        // Nine significant digits bring a float back exactly, so both formats carry the same
        // coordinates.
        std::snprintf(buf, sizeof buf, "v %.9g %.9g %.9g\r\n", v.x, v.y, v.z);
        text += buf;
      }
      at[c] = it->second;
      fresh[c] = added;
    }
    text += "vn 0 0 1\r\nf";
    for (int c = 0; c < 3; ++c) {
      text += ' ';
      // A vertex written for this triangle is named relative to the newest: index 7 of 8 gives 7 -
      // 8 - 1 = -2. The casts matter, as unsigned subtraction would wrap instead of going
      // negative.
      text += fresh[c] ? std::to_string(long(at[c]) - long(index.size()) - 1) : std::to_string(at[c]);
      text += "//1";
    }
    text += "\r\n";
  }
  return text;
}

TEST(ObjEndToEnd, SameLayersAsTheStl) {
  const std::vector<Tri> plate = PlateWithHole(5, 3, 0, 1, 32);
  TempDir a, b;
  Converted stl = ConvertBytes(a, "part.stl", BinaryStl(plate), {"-t", "0.2"});
  Converted obj = ConvertBytes(b, "part.obj", Obj(plate), {"-t", "0.2"});
  ASSERT_TRUE(stl.zipOk && obj.zipOk) << obj.run.stderr_;
  // Without this count, two empty results would pass as the same layers.
  EXPECT_EQ(obj.entries.size(), 5u);
  EXPECT_TRUE(SameLayers(stl.entries, obj.entries));
  EXPECT_EQ(obj.run.stderr_.find("Error"), std::string::npos) << obj.run.stderr_;
}

TEST(ObjEndToEnd, BadLineEndsWithOneErrorAndNothingDrawn) {
  TempDir dir;
  // Good faces come before the bad one, yet no layer may be drawn from them. The exit status stays
  // 0, so the failure shows only in the log.
  Converted c = ConvertBytes(dir, "part.obj", Obj(PlateWithHole(5, 3, 0, 1, 32)) + "f 1 2 100000\r\n");
  EXPECT_EQ(c.run.status, 0);
  ASSERT_TRUE(c.zipOk);
  EXPECT_TRUE(c.entries.empty());
  EXPECT_NE(c.run.stderr_.find("\"module\":\"OBJ\",\"level\":\"Error\",\"msg\":\"OBJ File Problem: line "),
            std::string::npos)
      << c.run.stderr_;
  EXPECT_NE(c.run.stderr_.find("face index 100000 is out of range"), std::string::npos);
}

}  // namespace
}  // namespace plyframe::test
