// One 1920 x 1080 layer with about 25 % solid area and anti-aliased curved
// edges (rings, discs and an island as 720-gons): the whole Render, and each
// of its steps alone.  Figures are per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "png/image.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "raster/mask.h"
#include "png/png_writer.h"
#include "raster/rasterizer.h"
#include "png/run_png_encoder.h"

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

double SolidFraction(const RGBAImage& img) {
  double s = 0;
  for (size_t i = 0; i < img.PixelCount(); ++i) s += img.Bytes()[i * 4];
  return s / 255.0 / double(img.PixelCount());
}

// The Time column is per frame; frames/s is added for comparison.
void PerFrame(benchmark::State& state) {
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AllocateAndClear(benchmark::State& state) {
  for (auto _ : state) {
    RGBAImage img;
    img.Allocate(kW, kH);
    img.Fill(RGBAImage::Pack(0, 0, 0, 255));
    benchmark::DoNotOptimize(img.Bytes());
  }
  PerFrame(state);
}
BENCHMARK(BM_AllocateAndClear)->Unit(benchmark::kMillisecond);

void BM_Rasterise(benchmark::State& state) {
  LayerDrawer d = Layer();
  RGBAImage img;
  img.Allocate(kW, kH);
  img.Fill(RGBAImage::Pack(0, 0, 0, 255));
  Rasterizer r;
  for (auto _ : state) {
    for (const Polygon& p : d.areas.Polygon) {
      if (p.Filled) r.FillPolygon(p.Points, 255, 255, 255, img);
      else r.FillPolygon(p.Points, 0, 0, 0, img);
    }
    benchmark::ClobberMemory();
  }
  // Polygons are closed largest first, as renderArea would order them.
  state.counters["solid"] = SolidFraction(img);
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

RGBAImage PaintedFrame() {
  LayerDrawer d = Layer();
  RGBAImage img;
  img.Allocate(kW, kH);
  img.Fill(RGBAImage::Pack(0, 0, 0, 255));
  Rasterizer r;
  for (const Polygon& p : d.areas.Polygon) r.FillPolygon(p.Points, p.Filled ? 255 : 0, p.Filled ? 255 : 0, p.Filled ? 255 : 0, img);
  return img;
}

// As Render paints: rows cleared only over the columns polygons reach.
RGBAImage LazyPaintedFrame() {
  LayerDrawer d = Layer();
  RGBAImage img;
  img.Allocate(kW, kH);
  img.FillLazily(RGBAImage::Pack(0, 0, 0, 255));
  Rasterizer r;
  for (const Polygon& p : d.areas.Polygon) r.FillPolygon(p.Points, p.Filled ? 255 : 0, p.Filled ? 255 : 0, p.Filled ? 255 : 0, img);
  return img;
}

void BM_EncodeLazy(benchmark::State& state) {
  RGBAImage img = LazyPaintedFrame();
  size_t size = 0;
  for (auto _ : state) {
    NullSink sink;
    std::string err;
    EncodePng(img, sink, &err, int(state.range(0)));
    size = sink.bytes;
  }
  state.counters["png_bytes"] = double(size);
  PerFrame(state);
}
BENCHMARK(BM_EncodeLazy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A fully cleared frame: every row is read to find its lit pixels.
void BM_Encode(benchmark::State& state) {
  RGBAImage img = PaintedFrame();
  size_t size = 0;
  for (auto _ : state) {
    NullSink sink;
    std::string err;
    EncodePng(img, sink, &err, int(state.range(0)));
    size = sink.bytes;
  }
  state.counters["png_bytes"] = double(size);
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
  PerFrame(state);
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::string TempName(const char* stem) {
  return "/tmp/plyframe-bench-" + std::to_string(getpid()) + "-" + stem;
}

void BM_EncodeAndWrite(benchmark::State& state) {
  RGBAImage img = PaintedFrame();
  const std::string file = TempName("w.png");
  for (auto _ : state) {
    std::string err;
    SaveToPngFile(file, img, &err);
  }
  std::remove(file.c_str());
  PerFrame(state);
}
BENCHMARK(BM_EncodeAndWrite)->Unit(benchmark::kMillisecond);

void BM_Dimming(benchmark::State& state) {
  RGBAImage img = PaintedFrame();
  for (auto _ : state) {
    Dimming(kW, kH, 2, int32_t(state.range(0)), 0, 1, 255, 255, 255, 255, img.Span());
    benchmark::ClobberMemory();
  }
  PerFrame(state);
}
BENCHMARK(BM_Dimming)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_Mask(benchmark::State& state) {
  RGBAImage img = PaintedFrame();
  std::vector<uint8_t> mask(size_t(kW) * kH * 4, 255);
  for (auto _ : state) {
    MaskOffset(int32_t(mask.size()), img.Span(), mask);
    benchmark::ClobberMemory();
  }
  PerFrame(state);
}
BENCHMARK(BM_Mask)->Unit(benchmark::kMillisecond);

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

void BM_EncodeRunsLazy(benchmark::State& state) {
  RGBAImage img = LazyPaintedFrame();
  size_t size = 0;
  for (auto _ : state) {
    NullSink sink;
    std::string err;
    EncodeRunPng(img, sink, &err);
    size = sink.bytes;
  }
  state.counters["png_bytes"] = double(size);
  PerFrame(state);
}
BENCHMARK(BM_EncodeRunsLazy)->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace plyframe

BENCHMARK_MAIN();
