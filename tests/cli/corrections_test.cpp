// Print corrections end to end: every input kind takes --xy-offset, --grey
// writes greyscale PNGs of the same pixels, bad values are usage errors and
// a correction that leaves a layer without a lit pixel is named once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mesh/threemf_fixture.h"
#include "slc/slc_fixture.h"
#include "slice/stl_fixture.h"
#include "support/support.h"
#include "svg/svg_fixture.h"

namespace plyframe::test {
namespace {

// A 10 mm square, 1 mm tall, in each input kind.
std::vector<Tri> Block() { return Box(0, 0, 0, 10, 10, 1); }
// Writes three vertices of its own for each triangle, sharing none, so the faces follow from the
// index alone. OBJ counts vertices from 1: triangle 0 is "f 1 2 3", triangle 1 is "f 4 5 6".
std::string ObjText(const std::vector<Tri>& tris) {
  std::string s;
  char buf[96];
  for (const Tri& t : tris)
    for (const Vertex& v : t.v) {
      // Nine significant digits are enough to read back the same float.
      std::snprintf(buf, sizeof buf, "v %.9g %.9g %.9g\n", v.x, v.y, v.z);
      s += buf;
    }
  for (size_t i = 0; i < tris.size(); ++i) s += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
  return s;
}
// WriteZip writes to a path, so the package goes through a temporary directory and is read back
// while d is still alive.
std::string ThreeMfBytes(const std::vector<Tri>& tris) {
  TempDir d;
  EXPECT_TRUE(WriteZip(d / "p.3mf", Package(Model("<resources>" + MeshObject(1, tris) +
                                                   "</resources><build><item objectid=\"1\"/></build>"))));
  return ReadFile(d / "p.3mf");
}
// Three layers of one 10 mm square each, the same outline as Block().
std::string SlcBytes() {
  std::string s = SlcHeader();
  for (float z : {0.1f, 0.2f, 0.3f}) PutLayer(s, z, {Contour{SquareCCW(0, 0, 10, 10)}});
  PutEnd(s);
  return s;
}
// Each group is one layer, so the repeated g gives three.
std::string SvgBytes() {
  const std::string g = "<g>" + Poly("0,0 10,0 10,10 0,10") + "</g>\n";
  return SvgDoc(g + g + g);
}

// images[i] and pngs[i] belong to the same layer, number i + 1: the decoded pixels and the PNG
// file they came from.
struct Layers {
  std::vector<Image> images;
  std::vector<std::string> pngs;
  RunResult run;
};
// At 100 um per pixel the 10 mm square is 100 pixels wide and sits in the middle of a 200 x 200
// frame, with room to grow. Layers of 0.25 mm cut the 1 mm block into four; the SLC and SVG inputs
// bring their own three.
Layers Convert(const std::string& name, const std::string& bytes, std::vector<std::string> extra) {
  TempDir dir;
  std::vector<std::string> args = {"-r", "100", "-w", "200", "-e", "200", "-t", "0.25"};
  args.insert(args.end(), extra.begin(), extra.end());
  Converted c = ConvertBytes(dir, name, bytes, args);
  Layers out;
  out.run = c.run;
  EXPECT_TRUE(c.zipOk) << c.run.stderr_;
  // Layer files are numbered from 1 without gaps, so the first missing number ends the list.
  for (int n = 1;; ++n) {
    const ZipEntry* e = FindEntry(c.entries, std::to_string(n) + ".png");
    if (!e) break;
    Image img;
    EXPECT_TRUE(DecodePng(e->bytes, &img));
    out.images.push_back(std::move(img));
    out.pngs.push_back(e->bytes);
  }
  return out;
}
// The lit area in pixels, from the red channel. A partly covered pixel adds its fraction: level 51
// counts as 0.2.
double Lit(const Image& img) {
  double s = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) s += img.at(x, y, 0) / 255.0;
  return s;
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can mix
// them with SlcBytes and SvgBytes.
const struct {
  const char* name;
  std::string (*bytes)();
} kInputs[] = {
    {"m.stl", [] { return BinaryStl(Block()); }},
    {"m.3mf", [] { return ThreeMfBytes(Block()); }},
    {"m.obj", [] { return ObjText(Block()); }},
    {"m.slc", SlcBytes},
    {"m.svg", SvgBytes},
};

// The 100 x 100 pixel square grows by a pixel on every side (102 x 102) and
// shrinks by one (98 x 98), in every layer and every input kind.
TEST(CorrectionsEndToEnd, EveryInputTakesTheXYOffset) {
  for (const auto& in : kInputs) {
    const Layers plain = Convert(in.name, in.bytes(), {});
    // 0.1 mm is one pixel, added on both sides of the square: 100 + 2 = 102.
    const Layers grown = Convert(in.name, in.bytes(), {"--xy-offset", "0.1"});
    const Layers shrunk = Convert(in.name, in.bytes(), {"--xy-offset", "-0.1"});
    // These checks are fatal because the loop below indexes all three lists by the layers of
    // plain.
    ASSERT_GE(plain.images.size(), 3u) << in.name << plain.run.stderr_;
    ASSERT_EQ(grown.images.size(), plain.images.size()) << in.name;
    ASSERT_EQ(shrunk.images.size(), plain.images.size()) << in.name;
    for (size_t l = 0; l < plain.images.size(); ++l) {
      EXPECT_NEAR(Lit(plain.images[l]), 100 * 100, 0.5) << in.name << " layer " << l + 1;
      EXPECT_NEAR(Lit(grown.images[l]), 102 * 102, 0.5) << in.name << " layer " << l + 1;
      EXPECT_NEAR(Lit(shrunk.images[l]), 98 * 98, 0.5) << in.name << " layer " << l + 1;
    }
  }
}

TEST(CorrectionsEndToEnd, GreyWritesGreyscalePngsOfTheSamePixels) {
  // 10.05 x 7.33 mm is 100.5 x 73.3 pixels, so some edges fall inside a pixel. Together with the
  // dimming this gives levels between black and white, which the greyscale file must keep.
  const Layers rgb = Convert("m.stl", BinaryStl(Box(0, 0, 0, 10.05f, 7.33f, 1)), {"-d", "1", "-a", "30"});
  const Layers grey = Convert("m.stl", BinaryStl(Box(0, 0, 0, 10.05f, 7.33f, 1)), {"-d", "1", "-a", "30", "--grey"});
  ASSERT_EQ(rgb.images.size(), grey.images.size());
  ASSERT_FALSE(grey.images.empty());
  for (size_t l = 0; l < rgb.images.size(); ++l) {
    // Byte 25 is the colour type in the PNG header: 8 bytes of signature, 4 of length, 4 of chunk
    // type, 4 of width, 4 of height and 1 of bit depth come before it. 0 is greyscale.
    EXPECT_EQ(uint8_t(grey.pngs[l][25]), 0) << "colour type, layer " << l + 1;
    EXPECT_EQ(rgb.images[l].rgba, grey.images[l].rgba) << "layer " << l + 1;
    EXPECT_LT(grey.pngs[l].size(), rgb.pngs[l].size());
  }
}

TEST(CorrectionsEndToEnd, BadValuesAreUsageErrorsNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    const char* option;
  } cases[] = {
      {{"--xy-offset", "5.5"}, "--xy-offset"},
      {{"--hole-offset", "-6"}, "--hole-offset"},
      {{"--xy-offset", "nan"}, "--xy-offset"},
      {{"--elephant-foot", "inf"}, "--elephant-foot"},
      {{"--elephant-foot", "0.2:0"}, "--elephant-foot"},
      {{"--elephant-foot", "0.2:1001"}, "--elephant-foot"},
      {{"--elephant-foot-min-width", "9"}, "--elephant-foot-min-width"},
      {{"--aa-gamma", "-0.5"}, "--aa-gamma"},
      {{"--min-grey", "256"}, "--min-grey"},
      {{"--xy-scale", "1,0"}, "--xy-scale"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Without --exit-status a usage error ends with status 0, as the test of a bad --rotate angle
    // shows; with it the status is 2.
    std::vector<std::string> args = {"--exit-status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Converted r = ConvertBytes(dir, "m.stl", BinaryStl(Block()), args);
    EXPECT_EQ(r.run.status, 2) << c.option;
    EXPECT_NE(r.run.stderr_.find("Incorrect Usage"), std::string::npos) << c.option;
    EXPECT_NE(r.run.stderr_.find(c.option), std::string::npos) << c.option << r.run.stderr_;
    // Either no readable archive or one without entries will do, but no layer may have been
    // written.
    EXPECT_FALSE(r.zipOk && !r.entries.empty()) << c.option;
  }
}

// A 0.6 mm pillar shrunk by 0.4 mm vanishes: one Warning names layer 1.
TEST(CorrectionsEndToEnd, ACorrectionThatEmptiesLayersIsNamedOnce) {
  // The offset acts on each side, and 0.4 mm is more than the 0.3 mm from the pillar's edge to its
  // middle.
  const Layers l = Convert("m.stl", BinaryStl(Box(0, 0, 0, 0.6f, 0.6f, 1)), {"--xy-offset", "-0.4"});
  ASSERT_FALSE(l.images.empty());
  EXPECT_EQ(Lit(l.images[0]), 0);
  const std::string& err = l.run.stderr_;
  const size_t at = err.find("Print corrections removed every lit pixel of layer 1 (and of");
  EXPECT_NE(at, std::string::npos) << err;
  // The search goes on just after the first hit. If there was none, npos + 1 wraps to 0 and the
  // whole text is searched.
  EXPECT_EQ(err.find("Print corrections removed", at + 1), std::string::npos);
}

// Scaling about the model's centre: a 10 mm square at 1.1 x 0.9 is 110 x 90
// pixels, still centred.
TEST(CorrectionsEndToEnd, XYScaleScalesAboutTheCentre) {
  const Layers l = Convert("m.stl", BinaryStl(Block()), {"--xy-scale", "1.1,0.9"});
  ASSERT_FALSE(l.images.empty());
  EXPECT_NEAR(Lit(l.images[0]), 110 * 90, 0.5);
  // The centre of the frame is at 100, so 110 pixels cover columns 45 to 154 and 90 pixels cover
  // rows 55 to 144. Each pair of checks takes the first lit pixel and its dark neighbour.
  EXPECT_EQ(l.images[0].at(45, 100, 0), 255);
  EXPECT_EQ(l.images[0].at(44, 100, 0), 0);
  EXPECT_EQ(l.images[0].at(100, 55, 0), 255);
  EXPECT_EQ(l.images[0].at(100, 54, 0), 0);
}

}  // namespace
}  // namespace plyframe::test
