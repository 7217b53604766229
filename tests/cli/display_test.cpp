// Display geometry end to end: a mirrored, turned or shifted conversion must
// equal the plain conversion mirrored, turned or shifted pixel for pixel, for
// every input kind.  The frame is square and every vertex lies on a quarter
// pixel (1/32 mm at 125 um per pixel), so the anti-aliased edges are exact
// either way.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "slc/slc_fixture.h"
#include "svg/svg_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

using namespace plyframe::test;

constexpr int kN = 64;  // frame side, pixels

// A convex, asymmetric outline with slanted edges (mm, counter-clockwise with Y up).
const std::vector<std::pair<float, float>> kOutline = {
    {0, 0}, {3.03125f, 0}, {2.5f, 0.96875f}, {0.5f, 2.5f}};
// A hole inside it (SLC and SVG).
const std::vector<std::pair<float, float>> kHole = {
    {0.25f, 0.25f}, {0.25f, 0.59375f}, {0.71875f, 0.59375f}, {0.71875f, 0.25f}};

std::string SlcModel(float yScale) {
  auto scaled = [&](std::vector<std::pair<float, float>> v) {
    for (auto& p : v) p.second *= yScale;
    return v;
  };
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {Contour{scaled(kOutline)}, Contour{scaled(kHole)}});
  PutLayer(s, 0.2f, {Contour{scaled(kOutline)}});
  PutEnd(s);
  return s;
}

std::string SvgModel(float yScale) {
  auto pts = [&](const std::vector<std::pair<float, float>>& v) {
    std::string s;
    char buf[64];
    for (auto [x, y] : v) {
      std::snprintf(buf, sizeof buf, "%.9g,%.9g ", x, y * yScale);
      s += buf;
    }
    return s;
  };
  return SvgDoc("<g>" + Poly(pts(kOutline)) + Poly(pts(kHole), "fill: black") + "</g>\n<g>" +
                Poly(pts(kOutline)) + "</g>\n");
}

std::string StlModel(float yScale) {
  struct V {
    float x, y, z;
  };
  std::vector<V> ring;
  for (auto [x, y] : kOutline) ring.push_back(V{x, y * yScale, 0});
  const float z1 = 0.25f;
  std::vector<std::array<V, 3>> t;
  const size_t n = ring.size();
  auto up = [&](V v) { return V{v.x, v.y, z1}; };
  for (size_t i = 1; i + 1 < n; ++i) {
    t.push_back({ring[0], ring[i + 1], ring[i]});
    t.push_back({up(ring[0]), up(ring[i]), up(ring[i + 1])});
  }
  for (size_t i = 0; i < n; ++i) {
    V a = ring[i], b = ring[(i + 1) % n];
    t.push_back({a, b, up(b)});
    t.push_back({a, up(b), up(a)});
  }
  std::string s = "solid prism\n";
  char buf[128];
  for (const auto& f : t) {
    s += "facet normal 0 0 0\nouter loop\n";
    for (const V& v : f) {
      std::snprintf(buf, sizeof buf, "vertex %.9g %.9g %.9g\n", v.x, v.y, v.z);
      s += buf;
    }
    s += "endloop\nendfacet\n";
  }
  return s + "endsolid prism\n";
}

struct Input {
  const char* name;
  std::function<std::string(float)> model;
  std::vector<std::string> args;
};
// Planes at 1/32 and 7/32 mm: the cuts through the walls' diagonals land on
// dyadic points too.
const Input kInputs[] = {
    {"m.slc", SlcModel, {}}, {"m.svg", SvgModel, {}}, {"m.stl", StlModel, {"-t", "0.1875"}}};

std::vector<Image> Convert(const Input& in, std::vector<std::string> extra, float yScale = 1) {
  TempDir dir;
  std::vector<std::string> args = {"-r", "125", "-w", std::to_string(kN), "-e", std::to_string(kN)};
  args.insert(args.end(), in.args.begin(), in.args.end());
  args.insert(args.end(), extra.begin(), extra.end());
  Converted c = ConvertBytes(dir, in.name, in.model(yScale), args);
  std::vector<Image> out;
  EXPECT_TRUE(c.zipOk) << c.run.stderr_;
  for (int n = 1;; ++n) {
    const ZipEntry* e = FindEntry(c.entries, std::to_string(n) + ".png");
    if (!e) break;
    Image img;
    EXPECT_TRUE(DecodePng(e->bytes, &img));
    out.push_back(std::move(img));
  }
  return out;
}

// out(c, r) = plain(from(c, r)); pixels from outside the frame are black.
using Map = std::function<std::pair<int, int>(int, int)>;

void ExpectMapped(const std::vector<Image>& plain, const std::vector<Image>& got, const Map& from,
                  const std::string& what) {
  ASSERT_EQ(plain.size(), got.size()) << what;
  ASSERT_FALSE(plain.empty()) << what;
  for (size_t l = 0; l < plain.size(); ++l) {
    int lit = 0, bad = 0;
    for (int r = 0; r < kN; ++r)
      for (int c = 0; c < kN; ++c) {
        const auto [pc, pr] = from(c, r);
        const bool in = pc >= 0 && pr >= 0 && pc < kN && pr < kN;
        for (int ch = 0; ch < 3; ++ch) {
          const int want = in ? plain[l].at(pc, pr, ch) : 0;
          if (got[l].at(c, r, ch) != want) ++bad;
        }
        if (got[l].at(c, r, 0)) ++lit;
      }
    EXPECT_EQ(bad, 0) << what << " layer " << l + 1;
    EXPECT_GT(lit, 100) << what << " layer " << l + 1;
  }
}

