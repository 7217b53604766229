// Packing benchmark: 2000 layer files of ~60 KB (incompressible, like PNG
// data) into the archive, our pre-deflated parallel path against the archive
// library compressing each entry itself.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cli/archive.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Frames() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "plyframe-pack-bench";
    fs::remove_all(d);
    fs::create_directories(d / "frames");
    std::mt19937_64 rng(1);
    std::string bytes(60 * 1024, '\0');
    for (int n = 1; n <= 2000; ++n) {
      for (auto& b : bytes) b = static_cast<char>(rng());
      std::ofstream(d / "frames" / (std::to_string(n) + ".png"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return d;
  }();
  return dir;
}

void BM_PackPreDeflated(benchmark::State& state) {
  const fs::path& d = Frames();
  std::string err;
  for (auto _ : state) {
    bool ok = plyframe::cli::PackDirectory((d / "frames").string(), (d / "out.zip").string(), &err);
    if (!ok) state.SkipWithError(err.c_str());
  }
  state.counters["ms_per_entry"] =
      benchmark::Counter(2000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2000 * 60 * 1024);
}
BENCHMARK(BM_PackPreDeflated)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackLibraryDeflate(benchmark::State& state) {
  const fs::path& d = Frames();
  for (auto _ : state) {
    int zerr = 0;
    zip_t* za = zip_open((d / "lib.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    for (int n = 1; n <= 2000; ++n) {
      std::string name = std::to_string(n) + ".png";
      zip_source_t* src = zip_source_file(za, (d / "frames" / name).c_str(), 0, -1);
      zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    zip_close(za);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2000 * 60 * 1024);
}
BENCHMARK(BM_PackLibraryDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
