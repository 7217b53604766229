// Shared by the 3MF and OBJ targets: read the mesh into the STL converter's
// table and check it, then convert small meshes end to end.
#pragma once

#include <cmath>
#include <string>

#include "fuzz_common.h"
#include "plyframe/stl.h"
#include "slice/triangle_z.h"

namespace plyframe::fuzz {

inline void FuzzMeshFile(const std::string& file, MeshFormat format) {
  {
    STL stl(format);
    Configure(stl, file);
    stl.Thickness = 100;
    if (stl.readMesh()) {
      // A table is only handed over whole: counted, sorted, every corner finite.
      if (stl.tris.empty() || stl.tris.size() != stl.triCount) __builtin_trap();
      for (size_t i = 0; i < stl.tris.size(); ++i) {
        if (i && triBottom(stl.tris[i - 1]) > triBottom(stl.tris[i])) __builtin_trap();
        for (const Vertex& v : stl.tris[i].v)
          if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) __builtin_trap();
      }
    } else if (!stl.tris.empty()) {
      __builtin_trap();  // refused: nothing kept
    }
  }
  {
    STL stl(format);
    Configure(stl, file);
    stl.Thickness = 100;
    stl.Info();
    if (stl.LayerCount > 0 && stl.LayerCount <= 3) stl.SliceRender();
  }
  ClearOutput();
}

}  // namespace plyframe::fuzz
