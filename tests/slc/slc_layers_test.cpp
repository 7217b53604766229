// The SLC layer walk: what each render worker is handed, skipping of existing
// images, truncated and malformed files, pause and kill from a host thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "render/worker_pool.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

using namespace std::chrono_literals;

// Runs whole SLC conversions on small files built in memory and checks what reaches the render
// workers, not painted pixels. Each test builds the bytes, points a CaptureSLC at them through
// Use, calls SliceRender and then compares the recorded drawers, the result status and the
// captured log. The log capture and the worker pool are shared beyond one test, so the log is
// cleared before each test and several tests check that the pool ends empty. Use must come before
// any test changes a setting, because it overwrites the file, output and frame fields.
class SlcLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Clear();
    std::filesystem::create_directory(dir_ / "frames");
  }
  // A converter over bytes at 1 mm per pixel in a 20 x 20 frame without
  // centring, so file (x, y) lands on pixel (x, 20 - y).
  void Use(CaptureSLC& slc, const std::string& bytes) {
    WriteFile(dir_ / "in.slc", bytes);
    slc.File = (dir_ / "in.slc").string();
    slc.OutputPath = (dir_ / "frames").string();
    // XYRes is in micrometres: 1000 makes one pixel a millimetre, so expected pixel positions can
    // be read straight from the file coordinates.
    slc.XYRes = 1000;
    slc.PWidth = 20;
    slc.PHeight = 20;
    slc.IgnoreMask = true;
  }
  // Has to give the same path the converter builds for layer n: tests compare it with the path
  // handed to the worker, and also plant files there to act as existing images.
  std::string Frame(int n) const { return (dir_ / "frames" / (std::to_string(n) + ".png")).string(); }
  TempDir dir_;
};

// Turns the points into pairs so that whole outlines compare with ==. The comparison is exact and
// includes order and starting vertex, so the tests use coordinates that floats hold without
// rounding.
std::vector<std::pair<float, float>> PointsOf(const Polygon& p) {
  std::vector<std::pair<float, float>> out;
  for (auto q : p.Points) out.emplace_back(q.X, q.Y);
  return out;
}

TEST_F(SlcLayersTest, OrientationDecidesSolidOrHoleAndYIsFlipped) {
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {{SquareCCW(0, 0, 10, 10)}, {SquareCW(2, 3, 6, 8)}});
  PutLayer(s, 0.2f, {{SquareCW(0, 0, 10, 10)}});
  PutLayer(s, 0.3f, {{{{1, 1}, {5, 1}, {9, 1}}}});  // zero area counts as solid
  PutEnd(s);
  CaptureSLC slc;
  Use(slc, s);
  slc.R = 200;
  slc.G = 100;
  slc.B = 50;
  EXPECT_TRUE(slc.SliceRender());
  EXPECT_EQ(slc.LayerCount, 3);
  // Workers may finish in any order. Layers() sorts by layer number, so layers[0] is layer 1.
  auto layers = slc.Layers();
  ASSERT_EQ(layers.size(), 3u);

  const LayerDrawer& d1 = layers[0].drawer;
  EXPECT_EQ(layers[0].number, 1);
  EXPECT_EQ(layers[0].file, Frame(1));
  EXPECT_EQ(d1.R, 200);
  EXPECT_EQ(d1.G, 100);
  EXPECT_EQ(d1.B, 50);
  EXPECT_EQ(d1.PxToML, 1.0f);
  ASSERT_EQ(d1.areas.Polygon.size(), 2u);
  const Polygon& outer = d1.areas.Polygon[0];
  EXPECT_TRUE(outer.Filled);
  EXPECT_EQ(outer.Area, 100);
  using P = std::vector<std::pair<float, float>>;
  EXPECT_EQ(PointsOf(outer), (P{{0, 20}, {10, 20}, {10, 10}, {0, 10}}));
  const Polygon& hole = d1.areas.Polygon[1];
  EXPECT_FALSE(hole.Filled);
  // The hole is 4 wide and 5 high, so its area is 20. It is stored as a positive number, and
  // Filled alone tells that it is taken away: 100 - 20 gives the solid total of 80 below.
  EXPECT_EQ(hole.Area, 20);
  EXPECT_EQ(PointsOf(hole), (P{{2, 17}, {2, 12}, {6, 12}, {6, 17}}));
  EXPECT_EQ(d1.TotalSolidArea, 80);

  // A clockwise outline with nothing around it is still a hole: the direction decides, not the
  // nesting.
  ASSERT_EQ(layers[1].drawer.areas.Polygon.size(), 1u);
  EXPECT_FALSE(layers[1].drawer.areas.Polygon[0].Filled);
  ASSERT_EQ(layers[2].drawer.areas.Polygon.size(), 1u);
  EXPECT_TRUE(layers[2].drawer.areas.Polygon[0].Filled);

  // The level is the float 0.1f, yet the log must show it in its short form, without digits such
  // as 0.100000001.
  EXPECT_EQ(LogCapture::Count("\"msg\":\"Extracting Layer 1 - Z Level 0.1 - Boundries 2\""), 1);
  EXPECT_EQ(LogCapture::Count("\"msg\":\"Extracting Layer 3 - Z Level 0.3 - Boundries 1\""), 1);
  EXPECT_EQ(LogCapture::Count("SLC Converted"), 1);
  EXPECT_FALSE(slc.running.load());
  EXPECT_EQ(slc.r, nullptr);
}

