// A triangle mesh as every mesh reader gives it: one table of triangles,
// corners in millimetres exactly as the file gives them.
#pragma once

#include <cstdint>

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
// package or an OBJ file, read into the same table and sliced the same way
// (src/mesh/; reading problems are logged under "3MF" / "OBJ").
enum class MeshFormat : uint8_t { STL, ThreeMF, OBJ };

}  // namespace plyframe
