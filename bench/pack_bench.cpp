// Packing benchmark.  Two sets of layer files:
//   noise   2000 files of 60 KB of random bytes (a tightly coded image: the
//           packer frames them as stored blocks);
//   frames  the layer images of a real conversion, from the directory named
//           by PLYFRAME_PACK_BENCH_FRAMES (skipped when unset), e.g.
//             plyframe -f block.stl -w 11520 -e 5120 -r 19 -t 0.05 -o f.zip
//             unzip -q f.zip -d /tmp/frames
// For each: the whole packer (PackDirectory: read, CRC-32, deflate where a
// sample shrinks, write), the two ways of writing an entry on their own over
// files already in memory (stored blocks: CRC-32 + copy; ISA-L's fastest
// level: CRC-32 + deflate), and the archive library compressing each entry
// itself.  "ratio" is archive bytes over file bytes, "per_entry" seconds.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pack/archive.h"
#include "pack/zip_writer.h"

namespace {

namespace fs = std::filesystem;

struct FileSet {
  fs::path dir;                  // the layer files
  std::vector<std::string> names;
  std::vector<std::string> bytes;  // their contents, for the in-memory cases
  int64_t total = 0;
};

void Load(FileSet* s) {
  for (const auto& e : fs::directory_iterator(s->dir)) s->names.push_back(e.path().filename().string());
  std::sort(s->names.begin(), s->names.end());
  for (const auto& n : s->names) {
    std::ifstream in(s->dir / n, std::ios::binary);
    s->bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s->total += int64_t(s->bytes.back().size());
  }
}

const fs::path& Scratch() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / "plyframe-pack-bench";
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return d;
}

const FileSet& Noise() {
  static FileSet s = [] {
    FileSet f;
    f.dir = Scratch() / "noise";
    fs::create_directories(f.dir);
    std::mt19937_64 rng(1);
    std::string bytes(60 * 1024, '\0');
    for (int n = 1; n <= 2000; ++n) {
      for (auto& b : bytes) b = static_cast<char>(rng());
      std::ofstream(f.dir / (std::to_string(n) + ".png"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Load(&f);
    return f;
  }();
  return s;
}

const FileSet* Frames() {
  static FileSet s;
  static bool loaded = [] {
    const char* dir = std::getenv("PLYFRAME_PACK_BENCH_FRAMES");
    if (dir == nullptr || !fs::is_directory(dir)) return false;
    s.dir = dir;
    Load(&s);
    return !s.names.empty();
  }();
  return loaded ? &s : nullptr;
}

const FileSet* Set(int which) { return which == 0 ? &Noise() : Frames(); }
const char* SetName(int which) { return which == 0 ? "noise" : "frames"; }

void Report(benchmark::State& state, const FileSet& s, uint64_t archiveBytes) {
  state.SetLabel(SetName(int(state.range(0))));
  state.SetBytesProcessed(int64_t(state.iterations()) * s.total);
  state.counters["ratio"] = double(archiveBytes) / double(s.total);
  state.counters["per_entry"] = benchmark::Counter(
      double(s.names.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PackDirectory(benchmark::State& state) {
  const FileSet* s = Set(int(state.range(0)));
  if (s == nullptr) return state.SkipWithError("PLYFRAME_PACK_BENCH_FRAMES not set");
  const fs::path out = Scratch() / "out.zip";
  std::string err;
  for (auto _ : state)
    if (!plyframe::PackDirectory(s->dir.string(), out.string(), &err)) state.SkipWithError(err.c_str());
  Report(state, *s, fs::file_size(out));
}
// CPU time of every thread: the packer reads and deflates on all cores.
BENCHMARK(BM_PackDirectory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Counts the archive's bytes and touches them as a file write would copy them.
struct CountingSink : plyframe::ZipSink {
  uint64_t bytes = 0;
  uint8_t last = 0;
  bool Write(const void* data, size_t n) override {
    bytes += n;
    if (n != 0) last ^= static_cast<const uint8_t*>(data)[n - 1];
    return true;
  }
};

plyframe::ZipEntry EntryOf(const std::string& name, const std::string& bytes) {
  plyframe::ZipEntry e;
  e.name = name;
  e.size = bytes.size();
  e.crc = crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return e;
}

void BM_EntriesStored(benchmark::State& state) {
  const FileSet* s = Set(int(state.range(0)));
  if (s == nullptr) return state.SkipWithError("PLYFRAME_PACK_BENCH_FRAMES not set");
  uint64_t archive = 0;
  for (auto _ : state) {
    CountingSink sink;
    plyframe::ZipWriter zip(sink);
    for (size_t i = 0; i < s->names.size(); ++i)
      zip.AddStored(EntryOf(s->names[i], s->bytes[i]), reinterpret_cast<const uint8_t*>(s->bytes[i].data()));
    zip.Finish();
    benchmark::DoNotOptimize(sink.last);
    archive = sink.bytes;
  }
  Report(state, *s, archive);
}
BENCHMARK(BM_EntriesStored)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EntriesIsalLevel0(benchmark::State& state) {
  const FileSet* s = Set(int(state.range(0)));
  if (s == nullptr) return state.SkipWithError("PLYFRAME_PACK_BENCH_FRAMES not set");
  std::vector<uint8_t> packed;
  uint64_t archive = 0;
  for (auto _ : state) {
    CountingSink sink;
    plyframe::ZipWriter zip(sink);
    for (size_t i = 0; i < s->names.size(); ++i) {
      const std::string& b = s->bytes[i];
      packed.resize(b.size() + b.size() / 16 + 1024);
      isal_zstream z;
      std::memset(&z, 0, sizeof z);
      isal_deflate_stateless_init(&z);
      z.level = 0;
      z.gzip_flag = IGZIP_DEFLATE;
      z.end_of_stream = 1;
      z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(b.data()));
      z.avail_in = uint32_t(b.size());
      z.next_out = packed.data();
      z.avail_out = uint32_t(packed.size());
      if (isal_deflate_stateless(&z) != COMP_OK) return state.SkipWithError("deflate failed");
      plyframe::ZipEntry e = EntryOf(s->names[i], b);
      e.compSize = z.total_out;
      zip.Add(e, packed.data());
    }
    zip.Finish();
    benchmark::DoNotOptimize(sink.last);
    archive = sink.bytes;
  }
  Report(state, *s, archive);
}
BENCHMARK(BM_EntriesIsalLevel0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackLibraryDeflate(benchmark::State& state) {
  const FileSet* s = Set(int(state.range(0)));
  if (s == nullptr) return state.SkipWithError("PLYFRAME_PACK_BENCH_FRAMES not set");
  const fs::path out = Scratch() / "lib.zip";
  for (auto _ : state) {
    int zerr = 0;
    zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    for (const auto& name : s->names) {
      zip_source_t* src = zip_source_file(za, (s->dir / name).c_str(), 0, -1);
      zip_int64_t idx = zip_file_add(za, name.c_str(), src, 0);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    zip_close(za);
  }
  Report(state, *s, fs::file_size(out));
}
BENCHMARK(BM_PackLibraryDeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
