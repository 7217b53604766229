// 3MF packages through the plyframe binary: the same layers as the STL path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slice/layer_compare.h"
#include "slice/stl_fixture.h"
#include "support/support.h"
#include "mesh/threemf_fixture.h"

namespace plyframe::test {
namespace {

// The build turns the part a quarter turn about z and moves it; the STL gets
// the same placement baked into its corners (the reader's arithmetic:
// double, then single precision once).
TEST(ThreeMFEndToEnd, BuildTransformGivesTheLayersOfTheBakedStl) {
  const std::vector<Tri> plate = PlateWithHole(5, 3, 0, 1, 32);
  std::vector<Tri> baked = plate;
  for (Tri& t : baked)
    for (Vertex& v : t.v) v = Vertex{float(-double(v.y) + 3.5), float(double(v.x) - 2.25), float(double(v.z) + 1.5)};
  const std::string model =
      Model("<resources>" + MeshObject(1, plate) + "</resources><build><item objectid=\"1\" "
            "transform=\"0 1 0 -1 0 0 0 0 1 3.5 -2.25 1.5\"/></build>");
  TempDir a, b;
  ASSERT_TRUE(WriteZip(b / "part.3mf", Package(model)));
  // Off-centre placement, so that the translation shows in the images too.
  const std::vector<std::string> args = {"-t", "0.2", "-r", "50", "-s", "-w", "640", "-e", "480"};
  Converted stl = ConvertBytes(a, "part.stl", BinaryStl(baked), args);
  Converted mf = ConvertBytes(b, "part.3mf", ReadFile(b / "part.3mf"), args);
  ASSERT_TRUE(stl.zipOk && mf.zipOk) << mf.run.stderr_;
  EXPECT_EQ(mf.entries.size(), 5u);
  EXPECT_TRUE(SameLayers(stl.entries, mf.entries));
  EXPECT_EQ(mf.run.stderr_.find("Error"), std::string::npos) << mf.run.stderr_;
}

TEST(ThreeMFEndToEnd, RefusedPackageEndsWithOneErrorAndAnEmptyArchive) {
  TempDir dir;
  Converted c = ConvertBytes(dir, "part.3mf", "PK\x03\x04 truncated");
  EXPECT_EQ(c.run.status, 0);
  ASSERT_TRUE(c.zipOk);
  EXPECT_TRUE(c.entries.empty());
  EXPECT_NE(c.run.stderr_.find("{\"Layer\":\"0\",\"module\":\"3MF\",\"level\":\"Error\",\"msg\":\"3MF File Problem: open part.3mf:"),
            std::string::npos)
      << c.run.stderr_;
}

// The examples are one part three ways: the 3MF places a rotated copy
// through a component and a build transform, the OBJ lists it as text.
TEST(MeshFormatsEndToEnd, ExamplesGiveTheLayersOfTheStlExample) {
  TempDir s, m, o;
  const auto ex = SourceDir() / "examples";
  RunResult rs = RunPlyframe(s.path(), {"-f", (ex / "part.stl").string(), "-t", "0.25"});
  RunResult rm = RunPlyframe(m.path(), {"-f", (ex / "part.3mf").string(), "-t", "0.25"});
  RunResult ro = RunPlyframe(o.path(), {"-f", (ex / "part.obj").string(), "-t", "0.25"});
  std::vector<ZipEntry> es, em, eo;
  ASSERT_TRUE(ReadZip(s / "frames.zip", &es) && ReadZip(m / "frames.zip", &em) && ReadZip(o / "frames.zip", &eo));
  EXPECT_EQ(es.size(), 20u);
  EXPECT_TRUE(SameLayers(es, em)) << rm.stderr_;
  EXPECT_TRUE(SameLayers(es, eo)) << ro.stderr_;
}

}  // namespace
}  // namespace plyframe::test
