/*
 * Turns the triangles one plane crosses into contours on a LayerDrawer and counts the chains that
 * did not close. buildLayer empties a filled store chain by chain: orderTris takes a chain out,
 * cutTris makes segments of it, and segmentDraw draws it at once if it closed. Open chains wait
 * until the store is empty, because mergeFaultyLoops works on all of them together. The two
 * renderLayer overloads differ only in how the store is filled.
 */
#include "stl/layer_assembly.h"

#include <cmath>

#include "plyframe/log.h"
#include "stl/loop_order.h"
#include "stl/loop_repair.h"
#include "stl/triangle_store.h"

namespace plyframe {

double pointDistance2d(float x1, float y1, float x2, float y2) {
  // Equal points return before the subtraction, so equal infinities give 0 instead of NaN.
  if (x1 == x2 && y1 == y2) return 0;
  double dx = double(x1) - double(x2);
  double dy = double(y1) - double(y2);
  return std::sqrt(dx * dx + dy * dy);
}

// An exact hit on the first end wins even when both ends lie on (fx, fy); otherwise a tie in
// distance goes to the second end.
bool firstPointCloser(float fx, float fy, float x1, float y1, float x2, float y2) {
  if (x1 == fx && y1 == fy) return true;
  if (x2 == fx && y2 == fy) return false;
  return pointDistance2d(fx, fy, x1, y1) < pointDistance2d(fx, fy, x2, y2);
}

namespace {
float clampPixel(float v) {
  if (v > kMaxPixelCoordinate) return kMaxPixelCoordinate;
  if (v < -kMaxPixelCoordinate) return -kMaxPixelCoordinate;
  return v;
}
void addPoint(LayerDrawer& d, const DrawParams& p, float x, float y) {
  // Y runs opposite to the mesh's y: with pixelSize 0.05, xOffset 100 and yOffset 300, the point
  // (2, 3) lands at (140, 240).
  float X = x / p.pixelSize + p.xOffset;
  float Y = p.yOffset - y / p.pixelSize;
  // clampPixel would pass NaN through, since both its comparisons are then false.
  if (std::isnan(X) || std::isnan(Y)) return;
  d.AddPoint(clampPixel(X), clampPixel(Y));
}
}  // namespace

void segmentDraw(LayerDrawer& drawer, const points& ps, bool fill, const DrawParams& place) {
  if (ps.size() < 2) return;
  const point& a = ps[0];
  const point& b = ps[1];
  const double aa = pointDistance2d(a.x1, a.y1, b.x1, b.y1);
  const double ab = pointDistance2d(a.x1, a.y1, b.x2, b.y2);
  const double ba = pointDistance2d(a.x2, a.y2, b.x1, b.y1);
  const double bb = pointDistance2d(a.x2, a.y2, b.x2, b.y2);
  float tx, ty;
  // The first segment is turned so that its end nearest to the second segment is drawn last. For a
  // = (0,0)-(1,0) and b = (0,0)-(0,1), aa is 0, so a is drawn as (1,0), (0,0) and b continues from
  // there.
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
  // (tx, ty) is the end drawn last; each segment is entered at its nearer end, so segments may be
  // stored in either direction.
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
                      uint32_t end, const DrawParams& place, LayerDrawer& drawer) {
  layerHash layerStorage = selectLayerTris(tris, zLevel, start, end);
  return buildLayer(tris, layerID, zLevel, layerStorage, place, drawer);
}

LayerStats buildLayer(const std::vector<Tri>& tris, int32_t layerID, float zLevel,
                      layerHash& layerStorage, const DrawParams& place, LayerDrawer& drawer) {
  LayerStats st;
  std::vector<points> malfunctionedLoop;
  // Ends because orderTris takes at least one triangle out of the store per call.
  while (layerStorage.Len != 0) {
    ++st.totalLoops;
    auto [closedLoopTris, status] = orderTris(tris, zLevel, layerStorage);
    st.looseTriangle += status.looseTriangle;
    st.duplicateTriangle += status.duplicateTriangle;
    points segs = cutTris(tris, zLevel, closedLoopTris);
    st.totalPoints += static_cast<int>(segs.size());
    if (status.perfectLoop) {
      segmentDraw(drawer, segs, isFilledArea(tris, closedLoopTris), place);
    } else {
      malfunctionedLoop.push_back(std::move(segs));
      ++st.faultyLoops;
    }
  }
  Log.Add("STL", 0, "Extracting Layer", layerID, "- Z Level", zLevel);
  if (st.faultyLoops >= 1) {
    auto [contours, merged] = mergeFaultyLoops(malfunctionedLoop);
    st.mergedLines = merged;
    // Only the segments of open chains were kept, not their triangles, so isFilledArea cannot be
    // asked and merged contours are drawn filled.
    for (const points& c : contours) segmentDraw(drawer, c, true, place);
  }
  if (st.faultyLoops > 0 || st.looseTriangle > 0) {
    Log.Add("STL", -2, "Issue on layer ", layerID, "detected - Faulty Contours", st.faultyLoops, "/",
            st.totalLoops, "- Recovered Loose Triangles", st.looseTriangle, "- Duplicate Triangles",
            st.duplicateTriangle, "- Recovered Segments", 2 * st.mergedLines, "- Total Points",
            st.totalPoints);
  }
  return st;
}

namespace {
// Returns the layer's solid area, square millimetres.
double renderStore(const STL& s, const std::string& file, int32_t LayerID, float zLevel,
                 layerHash& layerStorage, int32_t width, int32_t height) {
  LayerDrawer drawer = NewLayerDrawer(s.R, s.G, s.B, s.pixelSize);
  drawer.CheckBackBeforeEmpty = true;
  const DrawParams place{static_cast<float>(s.pixelSize), s.xOffset, s.yOffset};
  buildLayer(s.tris, LayerID, zLevel, layerStorage, place, drawer);
  drawer.Render(LayerID, file, s.maskLen, &s.mask, width, height, s.Dimming, s.Wall, s.DimAmount,
                s.DimSkip);
  return double(drawer.TotalSolidArea) * drawer.PxToML;
}
}  // namespace

void STL::renderLayer(const std::string& file, int32_t LayerID, float zLevel, uint32_t start,
                      uint32_t end) {
  layerHash layerStorage = selectLayerTris(tris, zLevel, start, end);
  const double area = renderStore(*this, file, LayerID, zLevel, layerStorage, imageWidth(), imageHeight());
  layerFinished(LayerID, file, area);
}

// The sweep hands each job its own copy of the crossing list, so it can update the set while
// workers render.
void STL::renderLayer(const std::string& file, int32_t LayerID, float zLevel,
                      const std::vector<uint32_t>& candidates) {
  layerHash layerStorage = selectLayerTris(tris, zLevel, candidates);
  const double area = renderStore(*this, file, LayerID, zLevel, layerStorage, imageWidth(), imageHeight());
  layerFinished(LayerID, file, area);
}

}  // namespace plyframe
