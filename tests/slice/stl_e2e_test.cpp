// STL files through the plyframe binary: the archive's layer images, pixel by pixel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

// Fixes the input name at part.stl, so the tests that use it differ only in the bytes and the
// arguments; without args the run keeps the program's default settings.
Converted Convert(const TempDir& dir, const std::string& bytes, std::vector<std::string> args = {}) {
  return ConvertBytes(dir, "part.stl", bytes, std::move(args));
}

// A 10 x 10 x 1 mm plate centred on the origin with a 4 x 4 mm square
// through-hole (a 4-gon on a circle of 2 * sqrt(2) mm).
std::vector<Tri> Plate() { return PlateWithHole(5, 2.8284271f, 0, 1, 4); }

// Both encodings of one mesh must meet the same pixel expectations, so a difference between the
// two readers shows up under its own trace.
TEST(StlEndToEnd, PlateWithHoleAsciiAndBinary) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    TempDir dir;
    Converted c = Convert(dir, binary ? BinaryStl(Plate()) : AsciiStl(Plate()), {"-t", "0.25"});
    EXPECT_EQ(c.run.status, 0);
    ASSERT_TRUE(c.zipOk) << c.run.stderr_;
    // The first plane lies a sixth of a layer up, 0.25 / 6 mm. The fourth is at about 0.79 mm and
    // a fifth would be at 1.04 mm, above the 1 mm plate.
    ASSERT_EQ(c.entries.size(), 4u);  // planes at 1/24, then every 0.25 mm up to 1
    EXPECT_FALSE(std::filesystem::exists(dir / "frames"));
    for (int layer = 1; layer <= 4; ++layer) {
      SCOPED_TRACE(layer);
      const ZipEntry* e = FindEntry(c.entries, std::to_string(layer) + ".png");
      ASSERT_NE(e, nullptr);
      Image img;
      ASSERT_TRUE(DecodePng(e->bytes, &img));
      ASSERT_EQ(img.width, 1920u);
      ASSERT_EQ(img.height, 1080u);
      // 0.1 mm per pixel, centred: the plate covers columns and rows
      // 910-1009 / 490-589, the hole 940-979 / 520-559.
      auto white = [&](int x, int y) { return img.at(x, y, 0) == 255 && img.at(x, y, 1) == 255; };
      auto black = [&](int x, int y) { return img.at(x, y, 0) == 0 && img.at(x, y, 1) == 0; };
      // The samples keep at least a pixel away from the edges, so smoothing there cannot sway
      // them: (941, 521) is one pixel inside the hole's corner and (911, 491) one inside the
      // plate's.
      EXPECT_TRUE(black(960, 540)) << "hole centre";
      EXPECT_TRUE(black(941, 521));
      EXPECT_TRUE(white(925, 540)) << "left of the hole";
      EXPECT_TRUE(white(995, 575));
      EXPECT_TRUE(white(911, 491));
      EXPECT_TRUE(black(905, 540)) << "left of the plate";
      EXPECT_TRUE(black(100, 100));
      EXPECT_TRUE(black(1015, 595));
      // Coverage: 100 x 100 px minus the 40 x 40 px hole.
      double sum = 0;
      // The window leaves 10 pixels of margin around the plate, so stray drawing just outside it
      // adds to the sum too. Partly covered edge pixels count by their fraction.
      for (uint32_t y = 480; y < 600; ++y)
        for (uint32_t x = 900; x < 1020; ++x) sum += img.at(x, y, 0) / 255.0;
      EXPECT_NEAR(sum, 10000 - 1600, 2);
    }
  }
}

TEST(StlEndToEnd, MissingTriangleStillDrawsAndLogsTheIssue) {
  std::vector<Tri> t = Plate();
  // PlateWithHole emits eight triangles per side: two top, two bottom, two outer wall, two hole
  // wall. Index 4 is thus the first outer wall triangle; on layer 2, at about 0.29 mm, its loss
  // opens some 7.1 mm of that 10 mm side.
  t.erase(t.begin() + 4);  // one triangle of the outer wall
  TempDir dir;
  Converted c = Convert(dir, BinaryStl(t), {"-t", "0.25"});
  EXPECT_EQ(c.run.status, 0);
  ASSERT_TRUE(c.zipOk);
  ASSERT_EQ(c.entries.size(), 4u);
  EXPECT_NE(c.run.stderr_.find("Issue on layer 1 detected"), std::string::npos) << c.run.stderr_;
  Image img;
  ASSERT_TRUE(DecodePng(FindEntry(c.entries, "2.png")->bytes, &img));
  // Solid still white and hole still black: the gap neither empties the plate nor floods the hole.
  EXPECT_EQ(img.at(995, 575, 0), 255);
  EXPECT_EQ(img.at(960, 540, 0), 0);
}

