// STL converter: reads a triangle mesh and slices it itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"

namespace plyframe {

// A mesh corner, millimetres, exactly as the file gives it.
struct Vertex {
  float x = 0, y = 0, z = 0;
};
// A mesh triangle; known everywhere by its index in the sorted table.
struct Tri {
  Vertex v[3];
};

class STL : public Converter {
 public:
  STL();
  ~STL() override;
  bool SliceRender() override;
  void Info() override;

  double Thickness = 0;       // layer thickness, micrometres
  uint32_t triCount = 0;      // triangles in the file
  Boundries boundry;          // mesh extent, millimetres
  std::vector<Tri> tris;      // sorted by lowest z before slicing
  uint32_t startTri = 0;      // sweep window
  uint32_t endTri = 0;
};

}  // namespace plyframe
