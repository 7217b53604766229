/*
 * Writes ASCII and binary STL bytes to a temporary file, reads them through STL and checks the
 * triangles, the extent, the layer count and the log records. The fixture's Read sets File and
 * Thickness before it calls readMesh, which needs both. A successful read leaves the triangles
 * sorted by lowest z, so expected values stand in that order and not in file order. A refused read
 * must return false, leave the table empty and add one matching record to the shared log capture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "slice/triangle_z.h"
#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

// gtest builds a new fixture for each test, so stl starts fresh there; repeated Read calls within
// one test reuse the same object and path.
class StlReaderTest : public ::testing::Test {
 protected:
  // The capture is static and outlives a test, so without this the record counts below could
  // include records of earlier tests.
  void SetUp() override { LogCapture::Clear(); }
  // Reads bytes as an STL file with a 100 micrometre layer.
  bool Read(const std::string& bytes) {
    path = dir / "mesh.stl";
    WriteFile(path, bytes);
    stl.File = path.string();
    stl.Thickness = 100;
    // A read must replace the previous table and not add to it: tests that call Read several times
    // check tris.size() after each call.
    return stl.readMesh();
  }
  TempDir dir;
  std::filesystem::path path;
  STL stl;
};

// Compares with ==, so -0 passes for 0 and infinity matches itself, but a NaN would fail even
// against NaN.
void ExpectVertex(const Vertex& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

TEST_F(StlReaderTest, AsciiFacetsTakeOnlyOuterAndFourTokenVertexLines) {
  const std::string text =
      "solid part\r\n"
      "vertex 9 9 9\n"  // before the first facet: no slot
      "  facet normal 0 0 1\r\n"
      "    outer loop\r\n"
      "      vertex 1.5 -2 3.25e+01\r\n"
      "      vertex\t+4 5 6\n"
      "      vertex 7 8\n"           // three tokens: ignored
      "      vertex 1 2 3 4\n"       // five tokens: ignored
      "      vertex 0.5 0.25 -1\n"
      "      vertex 100 100 100\n"   // a fourth corner: no slot
      "    endloop\n"
      "  endfacet\n"
      "  facet normal 0 0 1\n"
      "    outer loop\n"
      "      vertex abc 1e39 -1e-50\n"  // no number, beyond float, below float
      "    endloop\n"
      "endsolid part\n"
      "outer loop";  // last line without a line feed: not looked at
  ASSERT_TRUE(Read(text));
  // Each complete outer loop line opens a triangle, even one that then gets a single corner.
  ASSERT_EQ(stl.triCount, 2u);
  ASSERT_EQ(stl.tris.size(), 2u);
  // Sorted by lowest z: the first facet (lowest -1) comes first.
  ExpectVertex(stl.tris[0].v[0], 1.5f, -2, 32.5f);
  ExpectVertex(stl.tris[0].v[1], 4, 5, 6);
  ExpectVertex(stl.tris[0].v[2], 0.5f, 0.25f, -1);
  // The text abc reads as 0, 1e39 as infinity and -1e-50 as a zero. The lowest z here is 0, above
  // the other facet's -1, hence index 1.
  ExpectVertex(stl.tris[1].v[0], 0, std::numeric_limits<float>::infinity(), -0.0f);
  ExpectVertex(stl.tris[1].v[1], 0, 0, 0);  // missing corners stay zero...
  // ...and do not enter the extent, which covers exactly the corners read.
  EXPECT_EQ(stl.boundry.Xmin, 0);
  // The largest x among stored corners is 4: the stray 9 9 9 and the surplus 100 100 100 must not
  // widen the extent either.
  EXPECT_EQ(stl.boundry.Xmax, 4);
  EXPECT_EQ(stl.boundry.Ymin, -2);
  EXPECT_EQ(stl.boundry.Ymax, std::numeric_limits<float>::infinity());
  EXPECT_EQ(stl.boundry.Zmin, -1);
  EXPECT_EQ(stl.boundry.Zmax, 32.5f);
}

TEST_F(StlReaderTest, AsciiAcrossReadBlocks) {
  // More than one 1 MiB read block, so lines straddle block ends.
  std::vector<Tri> tris;
  for (int i = 0; i < 20000; ++i) {
    // Steps of 1/8 are exact in float, so the text round trip and the sums below can be compared
    // without a tolerance.
    float z = float(i % 97) * 0.125f;
    tris.push_back(T({float(i), 0, z}, {float(i) + 1, 0, z + 1}, {float(i), 1, z + 2}));
  }
  std::string text = AsciiStl(tris);
  ASSERT_GT(text.size(), size_t(2) << 20);
  ASSERT_TRUE(Read(text));
  ASSERT_EQ(stl.tris.size(), tris.size());
  EXPECT_EQ(stl.boundry.Xmax, 20000);
  // Reading sorts by z, so triangles cannot be matched by index. A sum over all of them does not
  // depend on order, and it is exact for these values.
  double sum = 0, want = 0;
  for (const Tri& t : stl.tris) sum += t.v[0].x + t.v[1].y + t.v[2].z;
  for (const Tri& t : tris) want += t.v[0].x + t.v[1].y + t.v[2].z;
  EXPECT_EQ(sum, want);
}

TEST_F(StlReaderTest, BinaryRecordsAndTrailingBytes) {
  std::vector<Tri> tris = {T({0, 0, 1}, {2, 0, 1}, {0, 3, 2}), T({-1, -1, 0}, {1, 1, 0.5f}, {5, 0, 0.25f})};
  ASSERT_TRUE(Read(BinaryStl(tris) + "trailing garbage"));
  // The stored count decides how many records are read; the 16 bytes after the second record are
  // ignored.
  ASSERT_EQ(stl.triCount, 2u);
  ExpectVertex(stl.tris[0].v[0], -1, -1, 0);  // lowest first
  ExpectVertex(stl.tris[1].v[2], 0, 3, 2);
  EXPECT_EQ(stl.boundry.Xmin, -1);
  EXPECT_EQ(stl.boundry.Xmax, 5);
  EXPECT_EQ(stl.boundry.Ymax, 3);
  EXPECT_EQ(stl.boundry.Zmax, 2);
}

TEST_F(StlReaderTest, FormIsToldByTheFirstFiveBytes) {
  std::vector<Tri> one = {T({0, 0, 0}, {1, 0, 1}, {0, 1, 1})};
  struct Case {
    std::string header;
    std::string extra;
    size_t tris;
  } cases[] = {
      {"Solid name", "", 1},           // not lower case: binary
      {" solid name", "", 1},          // leading blank: binary
      {"solid name", "", 1},           // binary that starts with "solid", exact size: binary
      {"solid name", "x", 0},          // ...one byte more: read as text, nothing in it
  };
  // One triangle makes 80 + 4 + 50 = 134 bytes. With a header starting in solid, that exact length
  // still means binary, while 135 bytes means text, which here holds no facet.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + "|" + c.extra);
    ASSERT_TRUE(Read(BinaryStl(one, c.header) + c.extra));
    EXPECT_EQ(stl.tris.size(), c.tris);
  }
  // A text file is read as text even when its size happens to fit a count.
  std::string text = "solid a\nfacet normal 0 0 0\nouter loop\nvertex 1 2 3\n";
  // Pads 51 characters to 134 bytes, the length of a binary file with one triangle. Bytes 80 to 83
  // become line feeds, which as a count would be 168430090 and not 1.
  text.resize(84 + 50 * 1, '\n');
  ASSERT_TRUE(Read(text));
  EXPECT_EQ(stl.tris.size(), 1u);
  ExpectVertex(stl.tris[0].v[0], 1, 2, 3);
}

TEST_F(StlReaderTest, BinaryShorterThanItsCountIsRefusedBeforeAnyTable) {
  std::vector<Tri> two = {T({0, 0, 0}, {1, 0, 1}, {0, 1, 1}), T({0, 0, 0}, {1, 0, 1}, {0, 1, 1})};
  struct Case {
    std::string bytes;
    std::string expect;  // in the Error record
  } cases[] = {
      {"", "file of 0 bytes"},
      {std::string(83, 'a'), "file of 83 bytes"},
      {BinaryStl(two, "h", 3), "promises 3 triangles"},
      {BinaryStl(two, "h", 0xFFFFFFFF), "promises 4294967295 triangles"},
      {BinaryStl(two, "h", 3).substr(0, 84 + 99), "promises 3 triangles"},
  };
  // Two records take 184 bytes, so a count of 3 would need 234. The last case cuts the file to 183
  // bytes, and 83 bytes is one short of header plus count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    LogCapture::Clear();
    EXPECT_FALSE(Read(c.bytes));
    EXPECT_TRUE(stl.tris.empty());
    EXPECT_EQ(stl.triCount, 0u);
    auto errors = LogCapture::With("\"level\":\"Error\"");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.expect), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("\"module\":\"STL\""), std::string::npos);
    EXPECT_NE(errors[0].find(std::to_string(c.bytes.size()) + " bytes"), std::string::npos) << errors[0];
  }
}

TEST_F(StlReaderTest, LayerCount) {
  struct Case {
    float min, max;
    double thickness;
    int32_t want;
  } cases[] = {
      {0, 10, 50, 200},     {0, 10, 100, 100},   {0, 10.004f, 50, 200},
      {0, 10.006f, 50, 201}, {0, 0.95f, 100, 10}, {999999, -999999, 100, -19999979},
  };
  // Heights act as if rounded to 0.01 mm before a part layer counts as a whole one: 10.004 becomes
  // 10.00 and gives 200 layers, 10.006 becomes 10.01, or 200.2 layers, and gives 201. A minimum
  // above the maximum gives a negative count.
  for (const Case& c : cases) {
    stl.Thickness = c.thickness;
    stl.updateLayerCount(c.min, c.max);
    EXPECT_EQ(stl.LayerCount, c.want) << c.min << ".." << c.max << " at " << c.thickness;
  }
  stl.Thickness = 1e-300;  // clamped, not undefined
  stl.updateLayerCount(0, 1e30f);
  EXPECT_EQ(stl.LayerCount, std::numeric_limits<int32_t>::max());
  stl.Thickness = 100;
  // Converting NaN to an integer is undefined in C++, so a NaN height needs a result of its own,
  // 0.
  stl.updateLayerCount(0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(stl.LayerCount, 0);
}

TEST_F(StlReaderTest, SortIsOrderedOnRandomTablesWithNanAndInfinity) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-50, 50);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 0.0f};
  for (int round = 0; round < 20; ++round) {
    stl.tris.clear();
    int n = 1 + round * 97;
    for (int i = 0; i < n; ++i) {
      Tri t;
      // Only z gets special values, about one in eight. x and y stay finite because the comparison
      // key below is built from them, and a NaN there would break std::sort and equality.
      for (Vertex& v : t.v) v = {u(rng), u(rng), (rng() % 8 == 0) ? specials[rng() % 5] : u(rng)};
      stl.tris.push_back(t);
    }
    auto before = stl.tris;
    stl.sortByZ();
    ASSERT_EQ(stl.tris.size(), before.size());
    // Less must be false from each triangle to the one before it; this form also accepts ties.
    for (int i = 1; i < stl.Len(); ++i) ASSERT_FALSE(stl.Less(i, i - 1)) << "at " << i;
    // The same triangles, in another order.
    auto key = [](const Tri& t) { return std::make_tuple(t.v[0].x, t.v[1].x, t.v[2].y); };
    std::vector<std::tuple<float, float, float>> a, b;
    for (auto& t : before) a.push_back(key(t));
    for (auto& t : stl.tris) b.push_back(key(t));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b);
  }
  // A NaN z sorts first; lowest z decides.
  stl.tris = {T({0, 0, 0.1f}, {0, 0, 5}, {0, 0, 5}), T({0, 0, 3}, {0, 0, 0}, {0, 0, 9}),
              T({0, 0, 1}, {0, 0, NAN}, {0, 0, 2})};
  // The lowest z values are 0.1, 0 and, through a single NaN corner, NaN, so the input order comes
  // out reversed.
  stl.sortByZ();
  EXPECT_TRUE(std::isnan(stl.tris[0].v[1].z));
  EXPECT_EQ(stl.tris[1].v[1].z, 0);
  EXPECT_EQ(stl.tris[2].v[0].z, 0.1f);
}

TEST_F(StlReaderTest, InfoCountsLayersWithoutKeepingTriangles) {
  std::vector<Tri> box = Box(0, 0, 0, 1, 1, 10);
  for (bool binary : {false, true}) {
    WriteFile(dir / "b.stl", binary ? BinaryStl(box) : AsciiStl(box));
    STL s;
    s.File = (dir / "b.stl").string();
    s.Thickness = 50;
    s.XYRes = 50;
    s.Info();
    EXPECT_EQ(s.LayerCount, 200);
    // XYRes is in micrometres and pixelSize in millimetres: 50 / 1000 = 0.05.
    EXPECT_EQ(s.pixelSize, 0.05);
    EXPECT_TRUE(s.tris.empty());
  }
  STL missing;
  missing.File = (dir / "none.stl").string();
  missing.Thickness = 50;
  missing.Info();
  // Nothing clears the log inside this test, so a count of one also shows that the two good files
  // logged no such record.
  EXPECT_EQ(LogCapture::With("STL Problem").size(), 1u);
}

TEST_F(StlReaderTest, NonPositiveThicknessIsRefused) {
  for (double t : {0.0, -50.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    LogCapture::Clear();
    // The file itself is valid, so the refusal can only come from the thickness.
    WriteFile(dir / "b.stl", BinaryStl(Box(0, 0, 0, 1, 1, 1)));
    STL s;
    s.File = (dir / "b.stl").string();
    s.Thickness = t;
    EXPECT_FALSE(s.readMesh());
    EXPECT_TRUE(s.tris.empty());
    EXPECT_EQ(LogCapture::With("Thickness").size(), 1u) << t;
  }
}

}  // namespace
}  // namespace plyframe::test
