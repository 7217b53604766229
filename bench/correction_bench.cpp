// Print corrections on one layer: the contour bands alone (build and the
// meeting test), and a whole offset of a layer the fast way and by
// clipping.  The layer is a grid of round pillars of 48 edges, each with a
// round hole (arg: pillars per side), in pixels of 0.1 mm.
#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include <cmath>
#include <vector>

#include "render/contour_bands.h"
#include "render/layer_correction.h"

namespace plyframe {
namespace {

constexpr int kEdges = 48;

Polygon Circle(float cx, float cy, float r, bool solid) {
  Polygon p;
  for (int i = 0; i < kEdges; ++i) {
    const float a = 6.2831853f * float(solid ? i : kEdges - i) / kEdges;
    p.Points.push_back(Point{cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  p.Filled = solid;
  p.Area = 3.14159f * r * r;
  return p;
}

Area Pillars(int side) {
  Area a;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      a.Polygon.push_back(Circle(100 + 60 * float(x), 100 + 60 * float(y), 20, true));
      a.Polygon.push_back(Circle(100 + 60 * float(x), 100 + 60 * float(y), 8, false));
    }
  return a;
}

void BM_ContourBands(benchmark::State& state) {
  ClipperLib::Paths paths;
  for (const Polygon& p : Pillars(int(state.range(0))).Polygon) {
    ClipperLib::Path path;
    for (const Point& q : p.Points) path.emplace_back(ClipperLib::cInt(q.X * 1024), ClipperLib::cInt(q.Y * 1024));
    paths.push_back(path);
  }
  ContourBands bands;
  const bool test = state.range(1) != 0;
  for (auto _ : state) {
    const bool apart = bands.Build(paths) && (!test || bands.Apart());
    benchmark::DoNotOptimize(apart);
  }
  state.counters["ns_per_edge"] = benchmark::Counter(double(state.iterations()) * double(paths.size() * kEdges),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// arg 0: pillars per side; arg 1: 0 to build the bands only, 1 to test them too.
BENCHMARK(BM_ContourBands)->Args({4, 0})->Args({4, 1})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMicrosecond);

// arg 0: pillars per side; arg 1: 0 the fast way, each layer new; 1 the
// fast way, the same layer again (a wall); 2 clipping every layer.
void BM_Offset(benchmark::State& state) {
  // Layers each a little to the right of the one before, more than the
  // corrected layers kept, taken in turn.
  std::vector<Area> layers(64, Pillars(int(state.range(0))));
  for (size_t i = 0; i < layers.size(); ++i)
    for (Polygon& p : layers[i].Polygon)
      for (Point& q : p.Points) q.X += 0.01f * float(i);
  LayerCorrection k;
  k.pixelWidthMM = k.pixelHeightMM = 0.1;
  k.outerMM = 0.1;
  k.holeMM = -0.1;
  k.clipEvery = state.range(1) == 2;
  const bool repeat = state.range(1) == 1;
  size_t turn = 0;
  for (auto _ : state) {
    Area a = layers[repeat ? 0 : turn++ % layers.size()];
    bool hadRegion = false;
    benchmark::DoNotOptimize(k.Apply(a, true, 10, 4000, 4000, &hadRegion));
  }
  state.counters["ns_per_edge"] = benchmark::Counter(double(state.iterations()) * double(layers[0].Polygon.size() * kEdges),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Offset)
    ->Args({8, 0})->Args({8, 1})->Args({8, 2})->Args({16, 0})->Args({16, 1})->Args({16, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plyframe

BENCHMARK_MAIN();