TEST_F(SlcLayersTest, PlacementCentresAndScalesByAntiAlias) {
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {{{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}}});  // (10, 0) twice
  PutEnd(s);
  struct Case {
    uint8_t autoCenter;
    float antiAlias;
    std::vector<std::pair<float, float>> points;
  };
  // The square is 10 x 10 in a 20 x 20 frame. Mode 1 centres it with a margin of 5, so file (0, 0)
  // lands on (5, 15). Anti-alias 2 doubles both frame and scale: y 0 becomes 40 and y 10 becomes
  // 20. Mode 2 puts the file's origin at the frame centre, so (0, 0) lands on (10, 10). Each case
  // expects four points from five, as the repeated vertex is dropped.
  for (const Case& c : {Case{1, 1, {{5, 15}, {15, 15}, {15, 5}, {5, 5}}},
                        Case{0, 2, {{0, 40}, {20, 40}, {20, 20}, {0, 20}}},
                        Case{2, 1, {{10, 10}, {20, 10}, {20, 0}, {10, 0}}}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.autoCenter) << " aa " << c.antiAlias);
    CaptureSLC slc;
    Use(slc, s);
    slc.AutoCenter = c.autoCenter;
    slc.AntiAlias = c.antiAlias;
    EXPECT_TRUE(slc.SliceRender());
    auto layers = slc.Layers();
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].drawer.areas.Polygon.size(), 1u);
    EXPECT_EQ(PointsOf(layers[0].drawer.areas.Polygon[0]), c.points);
    EXPECT_TRUE(layers[0].drawer.areas.Polygon[0].Filled);
  }
}

TEST_F(SlcLayersTest, EveryRecordIsALayerAndSameZStillTwoImages) {
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {});                                 // no boundaries: blank image
  // The four gap entries of the empty boundary must still be read past, or the square after it
  // would be decoded from the wrong bytes.
  PutLayer(s, 0.1f, {{{}, 4}, {SquareCCW(0, 0, 1, 1)}});  // no vertices: no area
  PutEnd(s);
  CaptureSLC slc;
  Use(slc, s);
  EXPECT_TRUE(slc.SliceRender());
  auto layers = slc.Layers();
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].drawer.areas.Polygon.size(), 0u);
  EXPECT_EQ(layers[1].drawer.areas.Polygon.size(), 1u);
  EXPECT_EQ(layers[1].file, Frame(2));
}

