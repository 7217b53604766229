// What a host sees of a conversion besides the images: the progress
// callback, the result, and the C API's handling of misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plyframe/plyframe.h"
#include "plyframe/plyframe_c.h"
#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<Converter> MakeStl(const std::string& file, const fs::path& out) {
  auto c = MakeConverter(".stl");
  c->File = file;
  c->OutputPath = out.string();
  c->XYRes = 100;
  c->PWidth = 320;
  c->PHeight = 240;
  c->AutoCenter = 1;
  c->IgnoreMask = true;
  static_cast<STL*>(c.get())->Thickness = 50;
  return c;
}

std::string PartStl() { return (test::SourceDir() / "examples" / "part.stl").string(); }

// Error and Warning records the sink saw while installed.
struct LevelCounter {
  std::atomic<int> errors{0}, warnings{0};
  LevelCounter() {
    Log.SetSink([this](const LogRecord& r) {
      if (r.level == -2 && r.levelName == "Error") ++errors;
      if (r.level == -1 && r.levelName == "Warning") ++warnings;
    });
  }
  ~LevelCounter() { Log.SetSink(nullptr); }
};

TEST(EmbedTest, ProgressSeesEveryWrittenLayerOnce) {
  test::TempDir dir;
  auto c = MakeStl(PartStl(), dir.path());
  c->SetCores(3);
  std::mutex mu;  // only to read the vectors afterwards; calls are serialised
  std::vector<int32_t> layers, dones;
  int32_t count = -1;
  c->Progress = [&](int32_t layer, int32_t done, int32_t n) {
    std::lock_guard lk(mu);
    layers.push_back(layer);
    dones.push_back(done);
    count = n;
  };
  ASSERT_TRUE(c->SliceRender());
  const int32_t n = c->LayerCount;
  ASSERT_GT(n, 50);
  std::sort(layers.begin(), layers.end());
  std::vector<int32_t> expect(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) expect[size_t(i)] = i + 1;
  EXPECT_EQ(layers, expect);
  EXPECT_EQ(dones, expect);  // 1, 2, ... in call order
  EXPECT_EQ(count, n);

  ConversionResult r = c->Result();
  EXPECT_EQ(r.LayerCount, n);
  EXPECT_EQ(r.LayersWritten, n);
  EXPECT_EQ(r.LayersMissing, 0);
  EXPECT_FALSE(r.Killed);
  EXPECT_EQ(r.Clipped, 0);  // checked, and the part fits the frame
  EXPECT_GT(r.SolidArea, 0);
  EXPECT_DOUBLE_EQ(r.Volume, r.SolidArea * 0.05);

  // Again over the existing images: nothing written, nothing reported, nothing missing.
  layers.clear();
  ASSERT_TRUE(c->SliceRender());
  EXPECT_TRUE(layers.empty());
  r = c->Result();
  EXPECT_EQ(r.LayersWritten, 0);
  EXPECT_EQ(r.LayersMissing, 0);
  EXPECT_EQ(r.Warnings, n);  // the STL converter warns about every existing image
}

TEST(EmbedTest, ResultCountsMatchTheLogOnBadMeshes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool images;
    ConversionStatus status;
  };
  // An open box (no top, no bottom) cut through: every layer's loops are
  // faulty; a binary file shorter than its count is refused.
  std::vector<Tri> open = test::Box(0, 0, 0, 10, 10, 2);
  open.erase(std::remove_if(open.begin(), open.end(),
                            [](const Tri& t) { return t.v[0].z == t.v[1].z && t.v[1].z == t.v[2].z; }),
             open.end());
  open.pop_back();  // and one wall half open
  std::string truncated = test::BinaryStl(test::Box(0, 0, 0, 10, 10, 2));
  truncated.resize(truncated.size() - 30);
  const Case cases[] = {{"open", test::BinaryStl(open), true, ConversionStatus::Repaired},
                        {"truncated", truncated, false, ConversionStatus::Refused}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    test::WriteFile(dir / "m.stl", k.bytes);
    fs::create_directory(dir / "out");
    auto c = MakeStl((dir / "m.stl").string(), dir / "out");
    LevelCounter seen;
    c->SliceRender();
    const ConversionResult r = c->Result();
    EXPECT_GT(seen.errors.load(), 0);
    // Repairs of broken contours are Error records apart from the errors.
    EXPECT_EQ(r.Errors + r.Repairs, seen.errors.load());
    EXPECT_EQ(r.Warnings, seen.warnings.load());
    EXPECT_EQ(r.Status, k.status);
    EXPECT_FALSE(r.Killed);
    EXPECT_EQ(r.LayersWritten > 0, k.images);
    if (k.images) {
      EXPECT_EQ(r.Errors, 0);
      EXPECT_EQ(r.LayersWritten + r.LayersMissing, r.LayerCount);
    } else {
      EXPECT_EQ(r.LayersMissing, 0) << "a refused input has no layers to miss";
    }
  }
}

TEST(EmbedTest, ResultOfAKilledConversion) {
  test::TempDir dir;
  auto c = MakeStl(PartStl(), dir.path());
  c->SetCores(1);
  std::atomic<bool> held{false};
  c->Progress = [&](int32_t, int32_t done, int32_t) {
    if (done == 3) {
      c->Pause();
      held = true;
    }
  };
  LevelCounter seen;
  std::thread host([&] {
    while (!held) std::this_thread::sleep_for(1ms);
    c->Kill();
  });
  const bool ok = c->SliceRender();
  host.join();
  c->Resume();
  EXPECT_FALSE(ok);
  const ConversionResult r = c->Result();
  EXPECT_TRUE(r.Killed);
  EXPECT_GE(r.LayersWritten, 3);
  EXPECT_LT(r.LayersWritten, r.LayerCount);
  EXPECT_EQ(r.LayersWritten + r.LayersMissing, r.LayerCount);
  EXPECT_EQ(r.Errors, seen.errors.load());
  EXPECT_EQ(r.Warnings, seen.warnings.load());
}

TEST(EmbedTest, CApiRunsTwiceAndWritesThePreview) {
  plyframe_result res;
  plyframe_converter* c = nullptr;
  test::TempDir dir;
  ASSERT_EQ(plyframe_create(PartStl().c_str(), &c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_output_dir(c, dir.path().c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_frame(c, 320, 240), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_ignore_mask(c, 1), PLYFRAME_OK);

  // Run twice in a row: both complete, the second keeps the first's images.
  // The preview of a frame smaller than its longest side is drawn 1:1.
  const std::string preview = (dir / "preview.png").string();
  EXPECT_EQ(plyframe_set_preview(c, preview.c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_run(c), PLYFRAME_OK);
  test::Image img;
  ASSERT_TRUE(test::DecodePng(test::ReadFile(preview), &img));
  EXPECT_EQ(img.width, 320u);
  EXPECT_EQ(img.height, 240u + 38u);  // the frame and the caption below it
  ASSERT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.killed, 0);
  EXPECT_EQ(res.layers_missing, 0);
  EXPECT_EQ(res.layer_count, 50);
  EXPECT_EQ(plyframe_run(c), PLYFRAME_OK);
  ASSERT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.layers_written, 0);
  EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
}

}  // namespace
}  // namespace plyframe
