// A host drives real conversions from another thread with Pause, Resume,
// Kill and SetCores at seeded random moments.  After every run the converter
// is idle, no render worker is left, every image under a final name decodes
// completely and no temporary file remains.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "plyframe/plyframe.h"
#include "render/worker_pool.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Kind {
  const char* name;
  const char* example;
};

std::unique_ptr<Converter> Make(const Kind& k, const fs::path& out) {
  std::string file = (test::SourceDir() / "examples" / k.example).string();
  std::string ext = fs::path(file).extension().string();
  auto c = MakeConverter(ext);
  c->File = file;
  c->OutputPath = out.string();
  c->XYRes = 100;
  c->PWidth = 480;
  c->PHeight = 270;
  c->AutoCenter = 1;
  c->IgnoreMask = true;
  if (auto* stl = dynamic_cast<STL*>(c.get())) stl->Thickness = 50;
  return c;
}

void CheckOutput(const fs::path& out) {
  for (const auto& e : fs::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    ASSERT_EQ(name.find(".tmp"), std::string::npos) << "temporary file left: " << name;
    test::Image img;
    std::string err;
    ASSERT_TRUE(test::DecodePng(test::ReadFile(e.path()), &img, &err)) << name << ": " << err;
    EXPECT_EQ(img.width, 480u);
    EXPECT_EQ(img.height, 270u);
  }
}

TEST(HostControlTest, RandomPauseResumeKillAndCoresLeaveNothingBehind) {
  const Kind kinds[] = {{"STL", "part.stl"}, {"SLC", "square_hole.slc"}, {"SVG", "square_with_hole.svg"}};
  std::mt19937 rng(20261216);
  for (const auto& kind : kinds) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(kind.name) + " round " + std::to_string(round));
      test::TempDir tmp;
      fs::create_directory(tmp / "frames");
      auto conv = Make(kind, tmp / "frames");
      if (round % 3 == 1) conv->Pause();  // paused before it starts
      std::atomic<bool> returned{false};
      std::thread worker([&] {
        conv->SliceRender();
        returned = true;
      });
      // The host: a few random operations, then either Kill or Resume and wait.
      int ops = 2 + static_cast<int>(rng() % 5);
      for (int i = 0; i < ops; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 25));
        switch (rng() % 4) {
          case 0: conv->Pause(); break;
          case 1: conv->Resume(); break;
          case 2: conv->SetCores(static_cast<int32_t>(rng() % 4)); break;
          case 3: conv->Kill(); break;
        }
      }
      if (round % 2 == 0) {
        conv->Kill();  // also a Kill of a paused or finished conversion
      } else {
        conv->Resume();
      }
      worker.join();
      EXPECT_TRUE(returned.load());
      EXPECT_FALSE(conv->running.load());
      conv->Kill();  // idle: returns at once
      EXPECT_EQ(WorkerCount(), 0);
      CheckOutput(tmp / "frames");
    }
  }
}

}  // namespace
}  // namespace plyframe
