// The preview picture: footprint shaded by height, frame border, the part
// outside the frame in red, island marks; decoded from what the binary wrote.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "slc/slc_fixture.h"
#include "svg/svg_fixture.h"
#include "support/support.h"

namespace plyframe {
namespace {

using namespace plyframe::test;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb At(const Image& img, uint32_t x, uint32_t y) { return {img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2)}; }
bool Grey(Rgb c) { return c.r > 0 && c.r == c.g && c.g == c.b; }
bool Red(Rgb c) { return c.r > 0 && c.g == 0 && c.b == 0; }
const Rgb kBorder{0, 140, 255}, kIsland{255, 200, 0}, kCaptionText{220, 220, 220};
// Rows of the caption under the picture.
constexpr uint32_t kCaption = 38;

// Axis-aligned boxes as one ASCII STL, facets counter-clockwise from outside.
std::string BoxesStl(const std::vector<std::array<float, 6>>& boxes) {
  static const int kFacets[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                     {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  std::string s = "solid boxes\n";
  for (const auto& b : boxes)
    for (const auto& f : kFacets) {
      s += "facet normal 0 0 0\nouter loop\n";
      for (int corner : f)  // corner bits: x, y, z
        s += "vertex " + std::to_string(b[(corner & 1) ? 3 : 0]) + " " + std::to_string(b[(corner & 2) ? 4 : 1]) +
             " " + std::to_string(b[(corner & 4) ? 5 : 2]) + "\n";
      s += "endloop\nendfacet\n";
    }
  return s + "endsolid boxes\n";
}

Image Decode(const std::filesystem::path& p) {
  Image img;
  std::string err;
  EXPECT_TRUE(DecodePng(ReadFile(p), &img, &err)) << err;
  return img;
}

// At 0.1 mm per pixel on a 400 x 200 frame (drawn 1:1): a 10 mm step beside
// a 20 mm tower, and a block floating over nothing from 3 mm (an island).
TEST(PreviewTest, FootprintIsShadedByHeightInsideTheBorderWithIslandsMarked) {
  TempDir dir;
  const std::string mesh = BoxesStl({{0, 0, 0, 10, 10, 1}, {10, 0, 0, 20, 10, 2}, {-12, 0, 0.5f, -2, 10, 1.5f}});
  auto c = ConvertBytes(dir, "m.stl", mesh,
                        {"-w", "400", "-e", "200", "--islands", "--preview", "p.png", "--report", "r.json"});
  EXPECT_TRUE(c.zipOk);
  const Image img = Decode(dir / "p.png");
  ASSERT_EQ(img.width, 400u);
  ASSERT_EQ(img.height, 200u + kCaption);
  // The model spans x -12..20 mm and y 0..10 mm, centred: x = 0 mm lies at
  // column 160, rows 50..150 hold it.
  const Rgb step = At(img, 160 + 50, 100), tower = At(img, 160 + 150, 100), floating = At(img, 160 - 90, 70);
  EXPECT_TRUE(Grey(step) && Grey(tower) && Grey(floating));
  EXPECT_LT(step.r, tower.r);
  EXPECT_LT(floating.r, tower.r);
  EXPECT_EQ(tower, (Rgb{255, 255, 255}));  // the top layer
  EXPECT_EQ(At(img, 30, 100), (Rgb{0, 0, 0}));
  for (uint32_t x : {0u, 200u, 399u}) EXPECT_EQ(At(img, x, 0), kBorder) << x;
  EXPECT_EQ(At(img, 0, 150), kBorder);
  EXPECT_EQ(At(img, 399, 150), kBorder);
  int marked = 0;
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < img.width; ++x) marked += At(img, x, y) == kIsland;
  EXPECT_GT(marked, 0);
  // The caption: a scale bar of a round length (5 mm = 50 pixels at 0.1 mm a
  // pixel, about a fifth of the width) through the middle of its first line.
  uint32_t bar = 0;
  while (At(img, 6 + bar, 200 + 11) == kCaptionText) ++bar;
  EXPECT_EQ(bar, 50u);
  int captionIsland = 0;
  for (uint32_t y = 200; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) captionIsland += At(img, x, y) == kIsland;
  EXPECT_GT(captionIsland, 0);  // the legend's ring
  EXPECT_NE(ReadFile(dir / "r.json").find("\"preview\": \"p.png\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "p.png.tmp"));
}

// A model wider than the frame, from each input kind: the canvas covers it,
// the part outside the frame is red, the part inside grey, the frame bordered.
TEST(PreviewTest, PartOutsideTheFrameIsRedForEveryInput) {
  // 60 x 10 mm on a 40 x 20 mm frame (400 x 200 pixels): 100 pixels cut on
  // the left and on the right; the canvas is 600 x 200.
  std::string slc = SlcHeader();
  PutLayer(slc, 0.1f, {Contour{SquareCCW(0, 0, 60, 10)}});
  PutEnd(slc);
  const struct {
    const char* name;
    std::string bytes;
  } inputs[] = {
      {"m.stl", BoxesStl({{0, 0, 0, 60, 10, 0.3f}})},
      {"m.slc", slc},
      {"m.svg", SvgDoc("<g>" + Poly("0,0 60,0 60,10 0,10") + "</g>")},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    TempDir dir;
    auto c = ConvertBytes(dir, in.name, in.bytes, {"-w", "400", "-e", "200", "--preview", "p.png"});
    EXPECT_NE(c.run.stderr_.find("Model exceeds the frame"), std::string::npos) << c.run.stderr_;
    const Image img = Decode(dir / "p.png");
    ASSERT_EQ(img.width, 600u);
    ASSERT_EQ(img.height, 200u + kCaption);
    EXPECT_TRUE(Red(At(img, 50, 100))) << At(img, 50, 100).r;
    EXPECT_TRUE(Red(At(img, 550, 100)));
    EXPECT_TRUE(Grey(At(img, 300, 100)));
    EXPECT_EQ(At(img, 100, 100), kBorder);
    EXPECT_EQ(At(img, 499, 100), kBorder);
    EXPECT_EQ(At(img, 50, 20), (Rgb{48, 48, 48}));  // outside the frame, off the model
  }
}

TEST(PreviewTest, UnwritablePathIsRefusedBeforeAnythingIsRendered) {
  TempDir dir;
  auto c = ConvertBytes(dir, "m.stl", BoxesStl({{0, 0, 0, 10, 10, 0.3f}}), {"--preview", "no/such/dir/p.png"});
  EXPECT_EQ(c.run.status, 0);
  EXPECT_NE(c.run.stderr_.find("\"level\":\"Error\",\"msg\":\"Preview problem create no/such/dir/p.png:"),
            std::string::npos)
      << c.run.stderr_;
  EXPECT_EQ(c.run.stderr_.find("Extracting Layer"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "frames.zip"));
}

}  // namespace
}  // namespace plyframe
