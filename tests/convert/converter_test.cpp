/*
 * Drives Converter's run control with a layer walk that only sleeps and counts, so a test can see
 * how far a conversion got when it was killed, held or released. Tests that interrupt a run start
 * SliceRender on a second thread, watch the atomic counter and call Kill, Pause or Resume from
 * their own. That thread must be joined before the converter it captures by reference goes out of
 * scope.
 */
#include "plyframe/converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "plyframe/log.h"

namespace plyframe {
namespace {

using namespace std::chrono_literals;

// A converter whose layer walk only counts layers, with the control points of
// a real one: pauseEnforce before every layer, kill checked between layers.
class FakeConverter : public Converter {
 public:
  std::atomic<int> layersDone{0};
  std::string module = "Fake";
  int layers = 50;
  std::chrono::milliseconds perLayer{5};

  bool convert() override {
    for (int i = 0; i < layers; ++i) {
      // A kill that arrives while pauseEnforce holds the loop is seen on the next pass, so one
      // more layer may be counted after the release.
      if (kill.load()) return false;
      pauseEnforce();
      std::this_thread::sleep_for(perLayer);
      ++layersDone;
    }
    return true;
  }
  FinalRecord finalRecord() const override { return {module.c_str(), 1, "Fake Converted"}; }
  void Info() override {}
  int32_t Cores() { return resolveCores(); }
};

// A set kill flag makes convert return false before its first layer, so the second half passes
// only if SliceRender clears what an idle Kill left behind.
TEST(ConverterTest, KillWhileIdleReturnsAtOnceAndTheNextRunConverts) {
  FakeConverter c;
  c.layers = 3;
  auto t0 = std::chrono::steady_clock::now();
  c.Kill();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_TRUE(c.kill.load());
  EXPECT_TRUE(c.SliceRender());
  EXPECT_EQ(c.layersDone.load(), 3);
  EXPECT_FALSE(c.running.load());
  EXPECT_FALSE(c.kill.load());
}

TEST(ConverterTest, KillDuringConversionReturnsAfterDone) {
  FakeConverter c;
  c.layers = 1000;
  // A name no other test here uses, so the record found in the shared Log must come from this run.
  c.module = "FakeKillDuringConversion";
  std::atomic<bool> result{true};
  std::thread t([&] { result = c.SliceRender(); });
  while (c.layersDone.load() < 2) std::this_thread::sleep_for(1ms);
  c.Kill();
  // done has run, final record included, when Kill returns.
  EXPECT_NE(Log.Display().find("FakeKillDuringConversion"), std::string::npos);
  EXPECT_FALSE(c.running.load());
  t.join();
  EXPECT_FALSE(result.load());
  EXPECT_LT(c.layersDone.load(), 1000);
}

TEST(ConverterTest, PauseHoldsBetweenLayersAndKillReleasesAPausedConversion) {
  FakeConverter c;
  c.layers = 1000;
  c.Pause();  // paused while idle: the first layer is held
  std::thread t([&] { c.SliceRender(); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.layersDone.load(), 0);
  EXPECT_TRUE(c.running.load());
  c.Resume();
  while (c.layersDone.load() < 2) std::this_thread::sleep_for(1ms);
  c.Pause();
  std::this_thread::sleep_for(50ms);
  int held = c.layersDone.load();
  std::this_thread::sleep_for(300ms);
  // A layer already past pauseEnforce when Pause was called may still finish.
  EXPECT_LE(c.layersDone.load(), held + 1);
  auto t0 = std::chrono::steady_clock::now();
  c.Kill();  // no Resume needed
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  t.join();
  EXPECT_FALSE(c.running.load());
  EXPECT_EQ(c.pause.load(), 1);  // done leaves pause alone
}

TEST(ConverterTest, CoresZeroBecomesProcessorsMinusTwoAtLeastOne) {
  FakeConverter c;
  // 8 processors give 6; 1, 2 or an unknown count, reported as 0, give 1.
  int expected = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 2);
  EXPECT_EQ(c.Cores(), expected);
  EXPECT_EQ(c.cores.load(), expected);
  c.SetCores(-3);
  EXPECT_EQ(c.Cores(), -3);
  EXPECT_EQ(c.FilePath(), "");
  c.File = "a.stl";
  EXPECT_EQ(c.FilePath(), "a.stl");
}

}  // namespace
}  // namespace plyframe
