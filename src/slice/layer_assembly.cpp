/*
 * Takes a layer's crossing triangles to closed areas on a drawer. Ordering empties the triangle
 * store into chains, and drawing cuts each chain at the plane into segments that are joined end to
 * end. Closed loops go to the drawer as they come, while open ones are held back until all chains
 * are cut, since joining them needs the whole set. Counters gathered on the way decide whether the
 * layer gets an issue record.
 */
#include "slice/layer_assembly.h"

#include <cmath>

#include "plyframe/log.h"
#include "slice/loop_order.h"
#include "slice/loop_repair.h"
#include "slice/triangle_store.h"

namespace plyframe {

// Widening before the subtraction keeps the squares of large floats from overflowing. The early
// return also gives 0 for two equal infinities, whose difference would be NaN.
double pointDistance2d(float x1, float y1, float x2, float y2) {
  if (x1 == x2 && y1 == y2) return 0;
  double dx = double(x1) - double(x2);
  double dy = double(y1) - double(y2);
  return std::sqrt(dx * dx + dy * dy);
}

// From (0, 0), the ends (3, 4) and (0, 5) are both 5 away, so the result is false.
bool firstPointCloser(float fx, float fy, float x1, float y1, float x2, float y2) {
  if (x1 == fx && y1 == fy) return true;
  if (x2 == fx && y2 == fy) return false;
  return pointDistance2d(fx, fy, x1, y1) < pointDistance2d(fx, fy, x2, y2);
}

namespace {
// NaN fails both tests and comes back unchanged, so addPoint has to drop it first; an infinity
// becomes the limit.
float clampPixel(float v) {
  if (v > kMaxPixelCoordinate) return kMaxPixelCoordinate;
  if (v < -kMaxPixelCoordinate) return -kMaxPixelCoordinate;
  return v;
}
// The test is on the placed point, so a NaN arising in the placement is caught too.
void addPoint(LayerDrawer& d, const Placement& p, float x, float y) {
  const Point q = p.Apply(x, y);
  if (std::isnan(q.X) || std::isnan(q.Y)) return;
  d.AddPoint(clampPixel(q.X), clampPixel(q.Y));
}
}  // namespace

void segmentDraw(LayerDrawer& drawer, const points& ps, bool fill, const Placement& place) {
  if (ps.size() < 2) return;
  const point& a = ps[0];
  const point& b = ps[1];
  const double aa = pointDistance2d(a.x1, a.y1, b.x1, b.y1);
  const double ab = pointDistance2d(a.x1, a.y1, b.x2, b.y2);
  const double ba = pointDistance2d(a.x2, a.y2, b.x1, b.y1);
  const double bb = pointDistance2d(a.x2, a.y2, b.x2, b.y2);
  float tx, ty;
  // Leaves the first segment at its end nearest to the second. With a = (0,0)-(1,0) and b =
  // (1,0)-(2,0), ba is 0, so a runs forward and the walk goes on from (1,0).
  if ((aa <= ba && aa <= bb) || (ab <= ba && ab <= bb)) {
    addPoint(drawer, place, a.x2, a.y2);
    addPoint(drawer, place, a.x1, a.y1);
    tx = a.x1;
    ty = a.y1;
  } else {
    addPoint(drawer, place, a.x1, a.y1);
    addPoint(drawer, place, a.x2, a.y2);
    tx = a.x2;
    ty = a.y2;
  }
  // tx, ty hold the last end before placement, so nearness is judged in mesh units.
  for (size_t i = 1; i < ps.size(); ++i) {
    const point& s = ps[i];
    if (firstPointCloser(tx, ty, s.x1, s.y1, s.x2, s.y2)) {
      addPoint(drawer, place, s.x1, s.y1);
      addPoint(drawer, place, s.x2, s.y2);
      tx = s.x2;
      ty = s.y2;
    } else {
      addPoint(drawer, place, s.x2, s.y2);
      addPoint(drawer, place, s.x1, s.y1);
      tx = s.x1;
      ty = s.y1;
    }
  }
  drawer.CloseArea(fill);
}

LayerStats buildLayer(const std::vector<Tri>& tris, int32_t layerID, float zLevel, uint32_t start,
                      uint32_t end, const Placement& place, LayerDrawer& drawer) {
  layerHash layerStorage = selectLayerTris(tris, zLevel, start, end);
  return buildLayer(tris, layerID, zLevel, layerStorage, place, drawer);
}

LayerStats buildLayer(const std::vector<Tri>& tris, int32_t layerID, float zLevel,
                      layerHash& layerStorage, const Placement& place, LayerDrawer& drawer) {
  return drawLayer(tris, layerID, zLevel, orderLayer(tris, zLevel, layerStorage), place, drawer);
}

LayerChains orderLayer(const std::vector<Tri>& tris, float zLevel, layerHash& layerStorage) {
  LayerChains out;
  while (layerStorage.Len != 0) {
    auto [chain, status] = orderTris(tris, zLevel, layerStorage);
    out.looseTriangle += status.looseTriangle;
    out.duplicateTriangle += status.duplicateTriangle;
    // Classified before the next line moves the chain away.
    const bool filled = status.perfectLoop && isFilledArea(tris, chain);
    out.loops.push_back({std::move(chain), status.perfectLoop, filled});
  }
  return out;
}

LayerStats drawLayer(const std::vector<Tri>& tris, int32_t layerID, float zLevel,
                     const LayerChains& chains, const Placement& place, LayerDrawer& drawer) {
  LayerStats st;
  st.totalLoops = static_cast<int>(chains.loops.size());
  st.looseTriangle = chains.looseTriangle;
  st.duplicateTriangle = chains.duplicateTriangle;
  std::vector<points> malfunctionedLoop;
  for (const LayerChains::Loop& loop : chains.loops) {
    points segs = cutTris(tris, zLevel, loop.tris);
    st.totalPoints += static_cast<int>(segs.size());
    if (loop.closed) {
      segmentDraw(drawer, segs, loop.filled, place);
    } else {
      malfunctionedLoop.push_back(std::move(segs));
      ++st.faultyLoops;
    }
  }
  Log.Add("STL", kLogNotice, "Extracting Layer", layerID, "- Z Level", zLevel);
  if (st.faultyLoops >= 1) {
    auto [contours, merged] = mergeFaultyLoops(malfunctionedLoop);
    st.mergedLines = merged;
    for (const points& c : contours) segmentDraw(drawer, c, true, place);
  }
  // Duplicates alone do not bring up this record.
  if (st.faultyLoops > 0 || st.looseTriangle > 0) {
    // mergedLines counts pairs, so 3 joins are reported as 6 segments.
    Log.AddRepair("STL", "Issue on layer ", layerID, "detected - Faulty Contours", st.faultyLoops, "/",
            st.totalLoops, "- Recovered Loose Triangles", st.looseTriangle, "- Duplicate Triangles",
            st.duplicateTriangle, "- Recovered Segments", 2 * st.mergedLines, "- Total Points",
            st.totalPoints);
  }
  return st;
}

}  // namespace plyframe
