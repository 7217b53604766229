// Reading side of the SVG converter on a large slice document: the layer count
// pass, the extent pass and the layer walk (drawers collected, not rendered),
// against plain reading of the same file as the disk-speed reference.
//
// The document (about PLYFRAME_SVG_BENCH_MB megabytes, default 100: layers of
// a wavy ring with a hole, 6000 vertices each) is written once into the
// system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plyframe/log.h"
#include "plyframe/svg.h"
#include "render/layer_drawer.h"
#include "svg/svg_tokenizer.h"

namespace {

using namespace plyframe;

void ringPolygon(std::string& out, double radius, int waves, double amp, double turn, int count,
                 const char* style) {
  out += "    <polygon points=\"";
  char buf[64];
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    const double r = radius + amp * std::sin(waves * a + turn);
    const int n = std::snprintf(buf, sizeof buf, "%s%.4f,%.4f", i ? " " : "", 60 + r * std::cos(a),
                                60 + r * std::sin(a));
    out.append(buf, n);
  }
  out += "\" style=\"";
  out += style;
  out += "\"/>\n";
}

struct Doc {
  std::string path;
  uint64_t bytes = 0;
  int layers = 0;
};

const Doc& document() {
  static Doc doc = [] {
    const char* env = std::getenv("PLYFRAME_SVG_BENCH_MB");
    const uint64_t target = uint64_t(env ? std::atoi(env) : 100) << 20;
    Doc d;
    d.path = (std::filesystem::temp_directory_path() /
              ("plyframe-svg-bench-" + std::to_string(target >> 20) + "mb.svg"))
                 .string();
    std::error_code ec;
    const auto have = std::filesystem::file_size(d.path, ec);
    if (ec || have < target) {
      std::ofstream f(d.path + ".tmp", std::ios::binary);
      f << "<?xml version=\"1.0\" standalone=\"no\"?>\n"
           "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
           "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
           "<svg width=\"120mm\" height=\"120mm\" xmlns=\"http://www.w3.org/2000/svg\">\n";
      uint64_t written = 0;
      std::string layer;
      for (int n = 0; written < target; ++n) {
        layer = "  <g id=\"layer" + std::to_string(n) + "\">\n";
        ringPolygon(layer, 45, 12, 4, n * 0.01, 4000, "fill: white");
        ringPolygon(layer, 25, 8, 3, -n * 0.01, 2000, "fill: black");
        layer += "  </g>\n";
        f << layer;
        written += layer.size();
      }
      f << "</svg>\n";
      f.close();
      std::filesystem::rename(d.path + ".tmp", d.path);
    }
    d.bytes = std::filesystem::file_size(d.path);
    SVG svg;
    svg.File = d.path;
    svg.Info();
    d.layers = svg.LayerCount;
    return d;
  }();
  return doc;
}

void report(benchmark::State& state, const Doc& d) {
  state.SetBytesProcessed(int64_t(state.iterations() * d.bytes));
  state.counters["layers"] = d.layers;
  // Time per layer of the document.
  state.counters["per_layer"] = benchmark::Counter(
      d.layers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Disk-speed reference: the file read through the same chunk size.
void BM_PlainRead(benchmark::State& state) {
  const Doc& d = document();
  std::vector<char> buf(SvgTokenizer::kChunkBytes);
  for (auto _ : state) {
    const int fd = ::open(d.path.c_str(), O_RDONLY);
    uint64_t sum = 0;
    ssize_t got;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) sum += uint64_t(buf[0]) + uint64_t(got);
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  report(state, d);
}

// The tokenizer alone: every token pulled, nothing parsed.
void BM_Tokens(benchmark::State& state) {
  const Doc& d = document();
  for (auto _ : state) {
    SvgTokenizer t;
    t.Open(d.path, nullptr);
    int64_t n = 0;
    while (t.Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  report(state, d);
}

void BM_InfoPass(benchmark::State& state) {
  const Doc& d = document();
  for (auto _ : state) {
    SVG svg;
    svg.File = d.path;
    svg.Info();
    benchmark::DoNotOptimize(svg.LayerCount);
  }
  report(state, d);
}

void BM_ExtentPass(benchmark::State& state) {
  const Doc& d = document();
  for (auto _ : state) {
    SVG svg;
    svg.File = d.path;
    Boundries b = StartBoundries();
    svg.determineBoundries(b);
    benchmark::DoNotOptimize(b);
  }
  report(state, d);
}

// The walk with placement and contour collection, each layer's drawer dropped
// where a render worker would take it.
void BM_LayerWalk(benchmark::State& state) {
  const Doc& d = document();
  for (auto _ : state) {
    SVG svg;
    svg.File = d.path;
    svg.XYRes = 100;
    svg.PWidth = 1920;
    svg.PHeight = 1080;
    svg.IgnoreMask = true;
    svg.OutputPath = "/nonexistent-plyframe-bench";
    int64_t points = 0;
    svg.LayerSink = [&](LayerDrawer&& dr, int32_t, const std::string&) {
      for (const auto& p : dr.areas.Polygon) points += int64_t(p.Points.size());
    };
    svg.r = std::make_unique<SvgTokenizer>();
    svg.r->Open(d.path, nullptr);
    svg.renderLayers2d();
    benchmark::DoNotOptimize(points);
  }
  report(state, d);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtentPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
