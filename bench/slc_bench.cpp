// SLC reading speed against the plain read of the same file.
//
// The file (about 100 MB: 1000 layers of a ring with 8300 + 4150 vertices) is
// generated once into $PLYFRAME_BENCH_DIR (default /tmp/plyframe-bench) and
// stays in the page cache, so "disk speed" here is the cached sequential read
// through the same 4096-byte buffered reader.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/byte_reader.h"
#include "plyframe/slc.h"
#include "render/layer_drawer.h"
#include "slc/slc_fixture.h"

namespace {

using namespace plyframe;
using namespace plyframe::test;

const std::string& BenchFile() {
  static const std::string path = [] {
    const char* env = std::getenv("PLYFRAME_BENCH_DIR");
    std::filesystem::path dir = env ? env : "/tmp/plyframe-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::path p = dir / "slc_bench_ring.slc";
    if (!std::filesystem::exists(p)) {
      const int layers = 1000, outerN = 8300, innerN = 4150;
      std::ofstream out(p.string() + ".tmp", std::ios::binary);
      out << SlcHeader();
      std::string rec;
      for (int n = 0; n < layers; ++n) {
        rec.clear();
        const float r = 35.0f + 10.0f * std::sin(n / 150.0f);
        Vertices outer(outerN), inner(innerN);
        for (int i = 0; i < outerN; ++i) {
          const double a = 2 * M_PI * i / outerN, w = 1 + 0.03 * std::sin(24 * a);
          outer[i] = {float(r * w * std::cos(a)), float(r * w * std::sin(a))};
        }
        for (int i = 0; i < innerN; ++i) {
          const double a = -2 * M_PI * i / innerN;
          inner[i] = {float(0.45 * r * std::cos(a)), float(0.45 * r * std::sin(a))};
        }
        PutLayer(rec, 0.05f * (n + 1), {{outer}, {inner}});
        out << rec;
      }
      rec.clear();
      PutEnd(rec);
      out << rec;
      out.close();
      std::filesystem::rename(p.string() + ".tmp", p);
    }
    return p.string();
  }();
  return path;
}

void SetBytes(benchmark::State& state, uint64_t perIteration) {
  state.SetBytesProcessed(int64_t(state.iterations() * perIteration));
}

// Baseline: every byte through the buffered reader in 4096-byte reads.
void BM_PlainRead(benchmark::State& state) {
  const std::string& f = BenchFile();
  uint64_t size = std::filesystem::file_size(f);
  std::vector<uint8_t> buf(4096);
  for (auto _ : state) {
    ByteReader r;
    r.Open(f, nullptr);
    uint64_t sum = 0;
    while (size_t got = r.Read(buf.data(), 4096)) sum += buf[got - 1];
    benchmark::DoNotOptimize(sum);
  }
  SetBytes(state, size);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// The extent pass alone (Info).
void BM_SlcInfo(benchmark::State& state) {
  const std::string& f = BenchFile();
  for (auto _ : state) {
    SLC slc;
    slc.File = f;
    slc.XYRes = 100;
    slc.Info();
    benchmark::DoNotOptimize(slc.LayerCount);
  }
  SetBytes(state, std::filesystem::file_size(f));
}
BENCHMARK(BM_SlcInfo)->Unit(benchmark::kMillisecond);

// Both passes of SliceRender with every layer's drawer built and handed to a
// worker that drops it: the reading side of a conversion without painting.
class NoPaintSLC : public SLC {
 protected:
  void renderLayer(LayerDrawer&, int32_t, const std::string&, const RenderParams&) override {}
};
void BM_SlcWalkNoPaint(benchmark::State& state) {
  const std::string& f = BenchFile();
  for (auto _ : state) {
    NoPaintSLC slc;
    slc.File = f;
    slc.XYRes = 100;
    slc.PWidth = 1920;
    slc.PHeight = 1080;
    slc.AutoCenter = 1;
    slc.IgnoreMask = true;
    slc.OutputPath = "/nonexistent-plyframe-bench";
    benchmark::DoNotOptimize(slc.SliceRender());
  }
  // Two passes over the file.
  SetBytes(state, 2 * std::filesystem::file_size(f));
  state.counters["layers/s"] = benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlcWalkNoPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
