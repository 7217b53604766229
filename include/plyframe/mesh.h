// Mesh files (STL, 3MF, OBJ) into one triangle table, through one reader
// signature:
//
//   Mesh mesh;
//   if (!ReadMesh(MeshFormat::ThreeMF, "part.3mf", {}, &mesh, &err)) ...
//
// Every corner comes out in millimetres, single precision.  STL corners are
// exactly as the file gives them; 3MF corners are placed by the build (unit,
// item and component transforms), OBJ corners as the file gives them.
//
// Safe for untrusted input: the file is opened without blocking and must be a
// regular file (FIFOs, devices, sockets and directories are refused at once),
// it is read in large blocks, a table is sized from a count only after the
// count has been checked against the file and the memory this process may use,
// and a failed read leaves no triangle behind.  A stop request (Stop) is looked
// at at least once per megabyte read, per 3MF part inflated and per million
// triangles placed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plyframe/geometry.h"

namespace plyframe {

// A mesh corner, millimetres, exactly as the file gives it.
struct Vertex {
  float x = 0, y = 0, z = 0;
};
// A mesh triangle, corners in file order; known everywhere by its index in
// the sorted table.
struct Tri {
  Vertex v[3];
};

// Where the mesh comes from: STL text or binary, or the triangles of a 3MF
// package or an OBJ file, read into the same table and sliced the same way.
// Reading problems are logged under the format's module: "STL", "3MF", "OBJ".
enum class MeshFormat : uint8_t { STL, ThreeMF, OBJ };

// The module name of a format's log records: "STL", "3MF" or "OBJ".
const char* MeshModule(MeshFormat format);

// Widens an extent to take in one corner; strict comparisons, so a NaN
// never enters.  Every reader applies it to every corner it stores.
inline void BoundriesUpdate(Boundries& b, float x, float y, float z) {
  if (x < b.Xmin) b.Xmin = x;
  if (x > b.Xmax) b.Xmax = x;
  if (y < b.Ymin) b.Ymin = y;
  if (y > b.Ymax) b.Ymax = y;
  if (z < b.Zmin) b.Zmin = z;
  if (z > b.Zmax) b.Zmax = z;
}

struct MeshReadOptions {
  // Only the z range: boundry.Zmin and Zmax, from 10000000 and -10000000;
  // no triangle is kept (an STL is streamed; a 3MF or OBJ is read whole and
  // its table dropped).
  bool InfoOnly = false;
  // Asked whether to stop (a converter answers with its Kill flag): at least
  // once per megabyte read, per 3MF part chunk inflated and per million
  // triangles placed.  When it answers true the reading ends there and
  // ReadMesh returns false without a log record.  Empty: never stops.
  std::function<bool()> Stop;
  // 3MF and OBJ: vertices and triangles stored, triangles placed by a 3MF
  // build.  (An STL is bounded by its count and the memory check alone.)
  uint64_t MaxVertices = 100'000'000;
  uint64_t MaxTriangles = 100'000'000;
  // 3MF: decompressed bytes of all model parts together.
  uint64_t MaxPartBytes = uint64_t{4} << 30;
};

// A mesh as read.
struct Mesh {
  std::vector<Tri> tris;  // in file order (3MF: build order); empty after InfoOnly
  uint32_t triCount = 0;  // an STL's triangle count (its binary header's, or its
                          // facets); tris.size() for the other formats
  // Extent of the corners read, millimetres; start values (StartBoundries)
  // when there is none.  After InfoOnly only Zmin and Zmax are meaningful.
  Boundries boundry = StartBoundries();
};

// Reads path as format into *out.  True with the whole table; false, with
// *out empty (its memory released), when the file cannot be opened, is
// refused, or the stop request was raised.  Every refusal is logged once, at
// level Error under MeshModule(format), and its reason is put in *err when
// err is set:
//   open failures   "STL File Problem" + the open error (with InfoOnly "STL
//                   Problem"); "3MF File Problem: " / "OBJ File Problem: " + it
//   content         "<module> File Problem: " + the reason, naming the part
//                   and line where the format has them
//   memory          "<module> mesh of N triangles needs M MiB to be read and
//                   sorted, more than the L MiB of memory this process may use"
// Warnings (a 3MF with a second start part) are logged at level Warning.
// A stop is not logged; *err is then "stopped".
bool ReadMesh(MeshFormat format, const std::string& path, const MeshReadOptions& options, Mesh* out,
              std::string* err = nullptr);

}  // namespace plyframe
