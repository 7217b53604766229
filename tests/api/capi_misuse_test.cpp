// The C API under misuse: null handles, calls made twice or in the wrong
// state, values out of range, control calls from inside the callbacks, two
// converters at once, packing that must not replace a good archive.  Every
// test runs under a watchdog that aborts the process on a deadlock (a hang
// guard, not a timing assertion).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plyframe/plyframe_c.h"
#include "render/worker_pool.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Aborts the process when the test has not ended within its limit.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lk(mu_);
          if (!cv_.wait_for(lk, limit, [&] { return done_; })) {
            std::fprintf(stderr, "watchdog: the test did not end within %llds (deadlock?)\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};
constexpr auto kLimit = std::chrono::seconds(240);

// count layers, each a 10 mm square.
std::string SquaresSlc(int count) {
  std::string s = SlcHeader();
  for (int i = 1; i <= count; ++i) PutLayer(s, 0.1f * float(i), {{SquareCCW(0, 0, 10, 10)}});
  PutEnd(s);
  return s;
}

// A converter of in.slc (count layers) into its own folder "name" of dir.
plyframe_converter* Create(const TempDir& dir, const std::string& name, int count = 40) {
  const fs::path in = dir / (name + ".slc");
  WriteFile(in, SquaresSlc(count));
  fs::create_directory(dir / name);
  plyframe_converter* c = nullptr;
  EXPECT_EQ(plyframe_create(in.c_str(), &c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_output_dir(c, (dir / name).c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_frame(c, 200, 150), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_ignore_mask(c, 1), PLYFRAME_OK);
  return c;
}

// The walls of a 10 x 10 x 4 mm box, no top, no bottom, one wall half open:
// every layer's loops are repaired (Error records on the render workers).
std::string OpenBoxStl() {
  using P = std::array<float, 3>;
  const P a{0, 0, 0}, b{10, 0, 0}, c{10, 10, 0}, d{0, 10, 0};
  auto up = [](P p) { return P{p[0], p[1], 4}; };
  std::vector<std::array<P, 3>> tris;
  for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, d}, std::pair{d, a}}) {
    tris.push_back({p, q, up(q)});
    tris.push_back({p, up(q), up(p)});
  }
  tris.pop_back();
  std::string s = "solid open\n";
  for (const auto& t : tris) {
    s += "facet normal 0 0 0\nouter loop\n";
    for (const P& v : t)
      s += "vertex " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    s += "endloop\nendfacet\n";
  }
  return s + "endsolid open\n";
}

// Waits (under the watchdog) until done() holds.
void Until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

TEST(CApiMisuse, NullHandlesAndPointers) {
  Watchdog dog(kLimit);
  plyframe_result res;
  int32_t layers = 0;
  plyframe_converter* c = reinterpret_cast<plyframe_converter*>(1);
  struct Case {
    const char* call;
    std::function<plyframe_status()> f;
    plyframe_status want;
  } cases[] = {
      {"create(NULL file)", [&] { return plyframe_create(nullptr, &c); }, PLYFRAME_E_ARGUMENT},
      {"create(NULL out)", [] { return plyframe_create("m.stl", nullptr); }, PLYFRAME_E_ARGUMENT},
      {"create(.ply)", [&] { return plyframe_create("m.ply", &c); }, PLYFRAME_E_EXTENSION},
      {"destroy(NULL)", [] { return plyframe_destroy(nullptr); }, PLYFRAME_OK},
      {"run", [] { return plyframe_run(nullptr); }, PLYFRAME_E_ARGUMENT},
      {"info", [&] { return plyframe_info(nullptr, &layers); }, PLYFRAME_E_ARGUMENT},
      {"pause", [] { return plyframe_pause(nullptr); }, PLYFRAME_E_ARGUMENT},
      {"resume", [] { return plyframe_resume(nullptr); }, PLYFRAME_E_ARGUMENT},
      {"kill", [] { return plyframe_kill(nullptr); }, PLYFRAME_E_ARGUMENT},
      {"set_cores", [] { return plyframe_set_cores(nullptr, 2); }, PLYFRAME_E_ARGUMENT},
      {"set_resolution", [] { return plyframe_set_resolution(nullptr, 50); }, PLYFRAME_E_ARGUMENT},
      {"set_frame out of range", [] { return plyframe_set_frame(nullptr, 0, 0); }, PLYFRAME_E_ARGUMENT},
      {"set_preview", [] { return plyframe_set_preview(nullptr, "p.png"); }, PLYFRAME_E_ARGUMENT},
      {"set_progress_v2", [] { return plyframe_set_progress_v2(nullptr, nullptr, nullptr); }, PLYFRAME_E_ARGUMENT},
      {"get_result", [&] { return plyframe_get_result(nullptr, &res); }, PLYFRAME_E_ARGUMENT},
      {"pack(NULL dir)", [] { return plyframe_pack(nullptr, "a.zip", -1, nullptr, 0); }, PLYFRAME_E_ARGUMENT},
      {"pack(NULL archive)", [] { return plyframe_pack(".", nullptr, -1, nullptr, 0); }, PLYFRAME_E_ARGUMENT},
  };
  for (const Case& k : cases) EXPECT_EQ(k.f(), k.want) << k.call;
  EXPECT_EQ(c, nullptr);  // a failed create leaves no handle
  EXPECT_STREQ(plyframe_errmsg(nullptr), "");
  for (int s = -11; s <= 1; ++s) {
    const std::string text = plyframe_strerror(static_cast<plyframe_status>(s));
    EXPECT_NE(text, "unknown status") << s;
  }

  TempDir dir;
  c = Create(dir, "a", 3);
  EXPECT_EQ(plyframe_info(c, nullptr), PLYFRAME_E_ARGUMENT);
  EXPECT_EQ(plyframe_get_result(c, nullptr), PLYFRAME_E_ARGUMENT);
  EXPECT_EQ(plyframe_set_output_dir(c, nullptr), PLYFRAME_E_ARGUMENT);
  EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
}

TEST(CApiMisuse, SettersRefuseValuesOutOfRangeAndChangeNothing) {
  Watchdog dog(kLimit);
  TempDir dir;
  plyframe_converter* c = Create(dir, "a", 2);
  struct Case {
    const char* call;
    std::function<plyframe_status()> f;
    plyframe_status want;
  } cases[] = {
      {"frame 0 x 0", [&] { return plyframe_set_frame(c, 0, 0); }, PLYFRAME_E_RANGE},
      {"frame -1 x 5", [&] { return plyframe_set_frame(c, -1, 5); }, PLYFRAME_E_RANGE},
      {"frame wider than the side limit", [&] { return plyframe_set_frame(c, (1 << 20) + 1, 1); }, PLYFRAME_E_RANGE},
      {"frame beyond the pixel limit", [&] { return plyframe_set_frame(c, 1 << 20, 1 << 20); }, PLYFRAME_E_RANGE},
      {"resolution -1", [&] { return plyframe_set_resolution(c, -1); }, PLYFRAME_E_RANGE},
      {"resolution 0", [&] { return plyframe_set_resolution(c, 0); }, PLYFRAME_E_RANGE},
      {"resolution NaN", [&] { return plyframe_set_resolution(c, NAN); }, PLYFRAME_E_RANGE},
      {"resolution inf", [&] { return plyframe_set_resolution(c, INFINITY); }, PLYFRAME_E_RANGE},
      {"cores -1", [&] { return plyframe_set_cores(c, -1); }, PLYFRAME_E_RANGE},
      {"cores 5000", [&] { return plyframe_set_cores(c, 5000); }, PLYFRAME_E_RANGE},
      {"dimming 3", [&] { return plyframe_set_dimming(c, 3); }, PLYFRAME_E_RANGE},
      {"dimming -1", [&] { return plyframe_set_dimming(c, -1); }, PLYFRAME_E_RANGE},
      {"amount 101", [&] { return plyframe_set_dim_amount(c, 101); }, PLYFRAME_E_RANGE},
      {"amount NaN", [&] { return plyframe_set_dim_amount(c, NAN); }, PLYFRAME_E_RANGE},
      {"wall -1", [&] { return plyframe_set_dim_wall(c, -1); }, PLYFRAME_E_RANGE},
      {"dim skip -1", [&] { return plyframe_set_dim_skip(c, -1); }, PLYFRAME_E_RANGE},
      {"thickness 0", [&] { return plyframe_set_thickness(c, 0); }, PLYFRAME_E_RANGE},
      {"thickness NaN", [&] { return plyframe_set_thickness(c, NAN); }, PLYFRAME_E_RANGE},
      {"pixel height -1", [&] { return plyframe_set_pixel_height(c, -1); }, PLYFRAME_E_RANGE},
      {"offset inf", [&] { return plyframe_set_offset(c, INFINITY, 0); }, PLYFRAME_E_RANGE},
      {"offset y NaN", [&] { return plyframe_set_offset(c, 0, NAN); }, PLYFRAME_E_RANGE},
      {"rotate 45", [&] { return plyframe_set_rotate(c, 45); }, PLYFRAME_E_RANGE},
      // The ends of each range are accepted.
      {"frame 1 x 1", [&] { return plyframe_set_frame(c, 1, 1); }, PLYFRAME_OK},
      {"resolution 1e6", [&] { return plyframe_set_resolution(c, 1e6); }, PLYFRAME_OK},
      {"cores 0", [&] { return plyframe_set_cores(c, 0); }, PLYFRAME_OK},
      {"dimming 2", [&] { return plyframe_set_dimming(c, 2); }, PLYFRAME_OK},
      {"amount 100", [&] { return plyframe_set_dim_amount(c, 100); }, PLYFRAME_OK},
      {"thickness 1000", [&] { return plyframe_set_thickness(c, 1000); }, PLYFRAME_OK},
      {"pixel height 0", [&] { return plyframe_set_pixel_height(c, 0); }, PLYFRAME_OK},
      {"rotate 270", [&] { return plyframe_set_rotate(c, 270); }, PLYFRAME_OK},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.f(), k.want) << k.call;
    // errmsg names the refused option, and is empty after a success.
    const std::string msg = plyframe_errmsg(c);
    EXPECT_EQ(msg.empty(), k.want == PLYFRAME_OK) << k.call << ": " << msg;
  }
  // The frame and resolution of the last accepted values are used: refused
  // values changed nothing.
  ASSERT_EQ(plyframe_set_frame(c, 64, 48), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_resolution(c, 500), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_rotate(c, 0), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_dimming(c, 0), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_frame(c, 0, 0), PLYFRAME_E_RANGE);
  EXPECT_EQ(plyframe_set_resolution(c, -1), PLYFRAME_E_RANGE);
  EXPECT_EQ(plyframe_run(c), PLYFRAME_OK) << plyframe_errmsg(c);
  Image img;
  ASSERT_TRUE(DecodePng(ReadFile(dir / "a" / "1.png"), &img));
  EXPECT_EQ(img.width, 64u);
  EXPECT_EQ(img.height, 48u);
  EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
}