TEST_F(SlcLayersTest, ExistingNonEmptyImagesAreSkippedEmptyOnesRedrawn) {
  std::string s = SlcHeader();
  for (int i = 1; i <= 4; ++i) PutLayer(s, 0.1f * i, {{SquareCCW(0, 0, float(i), float(i))}});
  PutEnd(s);
  CaptureSLC slc;
  Use(slc, s);
  WriteFile(Frame(1), "");     // an empty image is drawn again
  WriteFile(Frame(2), "png");  // kept
  EXPECT_TRUE(slc.SliceRender());
  auto layers = slc.Layers();
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].number, 1);
  EXPECT_EQ(layers[1].number, 3);
  // Layer 2 is not drawn, but its record must still be consumed to reach layer 3. An area of 3 x 3
  // = 9 shows that the walk stayed in step; layer 2's square would give 4.
  EXPECT_EQ(layers[1].drawer.areas.Polygon[0].Area, 9);  // layer 3's own square
  EXPECT_EQ(layers[2].number, 4);
  EXPECT_EQ(ReadFile(Frame(2)), "png");
  EXPECT_EQ(LogCapture::Count("\"msg\":\"Exist Layer 2 Detected - Z Level 0.2 - Boundries 1\""), 1);
  EXPECT_EQ(LogCapture::Count("Extracting Layer 2"), 0);
  EXPECT_EQ(LogCapture::Count("Extracting Layer 1 "), 1);
}

TEST_F(SlcLayersTest, TooManyPointsStopsTheWalkAfterEarlierLayersAreDrawn) {
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {{SquareCCW(0, 0, 2, 2)}});
  PutF32(s, 0.2f);
  PutU32(s, 2);
  PutBoundary(s, {SquareCCW(0, 0, 2, 2)});
  // One vertex above the limit of 1000000. The boundary before it is sound, but layer 2 is
  // incomplete and must not be handed over, so only layer 1 is recorded.
  PutU32(s, 1000001);
  PutU32(s, 0);
  CaptureSLC slc;
  Use(slc, s);
  // Not a stop: the earlier layer is drawn and the conversion failed.
  EXPECT_TRUE(slc.SliceRender());
  EXPECT_EQ(slc.Result().Status, ConversionStatus::Failed);
  EXPECT_EQ(slc.Layers().size(), 1u);
  EXPECT_EQ(LogCapture::Count("\"msg\":\"SLC Layer has too many points, possible SLC format problem\""), 1);
  // The closing quote right after "points" keeps this from also counting the longer message above.
  EXPECT_EQ(LogCapture::Count("\"msg\":\"SLC Layer has too many points\""), 1);
  EXPECT_EQ(WorkerCount(), 0);
}

TEST_F(SlcLayersTest, TruncatedFileDrawsCompleteLayersAndReportsOnce) {
  // Same cut points as the extent pass, through the whole conversion.
  std::string whole = SlcHeader("-SLCVER 2.0", 2);
  std::vector<std::pair<size_t, size_t>> cuts = {{0, 0}, {whole.size() - 3, 0}, {whole.size(), 0}};
  PutLayer(whole, 0.1f, {{SquareCCW(0, 0, 10, 10)}, {SquareCW(2, 2, 4, 4)}});
  cuts.push_back({whole.size(), 1});
  // Cuts are measured from the string's end at this moment: two bytes further on lies inside the Z
  // value of layer 2, which is appended below.
  cuts.push_back({whole.size() + 2, 1});
  cuts.push_back({whole.size() + 8 + 16 + 20, 1});  // inside the first boundary's vertices
  cuts.push_back({whole.size() + 8 + 40 + 3, 1});   // inside the second boundary's header
  PutLayer(whole, 0.2f, {{SquareCCW(0, 0, 10, 10), 2}});
  cuts.push_back({whole.size() - 1, 1});  // inside the gaps
  cuts.push_back({whole.size(), 2});
  cuts.push_back({whole.size() + 7, 2});  // inside the terminator
  for (auto [at, complete] : cuts) {
    SCOPED_TRACE(testing::Message() << "cut at " << at);
    // Exactly one truncation record is expected per cut, so records of the previous cut must go.
    LogCapture::Clear();
    std::filesystem::remove_all(dir_ / "frames");
    std::filesystem::create_directory(dir_ / "frames");
    CaptureSLC slc;
    Use(slc, whole.substr(0, at));
    // Not a stop: a truncated file fails, or is refused with no complete layer.
    EXPECT_TRUE(slc.SliceRender());
    EXPECT_EQ(slc.Result().Status, complete ? ConversionStatus::Failed : ConversionStatus::Refused);
    EXPECT_EQ(slc.LayerCount, int32_t(complete));
    EXPECT_EQ(slc.Layers().size(), complete);
    // The extent pass already logs the truncation, so a count of one means the rest of the
    // conversion does not repeat it.
    EXPECT_EQ(LogCapture::Count("SLC file is truncated"), 1);
    EXPECT_EQ(WorkerCount(), 0);
    EXPECT_FALSE(slc.running.load());
  }
}

