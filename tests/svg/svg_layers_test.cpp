// The SVG layer walk: which polygons each layer hands over and how, skipping
// of existing images, broken and hostile documents, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render/worker_pool.h"
#include "svg/svg_fixture.h"

namespace plyframe::test {
namespace {

// A polygon as handed over: solid or hole and its pixel vertices.
struct Shape {
  bool filled;
  std::vector<std::pair<float, float>> pts;
  // Compares the vertices in order and the floats exactly, so a different starting vertex or
  // direction counts as a difference. The coordinates expected here are small whole numbers, which
  // a float holds exactly.
  bool operator==(const Shape&) const = default;
};
// Lets a failed comparison print readable shapes: A appears as "solid 0,0 1,0 1,1".
std::ostream& operator<<(std::ostream& os, const Shape& s) {
  os << (s.filled ? "solid" : "hole");
  for (auto [x, y] : s.pts) os << " " << x << "," << y;
  return os;
}
// Gives one inner list per layer handed over, and a blank layer keeps its place as an empty list.
// Layer numbers are not part of the result, so tests where layers may be skipped check those
// separately.
std::vector<std::vector<Shape>> Shapes(const CaptureSVG& svg) {
  std::vector<std::vector<Shape>> out;
  for (const auto& l : svg.layers) {
    std::vector<Shape> shapes;
    for (const auto& p : l.polys) {
      Shape s{p.Filled, {}};
      for (auto q : p.Points) s.pts.emplace_back(q.X, q.Y);
      shapes.push_back(std::move(s));
    }
    out.push_back(std::move(shapes));
  }
  return out;
}

// Each capital is what the lower-case polygon of the same letter must become at 1 mm per pixel. No
// two share a vertex, so a polygon in the wrong layer shows up in the comparison. C is a hole
// because its style is empty.
const Shape A{true, {{0, 0}, {1, 0}, {1, 1}}};
const Shape B{true, {{2, 2}, {3, 2}, {3, 3}}};
const Shape C{false, {{4, 4}, {5, 4}, {5, 5}}};
const Shape D{true, {{6, 6}, {7, 6}, {7, 7}}};
const std::string a = Poly("0,0 1,0 1,1"), b = Poly("2,2 3,2 3,3"), c = Poly("4,4 5,4 5,5", ""),
                  d = Poly("6,6 7,6 7,7");

class SvgLayersTest : public ::testing::Test {
 protected:
  // The memory log belongs to the whole process, so without this the exact record counts below
  // would include records of earlier tests.
  void SetUp() override { LogCapture::Clear(); }
  TempDir dir_;
};

TEST_F(SvgLayersTest, GroupsMakeLayersInDocumentOrder) {
  using L = std::vector<std::vector<Shape>>;
  // layerCount is the number of groups, nested ones included, and not the number of layers handed
  // over: a document without a group has 0 but still gives one layer.
  const struct {
    const char* name;
    std::string body;
    int32_t layerCount;
    L want;
  } cases[] = {
      {"three groups", "<g>" + a + "</g><g>" + b + c + "</g><g>" + d + "</g>", 3, {{A}, {B, C}, {D}}},
      {"polygons before the first group join layer 1", a + "<g>" + b + "</g><g>" + d + "</g>", 2,
       {{A, B}, {D}}},
      {"no group: one layer with everything", a + b + c, 0, {{A, B, C}}},
      {"empty document: one blank layer", "", 0, {{}}},
      {"an empty group gives a blank layer", "<g>" + a + "</g><g></g><g>" + d + "</g>", 3,
       {{A}, {}, {D}}},
      {"a nested group takes its parent's remaining polygons",
       "<g>" + a + "<g>" + b + "</g>" + c + "</g><g>" + d + "</g>", 3, {{A}, {B, C}, {D}}},
      {"polygons go by position, not by parent", "<g>" + a + "</g>" + b + "<g/>" + c, 2,
       {{A, B}, {C}}},
      {"polygons without a usable vertex are not closed",
       "<g>" + Poly("1 2 3 4") + "<polygon/>" + a + "</g>", 1, {{A}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // The cases can share one directory because the sink only records layers. No image is left in
    // frames that would make the next case skip a layer.
    CaptureSVG svg(dir_.path());
    svg.Write(SvgDoc(t.body));
    EXPECT_TRUE(svg.SliceRender());
    EXPECT_EQ(svg.LayerCount, t.layerCount);
    EXPECT_EQ(Shapes(svg), t.want);
    // Numbers start at 1 and follow the order of hand-over, and the image name uses the same
    // number.
    for (size_t i = 0; i < svg.layers.size(); ++i) {
      EXPECT_EQ(svg.layers[i].layer, int32_t(i + 1));
      EXPECT_EQ(svg.layers[i].file, svg.OutputPath + "/" + std::to_string(i + 1) + ".png");
    }
  }
}

TEST_F(SvgLayersTest, StyleDecidesSolidOrHoleWhateverTheOrientation) {
  CaptureSVG svg(dir_.path());
  const std::string cw = "0,0 0,9 9,9 9,0", ccw = "0,0 9,0 9,9 0,9";
  // Only the first two polygons are solid, one in each direction. "fill:white" without the space,
  // "fill: #fff" and a missing style all give holes.
  svg.Write(SvgDoc("<g>" + Poly(cw) + Poly(ccw) + Poly(cw, "fill:white") + Poly(ccw, "fill: #fff") +
                   "<polygon points='" + cw + "'/></g>"));
  ASSERT_TRUE(svg.SliceRender());
  ASSERT_EQ(svg.layers.size(), 1u);
  std::vector<bool> filled;
  for (const auto& p : svg.layers[0].polys) filled.push_back(p.Filled);
  EXPECT_EQ(filled, (std::vector<bool>{true, true, false, false, false}));
}

// Vertices are placed in pixels with Y down (no flip), at the converter's
// scale, offsets and supersampling; repeated vertices are stored once.
TEST_F(SvgLayersTest, PlacementScaleAndSupersampling) {
  // Only a vertex equal to the one just before it is dropped. The second 10,20 goes, while the
  // last one stays because 30,40 lies between, leaving three vertices.
  const std::string body = "<g>" + Poly("10,20 10,20 30,40 10,20") + "</g>";
  {
    CaptureSVG svg(dir_.path());
    svg.Write(SvgDoc(body));
    // At 0.1 mm per pixel, 10 mm becomes 100 pixels and 20 mm becomes 200.
    svg.XYRes = 100;  // 0.1 mm per pixel
    ASSERT_TRUE(svg.SliceRender());
    ASSERT_EQ(Shapes(svg), (std::vector<std::vector<Shape>>{
                               {{true, {{100, 200}, {300, 400}, {100, 200}}}}}));
  }
  {
    CaptureSVG svg(dir_.path());
    svg.Write(SvgDoc(body));
    // Two samples per pixel double each coordinate, so 10,20 becomes 20,40.
    svg.AntiAlias = 2;
    ASSERT_TRUE(svg.SliceRender());
    EXPECT_EQ(Shapes(svg), (std::vector<std::vector<Shape>>{{{true, {{20, 40}, {60, 80}, {20, 40}}}}}));
  }
  {
    // Centred in a 100 x 80 frame: the 20 x 20 extent lands on 40..60, 30..50.
    CaptureSVG svg(dir_.path());
    svg.Write(SvgDoc(body));
    svg.PHeight = 80;
    // The extent runs from 10,20 to 30,40. Its left edge moves to (100 - 20) / 2 = 40 and its top
    // edge to (80 - 20) / 2 = 30, so 10,20 lands on 40,30.
    svg.AutoCenter = 1;
    ASSERT_TRUE(svg.SliceRender());
    EXPECT_EQ(Shapes(svg), (std::vector<std::vector<Shape>>{{{true, {{40, 30}, {60, 50}, {40, 30}}}}}));
  }
}

TEST_F(SvgLayersTest, ADocumentThatBreaksOffDrawsOnlyTheLayersBeforeTheOneItBrokeIn) {
  using L = std::vector<std::vector<Shape>>;
  // Leaves the third group open, so the text a case appends decides where in layer 3 the document
  // ends.
  const std::string head = std::string(kSvgHead) + "<svg><g>" + a + "</g><g>" + b + "</g><g>" + d;
  const struct {
    const char* name;
    std::string doc;
    int32_t layerCount;
    L handed;
  } cases[] = {
      {"cut inside the last group's hole", head + "<polygon points='9,9 9", 3, {{A}, {B}}},
      {"cut after the last group's hole, before its end tag", head + c, 3, {{A}, {B}}},
      {"cut inside the first group", std::string(kSvgHead) + "<svg><g>" + a + "<poly", 1, {}},
      {"a mismatched tag in the second group", std::string(kSvgHead) + "<svg><g>" + a + "</g><g>" + b + "</svg>", 2,
       {{A}}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // SetUp runs once per test and not per case, so each case clears the log before counting its
    // errors.
    LogCapture::Clear();
    CaptureSVG svg(dir_.path());
    svg.Write(cs.doc);
    // A parse error does not make the result false. The group it happened in is still counted,
    // which is why three layers can be counted and only two handed over.
    EXPECT_TRUE(svg.SliceRender());
    EXPECT_EQ(svg.LayerCount, cs.layerCount);
    EXPECT_EQ(Shapes(svg), cs.handed);
    const auto errors = LogCapture::With("SVG Parse Error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\"level\":\"Error\""), std::string::npos) << errors[0];
    EXPECT_EQ(LogCapture::With("SVG Converted").size(), 1u);
  }
}

TEST_F(SvgLayersTest, HostileDocumentsAddNothingFromOutside) {
  CaptureSVG svg(dir_.path());
  // If the external entity were loaded, this square would join layer 1 and the comparison with A
  // alone would fail.
  WriteFile(dir_ / "secret.xml", "<g><polygon points='50,50 60,50 60,60' style='fill: white'/></g>");
  std::string laughs = "<!ENTITY l0 \"lollollollollollollollollollol\">";
  // Each level refers ten times to the one below, so l9 stands for 10^9 copies of l0 when fully
  // expanded.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  svg.Write("<!DOCTYPE svg [<!ENTITY ext SYSTEM \"secret.xml\">" + laughs + "]>\n<svg><g>" + a +
            "&ext;</g><g>" + b + "<text>&l9;</text>" + d + "</g></svg>");
  EXPECT_TRUE(svg.SliceRender());
  // The amplification breaks the document off in layer 2, which is not drawn.
  EXPECT_EQ(Shapes(svg), (std::vector<std::vector<Shape>>{{A}}));
  EXPECT_EQ(LogCapture::With("SVG Parse Error").size(), 1u);
}

TEST_F(SvgLayersTest, ExistingImagesAreReadPastEmptyOnesRedrawn) {
  CaptureSVG svg(dir_.path());
  svg.Write(SvgDoc("<g>" + a + "</g><g>" + b + "</g><g>" + c + "</g><g>" + d + "</g>"));
  // Written after the converter is constructed, because its constructor creates the frames
  // directory.
  WriteFile(dir_ / "frames" / "2.png", "kept");
  WriteFile(dir_ / "frames" / "3.png", "");
  ASSERT_TRUE(svg.SliceRender());
  ASSERT_EQ(svg.layers.size(), 3u);
  // Later layers keep their document numbers when one is skipped: the hand-over goes 1, 3, 4 and
  // is not renumbered.
  EXPECT_EQ(svg.layers[0].layer, 1);
  EXPECT_EQ(svg.layers[1].layer, 3);
  EXPECT_EQ(svg.layers[2].layer, 4);
  EXPECT_EQ(Shapes(svg), (std::vector<std::vector<Shape>>{{A}, {C}, {D}}));
  EXPECT_EQ(LogCapture::With("Exist Layer 2 Detected").size(), 1u);
  for (int n : {1, 3, 4}) EXPECT_EQ(LogCapture::With("Extracting Layer " + std::to_string(n)).size(), 1u);
}

TEST_F(SvgLayersTest, KillStopsBeforeTheNextHandOff) {
  CaptureSVG svg(dir_.path());
  std::string body;
  for (int i = 0; i < 50; ++i) body += "<g>" + a + "</g>";
  svg.Write(SvgDoc(body));
  svg.LayerSink = [&](LayerDrawer&&, int32_t layer, const std::string& file) {
    svg.layers.push_back(SeenLayer{layer, file, {}});
    // The flag goes up while layer 2 is being handed over, so that layer still counts and the
    // remaining 48 are never delivered.
    if (layer == 2) svg.kill.store(true);  // as Kill from a host thread would
  };
  // A stopped walk returns false, lowers both flags again and still logs its closing record.
  EXPECT_FALSE(svg.SliceRender());
  EXPECT_EQ(svg.layers.size(), 2u);
  EXPECT_FALSE(svg.running.load());
  EXPECT_FALSE(svg.kill.load());
  EXPECT_EQ(LogCapture::With("SVG Converted").size(), 1u);
}

// From a host thread: a conversion paused before it starts reads its first
// layer and holds it; Kill releases it without a Resume (the layer already
// read is handed over, nothing after it).  Resume lets it finish.
TEST_F(SvgLayersTest, PauseHoldsTheFirstLayerAndKillEndsIt) {
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "kill");
    LogCapture::Clear();
    CaptureSVG svg(dir_.path());
    svg.Write(SvgDoc("<g>" + a + "</g><g>" + b + "</g>"));
    svg.Pause();
    // Atomic because the sink counts during the walk in the other thread while this thread reads
    // the value.
    std::atomic<int> handed{0};
    svg.LayerSink = [&](LayerDrawer&&, int32_t, const std::string&) { ++handed; };
    // Starts as the opposite of the expected result, so the check fails unless SliceRender really
    // returned the right value. It is read only after join, so it needs no atomic.
    bool result = !resume;
    std::thread walker([&] { result = svg.SliceRender(); });
    while (LogCapture::With("Extracting Layer 1").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The log record shows that layer 1 has been read. The extra wait gives a walk that ignored
    // the pause time to hand it over, which the zero count would then expose.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(handed.load(), 0);
    if (resume) {
      svg.Resume();
    } else {
      svg.Kill();
      // Checked before join: once Kill returns, the conversion must already have stopped running.
      EXPECT_FALSE(svg.running.load());
    }
    walker.join();
    EXPECT_EQ(result, resume);
    // Resume delivers both layers. Kill delivers only the one that was already read and held.
    EXPECT_EQ(handed.load(), resume ? 2 : 1);
  }
}

TEST_F(SvgLayersTest, UnreadableFileGivesTwoErrorsAndNoLayer) {
  CaptureSVG svg(dir_.path());
  svg.File = (dir_ / "missing.svg").string();
  // An input that cannot be opened still returns true, so the failure shows only in the log. The
  // closing record is written as well, at Notice level.
  EXPECT_TRUE(svg.SliceRender());
  EXPECT_TRUE(svg.layers.empty());
  EXPECT_EQ(LogCapture::With("SVG Problem open").size(), 1u);
  EXPECT_EQ(LogCapture::With("SVG File Problem open").size(), 1u);
  const auto done = LogCapture::With("SVG Converted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find("\"level\":\"Notice\""), std::string::npos) << done[0];
}

// With the pool and the real renderer: existing non-empty images survive,
// empty ones are drawn again, and every image is complete on return.
TEST_F(SvgLayersTest, RendersThroughThePool) {
  // A plain SVG with no sink set, so the layers go to the real renderer and end up as files.
  SVG svg;
  WriteFile(dir_ / "in.svg", SvgDoc("<g>" + Poly("2,2 18,2 18,18 2,18") + "</g><g>" + b + "</g><g>" +
                                     Poly("2,2 18,2 18,18 2,18") + Poly("6,6 14,6 14,14 6,14", "") +
                                     "</g>"));
  std::filesystem::create_directory(dir_ / "frames");
  svg.File = (dir_ / "in.svg").string();
  svg.OutputPath = (dir_ / "frames").string();
  svg.XYRes = 1000;
  // The drawing spans 2 to 18, which leaves a margin of 2 on each side of a 20 pixel frame. The
  // pixels checked below are therefore the same with or without centring.
  svg.PWidth = 20;
  svg.PHeight = 20;
  svg.IgnoreMask = true;
  svg.SetCores(1);
  WriteFile(dir_ / "frames" / "2.png", "kept");
  WriteFile(dir_ / "frames" / "3.png", "");
  ASSERT_TRUE(svg.SliceRender());
  // No worker may remain once SliceRender returns; the images are read straight afterwards.
  EXPECT_EQ(WorkerCount(), 0);
  EXPECT_EQ(ReadFile(dir_ / "frames" / "2.png"), "kept");
  Image one, three;
  ASSERT_TRUE(DecodePng(ReadFile(dir_ / "frames" / "1.png"), &one));
  ASSERT_TRUE(DecodePng(ReadFile(dir_ / "frames" / "3.png"), &three));
  ASSERT_EQ(three.width, 20u);
  ASSERT_EQ(three.height, 20u);
  // The same pixel is white in layer 1 and black in layer 3, where the 6 to 14 hole covers it.
  // Pixel 4,10 lies between the square's edge and the hole, and 1,1 lies outside the square.
  EXPECT_EQ(one.at(10, 10, 0), 255);
  EXPECT_EQ(three.at(10, 10, 0), 0);  // the hole
  EXPECT_EQ(three.at(4, 10, 0), 255);
  EXPECT_EQ(three.at(1, 1, 0), 0);
  // A leftover temporary name would mean that an image was not finished.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "frames" / "1.png.tmp"));
}

}  // namespace
}  // namespace plyframe::test