TEST(CApiMisuse, WrongStateTwiceAndRefusedRuns) {
  Watchdog dog(kLimit);
  TempDir dir;
  plyframe_converter* c = Create(dir, "a", 20);
  plyframe_result res;
  int32_t layers = 0;

  // Idle: kill has nothing to stop (twice), pause and resume twice are fine.
  EXPECT_EQ(plyframe_kill(c), PLYFRAME_E_IDLE);
  EXPECT_EQ(plyframe_kill(c), PLYFRAME_E_IDLE);
  EXPECT_EQ(plyframe_resume(c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.layers_written, 0);

  // Held before its first layer, a run makes everything but the control calls busy.
  EXPECT_EQ(plyframe_pause(c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_pause(c), PLYFRAME_OK);
  std::atomic<int> first{99};
  std::thread runner([&] { first = plyframe_run(c); });
  Until([&] { return plyframe_get_result(c, &res) == PLYFRAME_E_BUSY; });
  struct Case {
    const char* call;
    std::function<plyframe_status()> f;
    plyframe_status want;
  } busy[] = {
      {"run", [&] { return plyframe_run(c); }, PLYFRAME_E_BUSY},
      {"info", [&] { return plyframe_info(c, &layers); }, PLYFRAME_E_BUSY},
      {"set_thickness", [&] { return plyframe_set_thickness(c, 0.2); }, PLYFRAME_E_BUSY},
      {"set_output_dir", [&] { return plyframe_set_output_dir(c, "x"); }, PLYFRAME_E_BUSY},
      {"get_result", [&] { return plyframe_get_result(c, &res); }, PLYFRAME_E_BUSY},
      {"destroy", [&] { return plyframe_destroy(c); }, PLYFRAME_E_BUSY},
      {"set_cores", [&] { return plyframe_set_cores(c, 2); }, PLYFRAME_OK},
      {"pause", [&] { return plyframe_pause(c); }, PLYFRAME_OK},
      {"kill", [&] { return plyframe_kill(c); }, PLYFRAME_OK},
  };
  for (const Case& k : busy) EXPECT_EQ(k.f(), k.want) << k.call;
  // A second kill finds the run still stopping or already ended.
  const plyframe_status again = plyframe_kill(c);
  EXPECT_TRUE(again == PLYFRAME_OK || again == PLYFRAME_E_IDLE) << again;
  EXPECT_STREQ(plyframe_errmsg(c), "");
  runner.join();  // the kill stopped the paused run without a resume
  EXPECT_EQ(first.load(), PLYFRAME_STOPPED);
  ASSERT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.killed, 1);
  EXPECT_LE(res.layers_written, 1);  // the held layer is released, the walk stops
  const int32_t before = res.layers_written;

  // Resumed, the next run converts everything: the kills were for the run
  // that ended.
  EXPECT_EQ(plyframe_resume(c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_run(c), PLYFRAME_OK);
  ASSERT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.layers_written, 20 - before);
  // Twice: existing images are kept.
  EXPECT_EQ(plyframe_run(c), PLYFRAME_OK);
  ASSERT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.layers_written, 0);
  EXPECT_EQ(res.layers_missing, 0);

  // Output refused: checked before the input is read.
  EXPECT_EQ(plyframe_set_output_dir(c, (dir / "no-such-folder").c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_run(c), PLYFRAME_E_OUTPUT);
  EXPECT_NE(std::string(plyframe_errmsg(c)).find("no-such-folder"), std::string::npos) << plyframe_errmsg(c);
  ASSERT_EQ(plyframe_get_result(c, &res), PLYFRAME_OK);
  EXPECT_EQ(res.errors, 1);
  EXPECT_EQ(res.layers_written, 0);
  WriteFile(dir / "a-file", "x");
  EXPECT_EQ(plyframe_set_output_dir(c, (dir / "a-file").c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_run(c), PLYFRAME_E_OUTPUT);
  EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);

  // Input refused: a missing model, a folder, a binary STL cut short.
  fs::create_directory(dir / "b");
  fs::create_directory(dir / "folder.stl");
  std::string cut(80, 'x');
  cut += std::string("\xe8\x03\0\0", 4);  // 1000 triangles, none there
  WriteFile(dir / "cut.stl", cut);
  for (const char* name : {"missing.slc", "folder.stl", "cut.stl"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(plyframe_create((dir / name).c_str(), &c), PLYFRAME_OK);
    ASSERT_EQ(plyframe_set_output_dir(c, (dir / "b").c_str()), PLYFRAME_OK);
    const plyframe_status s = plyframe_run(c);
    EXPECT_TRUE(s == PLYFRAME_E_REFUSED || s == PLYFRAME_E_FAILED) << plyframe_strerror(s);
    EXPECT_STRNE(plyframe_errmsg(c), "");
    EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
  }
}

// Control calls from inside the callbacks return at once; a run paused from
// its progress callback starts no further layer.
struct CallbackCase {
  const char* name;
  // Called on every progress report and every log record of the run.
  std::function<void(plyframe_converter*, int32_t done)> onProgress;
  std::function<void(plyframe_converter*, const plyframe_log_record*)> onLog;
  plyframe_status want;
};
CallbackCase* active = nullptr;

void ProgressV2(void*, plyframe_converter* c, int32_t, int32_t done, int32_t) {
  if (active && active->onProgress) active->onProgress(c, done);
}
void OnLog(void*, const plyframe_log_record* r) {
  if (active && active->onLog && r->converter) active->onLog(r->converter, r);
}

TEST(CApiMisuse, KillPauseAndResumeFromInsideTheCallbacks) {
  Watchdog dog(kLimit);
  auto starts = [](const plyframe_log_record* r, const char* text) {
    return std::string(r->message).rfind(text, 0) == 0;
  };
  std::vector<CallbackCase> cases = {
      {"kill from progress", [](plyframe_converter* c, int32_t done) {
         if (done == 3) { EXPECT_EQ(plyframe_kill(c), PLYFRAME_OK); }
       }, nullptr, PLYFRAME_STOPPED},
      {"kill from the log on the run's thread", nullptr, [&](plyframe_converter* c, const plyframe_log_record* r) {
         if (starts(r, "Extracting Layer 5 ")) { EXPECT_EQ(plyframe_kill(c), PLYFRAME_OK); }
       }, PLYFRAME_STOPPED},
      {"kill from the final record: too late to stop", nullptr, [&](plyframe_converter* c, const plyframe_log_record* r) {
         if (starts(r, "SLC Converted")) { EXPECT_EQ(plyframe_kill(c), PLYFRAME_OK); }
       }, PLYFRAME_OK},
      {"pause and resume from progress", [](plyframe_converter* c, int32_t done) {
         if (done == 2) { EXPECT_EQ(plyframe_pause(c), PLYFRAME_OK); }
         if (done == 2) { EXPECT_EQ(plyframe_resume(c), PLYFRAME_OK); }
       }, nullptr, PLYFRAME_OK},
      {"pause, then kill the paused run, from progress", [](plyframe_converter* c, int32_t done) {
         if (done == 2) { EXPECT_EQ(plyframe_pause(c), PLYFRAME_OK); }
         if (done == 2) { EXPECT_EQ(plyframe_kill(c), PLYFRAME_OK); }
       }, nullptr, PLYFRAME_STOPPED},
  };
  ASSERT_EQ(plyframe_set_log_callback(OnLog, nullptr), PLYFRAME_OK);
  for (CallbackCase& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    plyframe_converter* c = Create(dir, "a", 30);
    ASSERT_EQ(plyframe_set_cores(c, 1), PLYFRAME_OK);
    ASSERT_EQ(plyframe_set_progress_v2(c, ProgressV2, nullptr), PLYFRAME_OK);
    active = &k;
    EXPECT_EQ(plyframe_run(c), k.want) << plyframe_errmsg(c);
    active = nullptr;
    plyframe_result r;
    ASSERT_EQ(plyframe_get_result(c, &r), PLYFRAME_OK);
    EXPECT_EQ(r.killed, k.want == PLYFRAME_STOPPED ? 1 : 0);
    if (k.want == PLYFRAME_OK) {
      EXPECT_EQ(r.layers_written, 30);
    }
    EXPECT_EQ(plyframe_resume(c), PLYFRAME_OK);
    EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
  }
  ASSERT_EQ(plyframe_set_log_callback(nullptr, nullptr), PLYFRAME_OK);
}

// Once pause has returned no further layer starts: with cores 1 at most two
// renders run, so when the third report pauses the run at most one more
// layer (already started) is written.  Resumed, the run completes.
TEST(CApiMisuse, PauseStartsNoFurtherLayer) {
  Watchdog dog(kLimit);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    plyframe_converter* c = Create(dir, "a", 30);
    ASSERT_EQ(plyframe_set_cores(c, 1), PLYFRAME_OK);
    struct State {
      std::atomic<bool> paused{false};
      std::atomic<int32_t> done{0};
    } st;
    ASSERT_EQ(plyframe_set_progress_v2(c, [](void* user, plyframe_converter* h, int32_t, int32_t done, int32_t) {
      auto* s = static_cast<State*>(user);
      s->done = done;
      if (done == 3) {
        EXPECT_EQ(plyframe_pause(h), PLYFRAME_OK);
        s->paused = true;
      }
    }, &st), PLYFRAME_OK);
    std::atomic<int> status{99};
    std::thread runner([&] { status = plyframe_run(c); });
    Until([&] { return st.paused.load(); });
    // The layers started before the pause finish and leave the pool; nothing
    // is admitted after (a place taken while paused is given back at once).
    Until([] { return WorkerCount() == 0; });
    const int32_t held = st.done.load();
    EXPECT_GE(held, 3);
    EXPECT_LE(held, 4);
    EXPECT_EQ(plyframe_resume(c), PLYFRAME_OK);
    runner.join();
    EXPECT_EQ(status.load(), PLYFRAME_OK);
    EXPECT_EQ(st.done.load(), 30);
    EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
  }
}

// Two converters at once, each on its own thread: a clean one and one whose
// every layer logs Error records (repairs).  Each result counts its own records only, the log
// callback names the converter of each record, and a third run into a folder
// in use is busy.
TEST(CApiMisuse, TwoConvertersAtOnceKeepTheirOwnAccounts) {
  Watchdog dog(kLimit);
  TempDir dir;
  plyframe_converter* clean = Create(dir, "clean", 40);
  WriteFile(dir / "open.stl", OpenBoxStl());
  fs::create_directory(dir / "broken");
  plyframe_converter* broken = nullptr;
  ASSERT_EQ(plyframe_create((dir / "open.stl").c_str(), &broken), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_output_dir(broken, (dir / "broken").c_str()), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_frame(broken, 200, 150), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_ignore_mask(broken, 1), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_thickness(broken, 0.05), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_cores(clean, 1), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_cores(broken, 3), PLYFRAME_OK);

  struct Seen {
    plyframe_converter* clean;
    std::atomic<bool> cleanHeld{false};  // read its first layer: its folder is taken
    std::mutex mu;
    std::map<plyframe_converter*, int> errors;
  } seen;
  seen.clean = clean;
  ASSERT_EQ(plyframe_set_log_callback([](void* user, const plyframe_log_record* r) {
    auto* s = static_cast<Seen*>(user);
    if (r->converter == s->clean && std::string(r->message).rfind("Extracting Layer 1 ", 0) == 0) s->cleanHeld = true;
    std::lock_guard lk(s->mu);
    if (r->level == -2) ++s->errors[r->converter];
  }, &seen), PLYFRAME_OK);

  // A third converter into the clean one's folder, tried while the clean
  // run holds before its first layer.
  plyframe_converter* third = nullptr;
  ASSERT_EQ(plyframe_create((dir / "missing.slc").c_str(), &third), PLYFRAME_OK);
  ASSERT_EQ(plyframe_set_output_dir(third, (dir / "clean").c_str()), PLYFRAME_OK);
  ASSERT_EQ(plyframe_pause(clean), PLYFRAME_OK);  // held until the third has tried
  std::atomic<int> s1{99}, s2{99};
  std::thread t1([&] { s1 = plyframe_run(clean); });
  std::thread t2([&] { s2 = plyframe_run(broken); });
  Until([&] { return seen.cleanHeld.load(); });
  EXPECT_EQ(plyframe_run(third), PLYFRAME_E_BUSY);
  EXPECT_NE(std::string(plyframe_errmsg(third)).find("in use"), std::string::npos) << plyframe_errmsg(third);
  EXPECT_EQ(plyframe_resume(clean), PLYFRAME_OK);
  t1.join();
  t2.join();
  ASSERT_EQ(plyframe_set_log_callback(nullptr, nullptr), PLYFRAME_OK);

  // The broken mesh's Error records report repairs: converted, repaired.
  EXPECT_EQ(s1.load(), PLYFRAME_OK) << plyframe_errmsg(clean);
  EXPECT_EQ(s2.load(), PLYFRAME_OK) << plyframe_errmsg(broken);
  plyframe_result_v2 a, b;
  a.size = b.size = sizeof a;
  ASSERT_EQ(plyframe_get_result_v2(clean, &a), PLYFRAME_OK);
  ASSERT_EQ(plyframe_get_result_v2(broken, &b), PLYFRAME_OK);
  EXPECT_STREQ(a.status_name, "ok");
  EXPECT_STREQ(b.status_name, "repaired");
  EXPECT_EQ(a.errors + a.repairs, 0);
  EXPECT_EQ(a.layers_written, 40);
  EXPECT_GT(b.repairs, 0);
  EXPECT_EQ(seen.errors[clean], 0);
  EXPECT_EQ(seen.errors[broken], b.errors + b.repairs);
  for (plyframe_converter* h : {clean, broken, third}) EXPECT_EQ(plyframe_destroy(h), PLYFRAME_OK);
}

// Packing refuses, before writing anything, a folder that cannot be listed
// and an archive inside the folder it packs: a good archive stays as it was.
TEST(CApiMisuse, PackingNeverReplacesAGoodArchiveWithNothing) {
  Watchdog dog(kLimit);
  TempDir dir;
  fs::create_directory(dir / "lay");
  WriteFile(dir / "lay" / "1.png", "not really a png");
  const std::string good = (dir / "y.zip").string();
  char err[256];
  ASSERT_EQ(plyframe_pack((dir / "lay").c_str(), good.c_str(), -1, err, sizeof err), PLYFRAME_OK) << err;
  const std::string goodBytes = ReadFile(good);
  struct Case {
    const char* name;
    std::string dir, archive;
    plyframe_status want;
    const char* says;
  } cases[] = {
      {"missing folder over a good archive", (dir / "no-such-dir").string(), good, PLYFRAME_E_PACK, "no-such-dir"},
      {"archive inside the folder", (dir / "lay").string(), (dir / "lay" / "out.zip").string(), PLYFRAME_E_OUTPUT,
       "inside"},
      {"archive named by a folder", (dir / "lay").string(), dir.path().string(), PLYFRAME_E_OUTPUT, "directory"},
      {"archive in a missing folder", (dir / "lay").string(), (dir / "nowhere" / "a.zip").string(),
       PLYFRAME_E_OUTPUT, "nowhere"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(plyframe_pack(k.dir.c_str(), k.archive.c_str(), 3, err, sizeof err), k.want);
      EXPECT_NE(std::string(err).find(k.says), std::string::npos) << err;
    }
    EXPECT_TRUE(ReadFile(good) == goodBytes);
    EXPECT_FALSE(fs::exists(dir / "lay" / "out.zip"));
    EXPECT_TRUE(fs::exists(dir / "lay" / "1.png"));  // refused: not renamed either
  }
  // A short error buffer is cut, and terminated.
  char tiny[4];
  EXPECT_EQ(plyframe_pack((dir / "gone").c_str(), good.c_str(), -1, tiny, sizeof tiny), PLYFRAME_E_PACK);
  EXPECT_EQ(std::string(tiny).size(), 3u);
}

}  // namespace
}  // namespace plyframe::test
