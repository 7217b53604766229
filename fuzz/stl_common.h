// Shared by the STL targets: read and sort the mesh, check the table, slice a
// few planes into drawers (through the sweep's crossing set and, to compare,
// straight from the window), render one, and convert small meshes end to end.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "plyframe/stl.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "slice/crossing_set.h"
#include "slice/layer_assembly.h"
#include "slice/loop_order.h"
#include "slice/bucket_walk_order.h"
#include "slice/triangle_z.h"

namespace plyframe::fuzz {

// The loop ordering gives the chains of the plain bucket walk, wherever no
// edge or corner holds more than its crowd limit: always in a layer of at
// most half that many triangles (a triangle is on one list at most twice).
// Bigger layers are only ordered.
inline void CompareOrderings(const std::vector<Tri>& tris, float z, const std::vector<uint32_t>& ids) {
  layerHash walked = selectLayerTris(tris, z, ids);
  layerHash indexed = selectLayerTris(tris, z, ids);
  if (walked.Len > kCrowdLimit / 2) {
    while (indexed.Len != 0) orderTris(tris, z, indexed);
    return;
  }
  while (walked.Len != 0) {
    if (indexed.Len != walked.Len) __builtin_trap();
    auto [a, sa] = test::BucketWalkOrderer(tris, z, walked).run();
    auto [b, sb] = orderTris(tris, z, indexed);
    if (a != b || sa.perfectLoop != sb.perfectLoop || sa.looseTriangle != sb.looseTriangle ||
        sa.duplicateTriangle != sb.duplicateTriangle)
      __builtin_trap();
  }
  if (indexed.Len != 0) __builtin_trap();
}

// Same contours, point for point and bit for bit (NaN included).
inline bool SameDrawing(const LayerDrawer& a, const LayerDrawer& b) {
  const auto& pa = a.areas.Polygon;
  const auto& pb = b.areas.Polygon;
  if (pa.size() != pb.size()) return false;
  for (size_t i = 0; i < pa.size(); ++i) {
    if (pa[i].Filled != pb[i].Filled || pa[i].Points.size() != pb[i].Points.size()) return false;
    if (!pa[i].Points.empty() &&
        std::memcmp(pa[i].Points.data(), pb[i].Points.data(), pa[i].Points.size() * sizeof(Point)) != 0)
      return false;
  }
  return true;
}

inline void FuzzStlFile(const std::string& file) {
  {
    STL stl;
    Configure(stl, file);
    stl.Thickness = 100;
    stl.pixelSize = stl.XYRes * 0.001;
    if (stl.readMesh()) {
      // The table holds exactly the triangles counted, sorted by lowest z.
      if (stl.tris.size() != stl.triCount) __builtin_trap();
      for (size_t i = 1; i < stl.tris.size(); ++i)
        if (triBottom(stl.tris[i - 1]) > triBottom(stl.tris[i])) __builtin_trap();
      const Boundries& b = stl.boundry;
      if (!stl.tris.empty() && std::isfinite(b.Zmin) && std::isfinite(b.Zmax) && b.Zmin <= b.Zmax) {
        const float scale = static_cast<float>(stl.pixelSize);
        const Placement place{scale, scale, 32, 24, true};
        // Four planes through the mesh, moving the window upwards as the sweep does.
        CrossingSet crossing;
        for (int k = 1; k <= 4; ++k) {
          const float z = b.Zmin + (b.Zmax - b.Zmin) * (k / 5.0f);
          stl.sameHeightTri(z);
          if (stl.startTri > stl.endTri || stl.endTri >= stl.tris.size()) __builtin_trap();
          crossing.update(stl.tris, stl.startTri, stl.endTri, z);
          LayerDrawer d = NewLayerDrawer(255, 255, 255, stl.pixelSize);
          d.CheckBackBeforeEmpty = true;
          layerHash store = selectLayerTris(stl.tris, z, crossing.ids());
          buildLayer(stl.tris, k, z, store, place, d);
          LayerDrawer w = NewLayerDrawer(255, 255, 255, stl.pixelSize);
          buildLayer(stl.tris, k, z, stl.startTri, stl.endTri, place, w);
          if (!SameDrawing(d, w)) __builtin_trap();
          CompareOrderings(stl.tris, z, crossing.ids());
          if (k == 2)
            d.Render(k, stl.OutputPath + "/2.png",
                     {.width = stl.PWidth, .height = stl.PHeight, .dimmingType = 1, .wall = 1, .dimAmount = 128});
        }
      }
    }
  }
  {
    STL stl;
    Configure(stl, file);
    stl.Thickness = 100;
    stl.Info();
    if (stl.LayerCount > 0 && stl.LayerCount <= 8) stl.SliceRender();
  }
  ClearOutput();
}

}  // namespace plyframe::fuzz
