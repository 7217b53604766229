// How a C host learns how a run ended: a run that fails inside returns only
// once every render it started has finished, and a damaged input is a
// failure or a refusal, never a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "plyframe/plyframe_c.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

// Fault injection: the next allocation on a thread that armed it fails.  The
// whole family of plain new and delete is replaced, so that every block is
// taken from and given back to malloc alike.
namespace {
thread_local bool failNextAllocation = false;
void* Allocate(std::size_t n) {
  if (failNextAllocation) {
    failNextAllocation = false;
    return nullptr;
  }
  return std::malloc(n ? n : 1);
}
}  // namespace
void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace plyframe::test {
namespace {

using namespace std::chrono_literals;

// count layers, each a 10 mm square, then the terminator; cut bytes off the end.
std::string SquaresSlc(int count, size_t cut = 0) {
  std::string s = SlcHeader();
  for (int i = 1; i <= count; ++i) PutLayer(s, 0.1f * float(i), {{SquareCCW(0, 0, 10, 10)}});
  PutEnd(s);
  return s.substr(0, s.size() - cut);
}

plyframe_converter* Create(const TempDir& dir, const std::string& slc) {
  WriteFile(dir / "in.slc", slc);
  std::filesystem::create_directory(dir / "frames");
  plyframe_converter* c = nullptr;
  EXPECT_EQ(plyframe_create((dir / "in.slc").c_str(), &c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_output_dir(c, (dir / "frames").c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_frame(c, 200, 150), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_ignore_mask(c, 1), PLYFRAME_OK);
  return c;
}

// The run's own thread and what its render workers are doing.
struct Watch {
  std::thread::id runThread;
  std::atomic<int> inProgress{0};
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false};
};
Watch* watch = nullptr;

// Layer 1's progress (on a render worker) holds until the run's own thread has
// failed, then takes a while longer: the run must wait for it.
void SlowProgress(void*, int32_t layer, int32_t, int32_t) {
  ++watch->inProgress;
  if (layer == 1)
    while (!watch->armed.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  ++watch->calls;
  --watch->inProgress;
}

// While a render is in progress, the run's own thread fails its next allocation.
void ArmOnTheRunThread(void*, const plyframe_log_record* r) {
  if (watch->armed.load() || std::this_thread::get_id() != watch->runThread) return;
  if (std::string(r->message).rfind("Extracting Layer", 0) == 0 && watch->inProgress.load() > 0) {
    failNextAllocation = true;
    watch->armed = true;
  }
}

TEST(CApiOutcome, RunThatThrowsReturnsOnlyAfterEveryRenderEnded) {
  TempDir dir;
  plyframe_converter* c = Create(dir, SquaresSlc(40));
  Watch w;
  watch = &w;
  ASSERT_EQ(plyframe_set_cores(c, 2), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_progress(c, SlowProgress, nullptr), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_log_callback(ArmOnTheRunThread, nullptr), PLYFRAME_OK);
  plyframe_status s = PLYFRAME_OK;
  std::thread run([&] {
    w.runThread = std::this_thread::get_id();
    s = plyframe_run(c);
    // Nothing of the run is still going on when it returns.
    EXPECT_EQ(w.inProgress.load(), 0);
  });
  run.join();
  plyframe_set_log_callback(nullptr, nullptr);
  EXPECT_TRUE(w.armed.load());
  EXPECT_EQ(s, PLYFRAME_E_FAILED) << plyframe_strerror(s);
  const int calls = w.calls.load();
  EXPECT_GE(calls, 1);
  plyframe_result r;
  ASSERT_EQ(plyframe_get_result(c, &r), PLYFRAME_OK);
  EXPECT_EQ(r.killed, 0);
  EXPECT_GE(r.errors, 1);
  EXPECT_EQ(r.layers_written, calls);
  EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
  // And nothing happens after.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(w.calls.load(), calls);
  watch = nullptr;
}

TEST(CApiOutcome, DamagedInputIsAFailureOrARefusalNeverAStop) {
  struct Case {
    const char* name;
    std::string slc;
    plyframe_status want;
    int32_t written;
  } cases[] = {
      {"whole", SquaresSlc(3), PLYFRAME_OK, 3},
      {"truncated in the terminator", SquaresSlc(3, 2), PLYFRAME_E_FAILED, 3},
      {"truncated in layer 3", SquaresSlc(3, 12), PLYFRAME_E_FAILED, 2},
      {"truncated before any layer", SquaresSlc(1, 30), PLYFRAME_E_REFUSED, 0},
      {"not an SLC file", "hello", PLYFRAME_E_REFUSED, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    plyframe_converter* c = Create(dir, k.slc);
    EXPECT_EQ(plyframe_run(c), k.want);
    plyframe_result r;
    ASSERT_EQ(plyframe_get_result(c, &r), PLYFRAME_OK);
    EXPECT_EQ(r.layers_written, k.written);
    EXPECT_EQ(r.killed, 0);
    EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
  }
}

}  // namespace
}  // namespace plyframe::test
