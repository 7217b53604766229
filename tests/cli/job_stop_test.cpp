#include "cli/job_stop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "plyframe/out_of_space.h"

namespace plyframe::cli {
namespace {

// A conversion that runs until it is killed.
struct UntilKilled : Converter {
  bool convert() override {
    while (!kill.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
  FinalRecord finalRecord() const override { return {"Test", 1, "Stopped"}; }
  void Info() override {}
};

template <class Cond>
void WaitFor(Cond cond) {
  while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(JobStopTest, SignalBeforeTheConversionStartsStillStopsIt) {
  JobStop stop;
  UntilKilled rec;
  stop.Attach(&rec);
  ::kill(::getpid(), SIGTERM);  // to the process: the watcher takes it
  WaitFor([&] { return stop.Requested(); });
  // Its start clears the stop request; the request is made again until the
  // converter is detached, so this returns.
  EXPECT_FALSE(rec.SliceRender());
  stop.Detach();
  EXPECT_EQ(stop.Signal(), SIGTERM);
}

TEST(JobStopTest, LackOfSpaceStopsTheConversionAndIsReportedOnce) {
  std::string file;
  int error = 0;
  {
    JobStop stop;
    UntilKilled rec;
    stop.Attach(&rec);
    std::thread conversion([&] { rec.SliceRender(); });
    WaitFor([&] { return rec.running.load(); });
    std::thread worker([] {
      EXPECT_TRUE(ReportOutOfSpace("frames/3.png", ENOSPC));
      EXPECT_TRUE(ReportOutOfSpace("frames/4.png", EDQUOT));
    });
    worker.join();
    conversion.join();
    stop.Detach();
    EXPECT_TRUE(stop.Requested());
    EXPECT_EQ(stop.Signal(), 0);
    ASSERT_TRUE(stop.OutOfSpace(&file, &error));
  }
  EXPECT_EQ(file, "frames/3.png");
  EXPECT_EQ(error, ENOSPC);
  // Without a job the renderer reports such failures itself.
  EXPECT_FALSE(ReportOutOfSpace("frames/5.png", ENOSPC));
}

}  // namespace
}  // namespace plyframe::cli
