// One 1920 x 1080 layer with about 25 % solid area and anti-aliased curved
// edges (rings, discs and an island as 720-gons): the whole Render, and each
// of its steps alone.  Figures are per frame.  BM_RenderOfFile renders the
// layers of a real mesh instead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "plyframe/stl.h"
#include "png/pixel_word.h"
#include "png/png_writer.h"
#include "raster/dimming.h"
#include "raster/lit_runs.h"
#include "raster/mask_runs.h"
#include "raster/rasterizer.h"
#include "raster/run_rows.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "slice/layer_assembly.h"

namespace plyframe {
namespace {

constexpr int32_t kW = 1920, kH = 1080;

void Circle(LayerDrawer& d, double cx, double cy, double r, bool fill) {
  for (int i = 0; i < 720; ++i) {
    const double t = 2 * M_PI * i / 720;
    d.AddPoint(float(cx + r * std::cos(t)), float(cy + r * std::sin(t)));
  }
  d.CloseArea(fill);
}

LayerDrawer Layer() {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.05);
  Circle(d, 480.3, 540.7, 300, true);
  Circle(d, 480.3, 540.7, 150, false);
  Circle(d, 480.3, 540.7, 80, true);
  Circle(d, 1440.6, 540.2, 300, true);
  Circle(d, 1440.6, 540.2, 150, false);
  Circle(d, 960.1, 540.5, 150, true);
  return d;
}

// Lit share of the frame: the lit runs' pixels over all pixels.
double LitFraction(const RunRows& runs) {
  LitRuns lit;
  runs.Lit(lit);
  double s = 0;
  for (const auto& [lo, hi] : lit.runs) s += hi - lo;
  return s / (double(kW) * kH);
}

// The Time column is per frame; frames/s is added for comparison.
void PerFrame(benchmark::State& state) {
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The layer's polygons laid as rows of runs, largest first as Render lays them.
void Paint(RunRows& runs, Rasterizer& r) {
  runs.Reset(kW, kH, PixelWord(0, 0, 0, 255));
  for (const Polygon& p : Layer().areas.Polygon) {
    const uint8_t v = p.Filled ? 255 : 0;
    runs.FillPolygon(r, p.Points, v, v, v);
  }
}

void BM_Rasterise(benchmark::State& state) {
  const LayerDrawer d = Layer();
  RunRows runs;
  Rasterizer r;
  for (auto _ : state) {
    runs.Reset(kW, kH, PixelWord(0, 0, 0, 255));
    for (const Polygon& p : d.areas.Polygon) {
      const uint8_t v = p.Filled ? 255 : 0;
      runs.FillPolygon(r, p.Points, v, v, v);
    }
    benchmark::ClobberMemory();
  }
  state.counters["solid"] = LitFraction(runs);
  PerFrame(state);
}
BENCHMARK(BM_Rasterise)->Unit(benchmark::kMillisecond);

struct NullSink : PngSink {
  size_t bytes = 0;
  bool Write(const uint8_t*, size_t len, std::string*) override {
    bytes += len;
    return true;
  }
};

// Encoding the runs: plain (arg 0), checkerboard dimming with wall 0 (1) and
// wall 3 (2), and with a smooth mask (3).
void BM_Encode(benchmark::State& state) {
  RunRows runs;
  Rasterizer r;
  Paint(runs, r);
  RunDimming dimming(1, 2, 200);
  if (state.range(0) == 2) dimming.SetWall(3, 255, 255, 255, 200);
  // The mask is built only where it is used (it would dominate an
  // instruction count of the other cases).
  std::shared_ptr<const MaskRuns> mask;
  if (state.range(0) == 3) {
    std::vector<uint8_t> maskBytes(size_t(kW) * kH * 4);
    for (size_t i = 0; i < maskBytes.size(); ++i) maskBytes[i] = uint8_t(200 + (i / 4 % kW) / 64);
    mask = MaskRuns::Build(maskBytes, kW, kH);
  }
  const RunDimming* dim = state.range(0) == 1 || state.range(0) == 2 ? &dimming : nullptr;
  const MaskRuns* m = mask.get();
  size_t size = 0;
  for (auto _ : state) {
    NullSink sink;
    std::string err;
    runs.Encode(sink, &err, dim, m);
    size = sink.bytes;
  }
  state.counters["png_bytes"] = double(size);
  PerFrame(state);
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

std::string TempName(const char* stem) {
  return "/tmp/plyframe-bench-" + std::to_string(getpid()) + "-" + stem;
}

// Whole Render without dimming or mask: clear, rasterise, encode, write, rename.
void BM_Render(benchmark::State& state) {
  const LayerDrawer proto = Layer();
  const std::string file = TempName("r.png");
  for (auto _ : state) {
    state.PauseTiming();
    LayerDrawer d = proto;
    state.ResumeTiming();
    d.Render(1, file, {.width = kW, .height = kH, .dimAmount = 255});
  }
  std::remove(file.c_str());
  PerFrame(state);
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

// Scaling: one layer holding a rectangle of the frame's shape that covers a
// given share of the frame, filled or as its 2-pixel outline ring (the same
// edges, almost no area), rendered whole (paint, encode, write).  Args:
// frame (0: 1920 x 1080, 1: 11520 x 5120), ring (0/1), percent covered.
// A layer's cost should follow its outline: filled and ring close together,
// and 10 % to 80 % cover costing little more.
void Rectangle(LayerDrawer& d, double x0, double y0, double x1, double y1, bool fill) {
  d.AddPoint(float(x0), float(y0));
  d.AddPoint(float(x1), float(y0));
  d.AddPoint(float(x1), float(y1));
  d.AddPoint(float(x0), float(y1));
  d.CloseArea(fill);
}

void BM_RenderRectangle(benchmark::State& state) {
  const int32_t W = state.range(0) ? 11520 : 1920, H = state.range(0) ? 5120 : 1080;
  const bool ring = state.range(1) != 0;
  const double share = std::sqrt(double(state.range(2)) / 100.0);
  const double w = W * share, h = H * share, x0 = (W - w) / 2 + 0.37, y0 = (H - h) / 2 + 0.61;
  // Two layers a sixteenth of a pixel apart take turns: a layer equal to the
  // one before would be copied, not rendered.
  LayerDrawer proto[2] = {NewLayerDrawer(255, 255, 255, 0.05), NewLayerDrawer(255, 255, 255, 0.05)};
  for (int k = 0; k < 2; ++k) {
    const double dx = k / 16.0;
    Rectangle(proto[k], x0 + dx, y0, x0 + dx + w, y0 + h, true);
    if (ring) Rectangle(proto[k], x0 + dx + 2, y0 + 2, x0 + dx + w - 2, y0 + h - 2, false);
  }
  const std::string file = TempName("s.png");
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LayerDrawer d = proto[turn ^= 1];
    state.ResumeTiming();
    d.Render(1, file, {.width = W, .height = H, .dimAmount = 255});
  }
  state.counters["png_bytes"] = double(std::filesystem::file_size(file));
  std::remove(file.c_str());
  PerFrame(state);
}
BENCHMARK(BM_RenderRectangle)
    ->ArgNames({"12k", "ring", "pct"})
    ->Args({0, 0, 40})->Args({0, 1, 40})->Args({1, 0, 40})->Args({1, 1, 40})
    ->Args({0, 0, 10})->Args({0, 0, 80})->Args({1, 0, 10})->Args({1, 0, 80})
    ->Unit(benchmark::kMillisecond);

// The layers of a real mesh (PLYFRAME_BENCH_MESH: a binary STL such as
// bench/make_meshes.py writes), sliced once at 0.05 mm outside the timing;
// up to 48 planes spread over its height are rendered whole (paint, encode,
// write) each iteration.  Arg: frame (0: 1920 x 1080 at 100 um, 1: 7680 x
// 4320 at 30 um).  Counters: per layer, per edge pixel (a piece one pixel
// wide in the painted rows) and the PNG bytes of a layer.
void BM_RenderOfFile(benchmark::State& state) {
  const char* mesh = std::getenv("PLYFRAME_BENCH_MESH");
  if (!mesh) {
    state.SkipWithError("PLYFRAME_BENCH_MESH names no mesh (bench/make_meshes.py makes them)");
    return;
  }
  const bool big = state.range(0) != 0;
  const int32_t W = big ? 7680 : 1920, H = big ? 4320 : 1080;
  STL s;
  s.File = mesh;
  s.Thickness = 50;
  s.XYRes = big ? 30 : 100;
  s.PWidth = W;
  s.PHeight = H;
  s.pixelSize = s.XYRes * 0.001;
  if (!s.readMesh()) {
    state.SkipWithError("cannot read the mesh");
    return;
  }
  const auto [xOffset, yOffset] = OffsetCalcSTL(1, s.pixelSize, s.PHeight, s.PWidth, s.boundry);
  const Placement place{float(s.pixelSize), float(s.pixelSize), xOffset, yOffset, true};
  // The planes as the sweep finds them, then every k-th.
  std::vector<std::pair<float, std::pair<uint32_t, uint32_t>>> planes;
  s.startTri = s.endTri = 0;
  for (float z = s.boundry.Zmin + float(s.Thickness / 6000); z <= s.boundry.Zmax; z += float(s.Thickness / 1000)) {
    s.sameHeightTri(z);
    planes.push_back({z, {s.startTri, s.endTri}});
  }
  const size_t step = std::max<size_t>(1, planes.size() / 48);
  std::vector<LayerDrawer> layers;
  for (size_t i = 0; i < planes.size(); i += step) {
    LayerDrawer d = NewLayerDrawer(255, 255, 255, s.pixelSize);
    d.CheckBackBeforeEmpty = true;
    buildLayer(s.tris, int32_t(i + 1), planes[i].first, planes[i].second.first, planes[i].second.second, place, d);
    layers.push_back(std::move(d));
  }
  // Edge pixels: the painted rows' pieces of one pixel.
  double edgePixels = 0;
  {
    RunRows runs;
    Rasterizer r;
    for (const LayerDrawer& d : layers) {
      runs.Reset(W, H, PixelWord(0, 0, 0, 255));
      std::vector<Polygon> sorted = d.areas.Polygon;
      std::stable_sort(sorted.begin(), sorted.end(), [](const Polygon& a, const Polygon& b) { return a.Area > b.Area; });
      for (const Polygon& p : sorted) {
        const uint8_t v = p.Filled ? 255 : 0;
        runs.FillPolygon(r, p.Points, v, v, v);
      }
      for (int32_t row = 0; row < H; ++row) {
        int32_t start = 0;
        for (const RunPiece& q : runs.Row(row)) {
          edgePixels += q.end - start == 1;
          start = q.end;
        }
      }
    }
  }
  const std::string file = TempName("f.png");
  double bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
      state.PauseTiming();
      LayerDrawer d = layers[i];
      state.ResumeTiming();
      d.Render(int32_t(i + 1), file, {.width = W, .height = H, .dimAmount = 255});
      bytes += double(std::filesystem::file_size(file));
    }
  }
  std::remove(file.c_str());
  const double n = double(layers.size());
  state.counters["layers"] = n;
  state.counters["edge px/layer"] = edgePixels / n;
  state.counters["png B/layer"] = bytes / n;
  state.counters["t/layer"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["t/edge px"] =
      benchmark::Counter(edgePixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderOfFile)->ArgName("8k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plyframe

BENCHMARK_MAIN();
