// Reading speed of the three mesh formats on one 1 M-triangle torus (1000 x
// 500 quads, the same single-precision corners in each): binary STL, a 3MF
// package (shared vertices, Deflate) and OBJ text (shared vertices).
//   ReadAndSort/*   STL::readMesh: reading, extent, layer count and the sort
//   Triangles/*     ReadMesh alone (the table in file order), each format
// Bytes per second count the file's bytes (for 3MF the model's XML as
// decompressed; the package itself is listed in the label).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plyframe/mesh.h"
#include "plyframe/stl.h"

namespace {

namespace fs = std::filesystem;
using plyframe::MeshFormat;
using plyframe::Tri;
using plyframe::Vertex;

// The torus has 1000 steps around the ring and 500 around the tube. That gives 500,000 vertices
// and, at two triangles per quad, the 1,000,000 triangles that BM_ReadAndSort expects back.
constexpr int kNu = 1000, kNv = 500;

// The byte counts are the sizes of one full read, which the benchmarks multiply by their
// iterations; packageBytes only goes into a label.
struct Inputs {
  fs::path stl, threemf, obj;
  uint64_t stlBytes = 0, xmlBytes = 0, packageBytes = 0, objBytes = 0;
};

// Builds the three files on the first call and returns the same record afterwards. Both benchmarks
// call it before their timed loop, so generating the mesh never counts as reading time. Files of
// the same names from an earlier run are overwritten.
const Inputs& Files() {
  static Inputs in = [] {
    Inputs f;
    const fs::path dir = fs::temp_directory_path();
    f.stl = dir / "plyframe-mesh-torus.stl";
    f.threemf = dir / "plyframe-mesh-torus.3mf";
    f.obj = dir / "plyframe-mesh-torus.obj";
    const double R = 30, r = 10;
    std::vector<Vertex> v;
    v.reserve(size_t(kNu) * kNv);
    for (int i = 0; i < kNu; ++i)
      for (int j = 0; j < kNv; ++j) {
        // u runs around the ring and w around the tube. Neither reaches 2π, so no seam vertex is
        // stored twice; i = 0, j = 0 gives (40, 0, 0).
        double u = 2 * M_PI * i / kNu, w = 2 * M_PI * j / kNv;
        v.push_back(Vertex{float((R + r * std::cos(w)) * std::cos(u)), float((R + r * std::cos(w)) * std::sin(u)),
                           float(r * std::sin(w))});
      }
    // Matches the order in which v was filled, j running fastest. The remainders close both seams:
    // at(1000, 3) is 3 and at(0, 500) is 0.
    auto at = [](int i, int j) { return uint32_t((i % kNu) * kNv + (j % kNv)); };
    std::vector<uint32_t> idx;
    for (int i = 0; i < kNu; ++i)
      for (int j = 0; j < kNv; ++j) {
        // Each quad is split along its a-c diagonal, and both halves keep the same winding, with
        // normals pointing out of the tube.
        uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        idx.insert(idx.end(), {a, b, c, a, c, d});
      }
    // Binary STL.
    std::string s(80, ' ');
    uint32_t count = uint32_t(idx.size() / 3);
    // The count follows the 80-byte header as four raw bytes, so the format's little-endian order
    // comes from the host's own.
    s.append(reinterpret_cast<const char*>(&count), 4);
    for (size_t t = 0; t < idx.size(); t += 3) {
      // The first three floats are the facet normal, left at zero; the corners fill the other
      // nine.
      float rec[12] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        const Vertex& p = v[idx[t + k]];
        rec[3 + 3 * k] = p.x, rec[4 + 3 * k] = p.y, rec[5 + 3 * k] = p.z;
      }
      s.append(reinterpret_cast<const char*>(rec), sizeof rec);
      // The two-byte attribute field makes each record 48 + 2 = 50 bytes, so the whole file is 84
      // + 50,000,000 bytes.
      s.append(2, '\0');
    }
    std::ofstream(f.stl, std::ios::binary).write(s.data(), std::streamsize(s.size()));
    f.stlBytes = s.size();
    // 3MF model and OBJ text.
    char buf[128];
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n<object id=\"1\" "
        "type=\"model\">\n<mesh>\n<vertices>\n";
    std::string obj = "# torus\no torus\n";
    for (const Vertex& p : v) {
      // Nine significant digits are enough to bring a float back exactly, so the text formats hold
      // the same corners as the STL.
      std::snprintf(buf, sizeof buf, "<vertex x=\"%.9g\" y=\"%.9g\" z=\"%.9g\"/>\n", p.x, p.y, p.z);
      xml += buf;
      std::snprintf(buf, sizeof buf, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
      obj += buf;
    }
    xml += "</vertices>\n<triangles>\n";
    for (size_t t = 0; t < idx.size(); t += 3) {
      std::snprintf(buf, sizeof buf, "<triangle v1=\"%u\" v2=\"%u\" v3=\"%u\"/>\n", idx[t], idx[t + 1], idx[t + 2]);
      xml += buf;
      // OBJ counts vertices from 1 and 3MF from 0: the first triangle is 0, 500, 501 in the XML
      // and 1, 501, 502 here.
      std::snprintf(buf, sizeof buf, "f %u %u %u\n", idx[t] + 1, idx[t + 1] + 1, idx[t + 2] + 1);
      obj += buf;
    }
    xml += "</triangles>\n</mesh>\n</object>\n</resources>\n<build>\n<item objectid=\"1\"/>\n</build>\n</model>\n";
    std::ofstream(f.obj, std::ios::binary).write(obj.data(), std::streamsize(obj.size()));
    f.objBytes = obj.size();
    f.xmlBytes = xml.size();
    static const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
    int code = 0;
    // Truncating drops the entries of an earlier run, whose names would otherwise clash with the
    // two added below.
    zip_t* z = zip_open(f.threemf.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) std::abort();
    // The sources refer to rels and xml without copying them, so both strings must stay alive and
    // unchanged until zip_close.
    zip_file_add(z, "_rels/.rels", zip_source_buffer(z, rels.data(), rels.size(), 0), 0);
    zip_file_add(z, "3D/3dmodel.model", zip_source_buffer(z, xml.data(), xml.size(), 0), 0);
    // Compression and writing happen here, so the package size can only be taken afterwards.
    if (zip_close(z) != 0) std::abort();
    f.packageBytes = fs::file_size(f.threemf);
    return f;
  }();
  return in;
}

void BM_ReadAndSort(benchmark::State& state) {
  const Inputs& f = Files();
  const auto format = MeshFormat(state.range(0));
  const fs::path& p = format == MeshFormat::STL ? f.stl : format == MeshFormat::ThreeMF ? f.threemf : f.obj;
  for (auto _ : state) {
    // A fresh object per iteration makes every pass a full read into an empty table; its
    // destruction is timed too.
    plyframe::STL s(format);
    s.File = p.string();
    s.Thickness = 50;
    // The count check keeps a partial read from being reported as a fast one.
    if (!s.readMesh() || s.tris.size() != size_t(2) * kNu * kNv) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(s.tris.data());
  }
  const uint64_t bytes = format == MeshFormat::STL ? f.stlBytes : format == MeshFormat::ThreeMF ? f.xmlBytes : f.objBytes;
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  state.SetLabel(format == MeshFormat::STL       ? "binary STL"
                 : format == MeshFormat::ThreeMF ? "3MF, package " + std::to_string(f.packageBytes) + " bytes"
                                                 : "OBJ");
}
BENCHMARK(BM_ReadAndSort)->Arg(int(MeshFormat::STL))->Arg(int(MeshFormat::ThreeMF))->Arg(int(MeshFormat::OBJ))
    ->Unit(benchmark::kMillisecond)->MinTime(2);

// Uses the same files and byte counts as BM_ReadAndSort, so for one format the gap between the two
// times is the work done beyond ReadMesh.
void BM_Triangles(benchmark::State& state) {
  const Inputs& f = Files();
  const auto format = MeshFormat(state.range(0));
  const fs::path& p = format == MeshFormat::STL ? f.stl : format == MeshFormat::ThreeMF ? f.threemf : f.obj;
  for (auto _ : state) {
    plyframe::Mesh mesh;
    std::string err;
    if (!plyframe::ReadMesh(format, p.string(), {}, &mesh, &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(mesh.tris.data());
  }
  const uint64_t bytes = format == MeshFormat::STL ? f.stlBytes : format == MeshFormat::ThreeMF ? f.xmlBytes : f.objBytes;
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  state.SetLabel(plyframe::MeshModule(format));
}
// Each argument is a MeshFormat value passed as an integer and cast back inside; every format runs
// for at least two seconds.
BENCHMARK(BM_Triangles)->Arg(int(MeshFormat::STL))->Arg(int(MeshFormat::ThreeMF))->Arg(int(MeshFormat::OBJ))
    ->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