TEST(DisplayGeometryTest, MirroredTurnedAndShiftedImagesEqualThePlainOneTransformed) {
  constexpr int M = kN - 1;
  const struct {
    std::vector<std::string> args;
    Map from;
  } cases[] = {
      {{"--mirror-x"}, [](int c, int r) { return std::pair{M - c, r}; }},
      {{"--mirror-y"}, [](int c, int r) { return std::pair{c, M - r}; }},
      {{"--rotate", "0"}, [](int c, int r) { return std::pair{c, r}; }},
      {{"--rotate", "90"}, [](int c, int r) { return std::pair{r, M - c}; }},
      {{"--rotate", "180"}, [](int c, int r) { return std::pair{M - c, M - r}; }},
      {{"--rotate", "270"}, [](int c, int r) { return std::pair{M - r, c}; }},
      // Turned first, then mirrored.
      {{"--rotate", "90", "--mirror-x"}, [](int c, int r) { return std::pair{r, c}; }},
      // 1 mm is 8 pixels: right, and up.
      {{"--offset-x", "1"}, [](int c, int r) { return std::pair{c - 8, r}; }},
      {{"--offset-y", "1"}, [](int c, int r) { return std::pair{c, r + 8}; }},
      {{"--offset-x", "-1", "--offset-y", "-0.5"}, [](int c, int r) { return std::pair{c + 8, r - 4}; }},
      // The shift is in the written image, after the mirror.
      {{"--mirror-x", "--offset-x", "1"}, [](int c, int r) { return std::pair{M - (c - 8), r}; }},
      // Off-centre placement mirrors about the frame too.
      {{"-s", "--mirror-y"}, nullptr},
  };
  for (const Input& in : kInputs) {
    const std::vector<Image> plain = Convert(in, {});
    const std::vector<Image> plainOrigin = Convert(in, {"-s"});
    for (const auto& c : cases) {
      std::string what = std::string(in.name);
      for (const auto& a : c.args) what += " " + a;
      if (c.from) {
        ExpectMapped(plain, Convert(in, c.args), c.from, what);
      } else {
        ExpectMapped(plainOrigin, Convert(in, c.args), [](int x, int r) { return std::pair{x, M - r}; },
                     what);
      }
    }
  }
}

// Pixels twice as high as wide draw the model as a square-pixel conversion of
// the model squashed to half its height.
TEST(DisplayGeometryTest, PixelHeightScalesRowsOnly) {
  for (const Input& in : kInputs) {
    ExpectMapped(Convert(in, {}, 0.5f), Convert(in, {"--yresolution", "250"}),
                 [](int c, int r) { return std::pair{c, r}; }, std::string(in.name) + " --yresolution");
  }
}

// Placed as it lies (-s), a turned model turns in place: the same pixels lit
// about the same centre, nothing lost off the frame.
TEST(DisplayGeometryTest, TurnWithoutCentringKeepsTheModelWhereItLies) {
  // The coverage (levels / 255) and its centroid, pixels.
  struct Lit {
    double area = 0, cx = 0, cy = 0;
  };
  auto lit = [](const Image& img) {
    Lit l;
    for (int r = 0; r < kN; ++r)
      for (int c = 0; c < kN; ++c) {
        const double v = img.at(c, r, 0) / 255.0;
        l.area += v, l.cx += v * c, l.cy += v * r;
      }
    if (l.area > 0) l.cx /= l.area, l.cy /= l.area;
    return l;
  };
  // Shifted off the frame's corner (the bottom-left one, the top-left one
  // for SVG, whose Y grows downward), so that the turned outline fits too.
  for (const Input& in : kInputs) {
    const std::string dy = std::string(in.name) == "m.svg" ? "-2" : "2";
    const std::vector<Image> plain = Convert(in, {"-s", "--offset-x", "2", "--offset-y", dy});
    for (const char* turn : {"90", "180", "270"}) {
      const std::vector<Image> turned = Convert(in, {"-s", "--offset-x", "2", "--offset-y", dy, "--rotate", turn});
      ASSERT_EQ(turned.size(), plain.size());
      for (size_t l = 0; l < plain.size(); ++l) {
        const Lit a = lit(plain[l]), b = lit(turned[l]);
        EXPECT_GT(a.area, 100) << in.name << " layer " << l + 1;
        EXPECT_NEAR(b.area, a.area, a.area * 0.005) << in.name << " --rotate " << turn << " layer " << l + 1;
        // The extent's centre stays; the centroid of an asymmetric layer moves
        // by less than the model's size.
        EXPECT_NEAR(b.cx, a.cx, 8) << in.name << " --rotate " << turn;
        EXPECT_NEAR(b.cy, a.cy, 8) << in.name << " --rotate " << turn;
      }
    }
  }
}

TEST(DisplayGeometryTest, BadAngleIsIncorrectUsage) {
  TempDir dir;
  auto r = RunPlyframe(dir.path(), {"-f", "a.stl", "--rotate", "45"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stdout_.find("Incorrect Usage."), std::string::npos);
  EXPECT_NE(r.stdout_.find("--mirror-x"), std::string::npos);
}

}  // namespace
}  // namespace plyframe::cli
