// STL slicing benchmarks on a finely tessellated torus (about 1 M triangles,
// major radius 30 mm, minor 10 mm, so 400 planes at 0.05 mm):
//   - reading and sorting the binary file (1 M and 2 M triangles, 50 / 100 MB),
//   - one layer's contour work (select, order, cut, classify, draw) at the
//     equator, the busiest plane, and over the whole sweep per plane,
//   - Render of the equator layer at 1920 x 1080.
// Counters give per-layer and per-triangle figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plyframe/log.h"
#include "plyframe/stl.h"
#include "render/layer_drawer.h"
#include "raster/rasterizer.h"
#include "render/render.h"
#include "slice/crossing_set.h"
#include "slice/layer_assembly.h"
#include "slice/triangle_z.h"

namespace {

namespace fs = std::filesystem;
using plyframe::STL;
using plyframe::Tri;
using plyframe::Vertex;

constexpr double kThicknessUm = 50;

// A torus of nu x nv quads (2 nu nv triangles), facets counter-clockwise
// seen from outside, written as binary STL.
fs::path Torus(int nu, int nv) {
  fs::path p = fs::temp_directory_path() / ("plyframe-torus-" + std::to_string(nu) + "x" +
                                            std::to_string(nv) + ".stl");
  if (fs::exists(p)) return p;
  const double R = 30, r = 10;
  auto P = [&](int i, int j) {
    double u = 2 * M_PI * (i % nu) / nu, v = 2 * M_PI * (j % nv) / nv;
    return Vertex{float((R + r * std::cos(v)) * std::cos(u)), float((R + r * std::cos(v)) * std::sin(u)),
                  float(r * std::sin(v))};
  };
  std::string out(80, ' ');
  uint32_t count = uint32_t(2) * nu * nv;
  out.append(reinterpret_cast<const char*>(&count), 4);
  auto put = [&](const Vertex& a, const Vertex& b, const Vertex& c) {
    float rec[12] = {0, 0, 0, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
    out.append(2, '\0');
  };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      put(P(i, j), P(i + 1, j), P(i + 1, j + 1));
      put(P(i, j), P(i + 1, j + 1), P(i, j + 1));
    }
  std::ofstream(p, std::ios::binary).write(out.data(), std::streamsize(out.size()));
  return p;
}

// The 1 M-triangle torus, read and sorted once.
STL& Mesh() {
  static STL* stl = [] {
    auto* s = new STL;
    s->File = Torus(1000, 500).string();
    s->Thickness = kThicknessUm;
    s->XYRes = 50;  // 0.05 mm per pixel: the torus spans 1600 px
    s->PWidth = 1920;
    s->PHeight = 1080;
    s->pixelSize = s->XYRes * 0.001;
    if (!s->readMesh()) std::abort();
    auto [x, y] = plyframe::OffsetCalcSTL(1, s->pixelSize, s->PHeight, s->PWidth, s->boundry);
    s->xOffset = x;
    s->yOffset = y;
    return s;
  }();
  return *stl;
}

// The sweep's planes and windows, as the driver computes them.
struct Plane {
  float z;
  uint32_t start, end;
};
const std::vector<Plane>& Planes() {
  static std::vector<Plane> planes = [] {
    STL& s = Mesh();
    std::vector<Plane> out;
    s.startTri = s.endTri = 0;
    float z = s.boundry.Zmin + float(s.Thickness / 6000);
    for (; z <= s.boundry.Zmax; z += float(s.Thickness / 1000)) {
      s.sameHeightTri(z);
      out.push_back({z, s.startTri, s.endTri});
    }
    return out;
  }();
  return planes;
}

const Plane& Equator() {
  const auto& p = Planes();
  return p[p.size() / 2];
}

plyframe::Placement Place() {
  STL& s = Mesh();
  return {float(s.pixelSize), float(s.pixelSize), s.xOffset, s.yOffset, true};
}

void BM_ReadAndSort(benchmark::State& state) {
  const int nu = int(state.range(0));
  fs::path file = Torus(nu, 500);
  for (auto _ : state) {
    STL s;
    s.File = file.string();
    s.Thickness = kThicknessUm;
    if (!s.readMesh()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(s.tris.data());
  }
  const double tris = 2.0 * nu * 500;
  state.counters["MB"] = (84 + 50 * tris) / 1e6;
  state.counters["t/tri"] = benchmark::Counter(tris, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  // Spread over the 400 planes of the 1 M torus at 0.05 mm.
  state.counters["t/layer@400"] = benchmark::Counter(400, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadAndSort)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same torus at 200 x 500 quads as ASCII text (about 50 MB).
void BM_ReadAndSortAscii(benchmark::State& state) {
  fs::path text = fs::temp_directory_path() / "plyframe-torus-200x500-ascii.stl";
  if (!fs::exists(text)) {
    STL s;
    s.File = Torus(200, 500).string();
    s.Thickness = kThicknessUm;
    if (!s.readMesh()) state.SkipWithError("read failed");
    std::string out = "solid torus\n";
    char line[160];
    for (const Tri& t : s.tris) {
      out += "  facet normal 0 0 0\n    outer loop\n";
      for (const Vertex& v : t.v) {
        std::snprintf(line, sizeof line, "      vertex %.7e %.7e %.7e\n", v.x, v.y, v.z);
        out += line;
      }
      out += "    endloop\n  endfacet\n";
    }
    out += "endsolid torus\n";
    std::ofstream(text, std::ios::binary).write(out.data(), std::streamsize(out.size()));
  }
  for (auto _ : state) {
    STL s;
    s.File = text.string();
    s.Thickness = kThicknessUm;
    if (!s.readMesh()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(s.tris.data());
  }
  state.counters["MB"] = double(fs::file_size(text)) / 1e6;
  state.counters["MB/s"] = benchmark::Counter(double(fs::file_size(text)) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadAndSortAscii)->Unit(benchmark::kMillisecond);

void BM_ContourEquator(benchmark::State& state) {
  STL& s = Mesh();
  const Plane& p = Equator();
  plyframe::LayerStats st;
  for (auto _ : state) {
    plyframe::LayerDrawer d = plyframe::NewLayerDrawer(255, 255, 255, s.pixelSize);
    st = plyframe::buildLayer(s.tris, 1, p.z, p.start, p.end, Place(), d);
    benchmark::DoNotOptimize(d.areas.Polygon.data());
  }
  state.counters["crossing"] = st.totalPoints;
  state.counters["window"] = double(p.end - p.start + 1);
  state.counters["loops"] = st.totalLoops;
  state.counters["t/crossing"] = benchmark::Counter(st.totalPoints, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContourEquator)->Unit(benchmark::kMillisecond);

void BM_ContourWholeSweep(benchmark::State& state) {
  STL& s = Mesh();
  const auto& planes = Planes();
  double crossing = 0;
  for (auto _ : state) {
    crossing = 0;
    for (size_t i = 0; i < planes.size(); ++i) {
      const Plane& p = planes[i];
      plyframe::LayerDrawer d = plyframe::NewLayerDrawer(255, 255, 255, s.pixelSize);
      crossing += plyframe::buildLayer(s.tris, int32_t(i + 1), p.z, p.start, p.end, Place(), d).totalPoints;
      benchmark::DoNotOptimize(d.areas.Polygon.data());
    }
  }
  state.counters["layers"] = double(planes.size());
  state.counters["t/layer"] = benchmark::Counter(double(planes.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["t/crossing"] = benchmark::Counter(crossing, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContourWholeSweep)->Unit(benchmark::kMillisecond)->Iterations(2);

// The torus inside a box whose four walls span the whole height: the walls'
// tall triangles sort first and hold the window's start, so the window grows
// to every triangle below the plane.  Arg 0 selects each plane's triangles
// from the window, arg 1 from the sweep's crossing set (what the driver does).
void BM_WholeSweepTallWalls(benchmark::State& state) {
  static STL* s = [] {
    auto* m = new STL;
    m->tris = Mesh().tris;
    Vertex c[8];
    for (int i = 0; i < 8; ++i) c[i] = Vertex{i & 1 ? 45.f : -45.f, i & 2 ? 45.f : -45.f, i & 4 ? 10.f : -10.f};
    const int quads[4][4] = {{0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    for (auto& q : quads) {
      m->tris.push_back(Tri{{c[q[0]], c[q[1]], c[q[2]]}});
      m->tris.push_back(Tri{{c[q[0]], c[q[2]], c[q[3]]}});
    }
    m->triCount = uint32_t(m->tris.size());
    m->sortByZ();
    return m;
  }();
  struct P {
    float z;
    uint32_t start, end;
    std::vector<uint32_t> ids;
  };
  static std::vector<P> planes = [] {
    std::vector<P> out;
    plyframe::CrossingSet crossing;
    s->startTri = s->endTri = 0;
    for (float z = -10 + float(kThicknessUm / 6000); z <= 10; z += float(kThicknessUm / 1000)) {
      s->sameHeightTri(z);
      crossing.update(s->tris, s->startTri, s->endTri, z);
      out.push_back({z, s->startTri, s->endTri, crossing.ids()});
    }
    return out;
  }();
  const bool fromCrossing = state.range(0) == 1;
  double window = 0;
  for (auto _ : state) {
    window = 0;
    for (size_t i = 0; i < planes.size(); ++i) {
      const P& p = planes[i];
      plyframe::layerHash store = fromCrossing ? plyframe::selectLayerTris(s->tris, p.z, p.ids)
                                               : plyframe::selectLayerTris(s->tris, p.z, p.start, p.end);
      window += fromCrossing ? double(p.ids.size()) : double(p.end - p.start + 1);
      plyframe::LayerDrawer d = plyframe::NewLayerDrawer(255, 255, 255, Mesh().pixelSize);
      plyframe::buildLayer(s->tris, int32_t(i + 1), p.z, store, Place(), d);
      benchmark::DoNotOptimize(d.areas.Polygon.data());
    }
  }
  state.counters["looked at/layer"] = window / double(planes.size());
  state.counters["t/layer"] = benchmark::Counter(double(planes.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeSweepTallWalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The slicer side of a whole conversion of the mesh file named by
// PLYFRAME_BENCH_STL (e.g. bench/make_meshes.py's rings or sponge), on one
// thread and without rendering: the sweep's crossing set, selection,
// ordering (once per run of planes with the same corners on the same
// sides, as the driver shares it), cutting and drawing into a drawer, at
// 0.05 mm layers and 0.1 mm pixels.
void BM_SlicerSideOfFile(benchmark::State& state) {
  const char* path = std::getenv("PLYFRAME_BENCH_STL");
  if (!path) {
    state.SkipWithError("set PLYFRAME_BENCH_STL to an STL file");
    return;
  }
  static STL* s = [&] {
    auto* m = new STL;
    m->File = path;
    m->Thickness = kThicknessUm;
    m->XYRes = 100;
    m->PWidth = 1920;
    m->PHeight = 1080;
    m->pixelSize = m->XYRes * 0.001;
    if (!m->readMesh()) std::abort();
    auto [x, y] = plyframe::OffsetCalcSTL(1, m->pixelSize, m->PHeight, m->PWidth, m->boundry);
    m->xOffset = x;
    m->yOffset = y;
    return m;
  }();
  const plyframe::Placement place{float(s->pixelSize), float(s->pixelSize), s->xOffset, s->yOffset, true};
  double layers = 0, crossing = 0;
  for (auto _ : state) {
    layers = crossing = 0;
    s->startTri = s->endTri = 0;
    plyframe::CrossingSet set;
    plyframe::LayerChains chains;
    bool have = false;
    const float step = float(kThicknessUm / 1000);
    for (float z = s->boundry.Zmin + float(kThicknessUm / 6000); z <= s->boundry.Zmax; z += step) {
      s->sameHeightTri(z);
      set.update(s->tris, s->startTri, s->endTri, z);
      if (!have || !set.sameSides()) {
        plyframe::layerHash store = plyframe::selectLayerTris(s->tris, z, set.ids());
        chains = plyframe::orderLayer(z, store);
        have = true;
      }
      plyframe::LayerDrawer d = plyframe::NewLayerDrawer(255, 255, 255, s->pixelSize);
      crossing += plyframe::drawLayer(int32_t(layers + 1), z, chains, place, d).totalPoints;
      benchmark::DoNotOptimize(d.areas.Polygon.data());
      ++layers;
    }
  }
  state.counters["layers"] = layers;
  state.counters["t/layer"] = benchmark::Counter(layers, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
  state.counters["t/crossing"] = benchmark::Counter(crossing, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_SlicerSideOfFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every layer of the mesh file named by PLYFRAME_BENCH_STL drawn and
// written as Render does it (file and all), on one thread, from drawers
// built once: the render side of a whole conversion alone.  The frame is
// PLYFRAME_BENCH_FRAME (1080p: 1920 x 1080 at 100 um, the default; 8k:
// 7680 x 4320 at 30 um), 0.05 mm layers; PLYFRAME_BENCH_EVERY=k takes
// every k-th layer only (for callgrind).  Counters: per layer, and per
// edge cell (a pixel an outline crosses, partly covered by its polygon).
void BM_RenderOfFile(benchmark::State& state) {
  const char* path = std::getenv("PLYFRAME_BENCH_STL");
  if (!path) {
    state.SkipWithError("set PLYFRAME_BENCH_STL to an STL file");
    return;
  }
  const char* frameName = std::getenv("PLYFRAME_BENCH_FRAME");
  const bool big = frameName && std::string(frameName) == "8k";
  const int32_t width = big ? 7680 : 1920, height = big ? 4320 : 1080;
  struct Layers {
    std::vector<plyframe::LayerDrawer> drawers;
    double edgeCells = 0, polygons = 0;
  };
  static Layers* layers = [&] {
    auto* out = new Layers;
    STL s;
    s.File = path;
    s.Thickness = kThicknessUm;
    s.XYRes = big ? 30 : 100;
    s.PWidth = width;
    s.PHeight = height;
    s.pixelSize = s.XYRes * 0.001;
    if (!s.readMesh()) std::abort();
    auto [x, y] = plyframe::OffsetCalcSTL(1, s.pixelSize, s.PHeight, s.PWidth, s.boundry);
    const plyframe::Placement place{float(s.pixelSize), float(s.pixelSize), x, y, true};
    plyframe::CrossingSet set;
    plyframe::LayerChains chains;
    bool have = false;
    s.startTri = s.endTri = 0;
    // Edge cells: the single cells of each polygon's spans that it covers
    // only in part.
    struct Count : plyframe::Rasterizer::SpanSink {
      double cells = 0;
      void Spans(int32_t, const std::vector<Span>& spans) override {
        for (const Span& sp : spans) cells += sp.to - sp.from == 1 && sp.ma < 65535;
      }
    } count;
    plyframe::Rasterizer raster;
    const float step = float(kThicknessUm / 1000);
    int32_t id = 0;
    const char* everyText = std::getenv("PLYFRAME_BENCH_EVERY");
    const int every = everyText ? std::max(1, std::atoi(everyText)) : 1;
    for (float z = s.boundry.Zmin + float(kThicknessUm / 6000); z <= s.boundry.Zmax; z += step) {
      s.sameHeightTri(z);
      set.update(s.tris, s.startTri, s.endTri, z);
      if (!have || !set.sameSides()) {
        plyframe::layerHash store = plyframe::selectLayerTris(s.tris, z, set.ids());
        chains = plyframe::orderLayer(z, store);
        have = true;
      }
      if (id++ % every != 0) continue;
      plyframe::LayerDrawer d = plyframe::NewLayerDrawer(255, 255, 255, s.pixelSize);
      d.CheckBackBeforeEmpty = true;
      plyframe::drawLayer(id, z, chains, place, d);
      for (const plyframe::Polygon& p : d.areas.Polygon) raster.FillPolygonSpans(p.Points, width, height, count);
      out->polygons += double(d.areas.Polygon.size());
      out->drawers.push_back(std::move(d));
    }
    out->edgeCells = count.cells;
    return out;
  }();
  const std::string file = (fs::temp_directory_path() / "plyframe-render-of-file.png").string();
  const plyframe::RenderParams params{.width = width, .height = height};
  for (auto _ : state) {
    for (size_t i = 0; i < layers->drawers.size(); ++i) {
      plyframe::LayerDrawer d = layers->drawers[i];
      d.Render(int32_t(i + 1), file, params);
    }
  }
  fs::remove(file);
  const double n = double(layers->drawers.size());
  state.counters["layers"] = n;
  state.counters["polygons/layer"] = layers->polygons / n;
  state.counters["edge cells/layer"] = layers->edgeCells / n;
  state.counters["t/layer"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["t/edge cell"] = benchmark::Counter(
      layers->edgeCells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderOfFile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RenderEquator(benchmark::State& state) {
  STL& s = Mesh();
  const Plane& p = Equator();
  plyframe::LayerDrawer built = plyframe::NewLayerDrawer(255, 255, 255, s.pixelSize);
  built.CheckBackBeforeEmpty = true;
  plyframe::buildLayer(s.tris, 1, p.z, p.start, p.end, Place(), built);
  const std::string file = (fs::temp_directory_path() / "plyframe-stl-bench-layer.png").string();
  for (auto _ : state) {
    plyframe::LayerDrawer d = built;
    d.Render(1, file, {.width = 1920, .height = 1080});
  }
  fs::remove(file);
}
BENCHMARK(BM_RenderEquator)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Layer records would flood the terminal: keep them in memory only.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