TEST_F(SlcLayersTest, UnopenableFileIsOneErrorAndRefused) {
  CaptureSLC slc;
  Use(slc, "");
  slc.File = (dir_ / "missing.slc").string();
  // A value set beforehand shows that a failed open leaves LayerCount untouched, rather than
  // resetting it to 0.
  slc.LayerCount = 3;
  EXPECT_TRUE(slc.SliceRender());
  EXPECT_EQ(slc.Result().Status, ConversionStatus::Refused);
  EXPECT_EQ(slc.LayerCount, 3);
  EXPECT_EQ(slc.Layers().size(), 0u);
  EXPECT_EQ(LogCapture::Count("\"msg\":\"SLC File Problem open "), 1);
  EXPECT_EQ(LogCapture::Count("Error"), 1);
  EXPECT_EQ(LogCapture::Count("SLC Converted"), 1);
  EXPECT_FALSE(slc.running.load());
}

TEST_F(SlcLayersTest, PipeIsRefusedAtOnceNotWaitedOn) {
  // Nobody writes into the FIFO: opening it for reading must not wait.
  CaptureSLC slc;
  Use(slc, "");
  const auto fifo = dir_ / "pipe.slc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  slc.File = fifo.string();
  EXPECT_TRUE(slc.SliceRender());
  EXPECT_EQ(slc.Layers().size(), 0u);
  EXPECT_EQ(LogCapture::Count("pipe.slc: is not a regular file"), 1);
  EXPECT_EQ(LogCapture::Count("Error"), 1);
}

std::string ManyLayers(int n) {
  std::string s = SlcHeader();
  for (int i = 1; i <= n; ++i) PutLayer(s, 0.05f * i, {{SquareCCW(0, 0, 5, 5)}});
  PutEnd(s);
  return s;
}

TEST_F(SlcLayersTest, PausedConversionHoldsTheFirstLayerUntilResume) {
  CaptureSLC slc;
  Use(slc, ManyLayers(5));
  // Pausing before the conversion starts leaves no race over how many layers get through first.
  slc.Pause();
  auto result = std::async(std::launch::async, [&] { return slc.SliceRender(); });
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(slc.running.load());
  EXPECT_EQ(slc.Layers().size(), 0u);
  EXPECT_EQ(LogCapture::Count("Extracting Layer 1 "), 1);  // read, then held
  EXPECT_EQ(LogCapture::Count("Extracting Layer 2 "), 0);
  slc.Resume();
  EXPECT_TRUE(result.get());
  EXPECT_EQ(slc.Layers().size(), 5u);
}

TEST_F(SlcLayersTest, KillOfAPausedConversionReleasesTheHeldLayerAndStops) {
  CaptureSLC slc;
  Use(slc, ManyLayers(5));
  slc.Pause();
  auto result = std::async(std::launch::async, [&] { return slc.SliceRender(); });
  std::this_thread::sleep_for(300ms);
  slc.Kill();  // returns once the conversion has ended, without a Resume
  EXPECT_FALSE(slc.running.load());
  // False is kept for a stopped conversion; failed and refused ones return true and tell their
  // outcome through Result().
  EXPECT_FALSE(result.get());
  EXPECT_EQ(slc.Layers().size(), 1u);  // the held layer goes to its worker
  EXPECT_EQ(LogCapture::Count("Extracting Layer 2 "), 0);
  EXPECT_EQ(WorkerCount(), 0);
  slc.Resume();

  // The record converts normally afterwards.
  std::filesystem::remove_all(dir_ / "frames");
  std::filesystem::create_directory(dir_ / "frames");
  CaptureSLC again;
  Use(again, ManyLayers(5));
  EXPECT_TRUE(again.SliceRender());
  EXPECT_EQ(again.Layers().size(), 5u);
}

}  // namespace
}  // namespace plyframe::test