TEST(StlEndToEnd, CopiesOfOneFacetAreDroppedWithAWarning) {
  // 40 000 repeats of one wall facet, turned and reversed, in a closed plate.
  std::vector<Tri> t = Plate();
  // A copy, not a reference: push_back below may reallocate t and leave a reference dangling.
  const Tri wall = t[4];
  for (int i = 0; i < 40000; ++i) {
    // k picks the starting corner and the parity of i the winding, so six successive copies run
    // through all six corner orders: i = 1 gives corners 1, 2, 0 and i = 2 gives 2, 1, 0.
    const int k = i % 3;
    t.push_back(i % 2 ? T(wall.v[k], wall.v[(k + 1) % 3], wall.v[(k + 2) % 3])
                      : T(wall.v[k], wall.v[(k + 2) % 3], wall.v[(k + 1) % 3]));
  }
  TempDir dir;
  Converted c = Convert(dir, BinaryStl(t), {"-t", "0.25"});
  EXPECT_EQ(c.run.status, 0);
  ASSERT_TRUE(c.zipOk);
  ASSERT_EQ(c.entries.size(), 4u);
  // The exact count shows that the original facet stays and just the added copies go.
  EXPECT_NE(c.run.stderr_.find("\"module\":\"STL\",\"level\":\"Warning\",\"msg\":\"Dropped 40000 duplicate "
                               "triangles (the same three corners as another triangle)\""),
            std::string::npos)
      << c.run.stderr_;
  EXPECT_EQ(c.run.stderr_.find("Issue on layer"), std::string::npos);  // the plate is closed again
  Image img;
  ASSERT_TRUE(DecodePng(FindEntry(c.entries, "2.png")->bytes, &img));
  EXPECT_EQ(img.at(995, 575, 0), 255);
  EXPECT_EQ(img.at(960, 540, 0), 0);
}

TEST(StlEndToEnd, RefusedInputEndsWithAnErrorAndAnEmptyArchive) {
  std::vector<Tri> plate = Plate();
  // Header, three whole triangles and 20 bytes of a fourth: 254 bytes, while the header still
  // promises 32 triangles.
  std::string truncated = BinaryStl(plate).substr(0, 84 + 50 * 3 + 20);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"count beyond the file", truncated, {},
       "promises " + std::to_string(plate.size()) + " triangles of 50 bytes after its 84-byte header, but "
       "the file holds only " + std::to_string(truncated.size()) + " bytes"},
      {"empty file", "", {}, "binary file of 0 bytes"},
      {"zero thickness", BinaryStl(plate), {"-t", "0"}, "Thickness"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Converted out = Convert(dir, c.bytes, c.args);
    // A refused input still exits with 0 and leaves a readable archive, so the failure shows only
    // in the log and in the missing entries.
    EXPECT_EQ(out.run.status, 0);
    ASSERT_TRUE(out.zipOk);
    EXPECT_TRUE(out.entries.empty());
    EXPECT_NE(out.run.stderr_.find(c.error), std::string::npos) << out.run.stderr_;
    EXPECT_NE(out.run.stderr_.find("\"level\":\"Error\""), std::string::npos);
  }
}

TEST(StlEndToEnd, ExampleModelConverts) {
  TempDir dir;
  RunResult r = RunPlyframe(dir.path(), {"-f", (SourceDir() / "examples" / "part.stl").string()});
  EXPECT_EQ(r.status, 0);
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(dir / "frames.zip", &entries));
  // The last plane is at about 4.92 mm; the next, at 5.02 mm, would miss the model.
  EXPECT_EQ(entries.size(), 50u);  // 5 mm at the default 0.1 mm
  Image img;
  ASSERT_TRUE(DecodePng(FindEntry(entries, "25.png")->bytes, &img));
  EXPECT_EQ(img.at(960, 540, 0), 0);    // the hole
  EXPECT_EQ(img.at(960, 460, 0), 255);  // between hole and edge
  EXPECT_EQ(r.stderr_.find("Issue on layer"), std::string::npos);
}

}  // namespace
}  // namespace plyframe::test
