// Segment drawing and layer assembly: one STL layer from a plane height and
// a window of the sorted triangle table to a filled LayerDrawer.
//
// The steps read as select -> order -> cut -> classify/repair -> draw; the
// layer's render worker then calls Render on the drawer.
#pragma once

#include <cstdint>
#include <vector>

#include "plyframe/stl.h"
#include "render/layer_drawer.h"
#include "slice/triangle_cut.h"
#include "slice/triangle_store.h"

namespace plyframe {

// Per-layer counters, as the "Issue on layer" record reports them.
struct LayerStats {
  int totalLoops = 0;         // contours ordered
  int totalPoints = 0;        // segments cut, over all contours
  int faultyLoops = 0;        // contours that did not close
  int looseTriangle = 0;
  int duplicateTriangle = 0;
  int mergedLines = 0;        // pairs of open contours joined
};

// Pixel coordinates are kept within this magnitude (far outside any frame)
// so that a corrupt coordinate cannot overflow the area sums; a point that
// is not a number is left out.
constexpr float kMaxPixelCoordinate = 1e7f;

// Straight distance in double precision; exactly 0 for equal points.
double pointDistance2d(float x1, float y1, float x2, float y2);

// Whether (x1, y1) is the end to take first when coming from (fx, fy): an end
// equal to (fx, fy) wins, otherwise the strictly nearer one; a tie takes the
// second end first.
bool firstPointCloser(float fx, float fy, float x1, float y1, float x2, float y2);

// Segments are placed in image pixels by place (Y up, as STL meshes are).
// Draws one contour: its segments end to end, each entered from the end
// nearer to the previous one (the first segment from the end farther from
// the second segment; a tie starts at its second end), then closes the area
// as solid (fill) or hole.  Fewer than two segments draw nothing.
void segmentDraw(LayerDrawer& drawer, const points& ps, bool fill, const Placement& place);

// A layer's contours as chains of triangles, as the loop ordering finds them
// at one plane, with what drawing needs of each.  It depends on the plane
// only through the side of it that each corner lies on, so every plane
// between the same two corner heights has the same chains (CrossingSet tells
// the sweep when that holds); only the cut points move with the plane.
struct LayerChains {
  struct Loop {
    std::vector<uint32_t> tris;  // in contour order
    std::vector<Tri> corners;    // the same triangles' corners, read in order when cutting
    bool closed = true;          // the chain closed on itself
    bool filled = false;         // solid (closed loops only)
  };
  std::vector<Loop> loops;  // in the order found
  int looseTriangle = 0;
  int duplicateTriangle = 0;
};

// Orders every triangle of layerStorage (which it empties) into chains.
LayerChains orderLayer(float zLevel, layerHash& layerStorage);

// Cuts the chains at zLevel and draws them as buildLayer does, with its records.
LayerStats drawLayer(int32_t layerID, float zLevel, const LayerChains& chains, const Placement& place,
                     LayerDrawer& drawer);

// Builds the layer's contours into drawer and writes the "Extracting Layer"
// record and, when contours stayed open or needed loose bridges, the
// "Issue on layer" record.  Closed loops are drawn first, in the order
// found, then the joined and unjoined open contours, always as solid.
// layerStorage holds the triangles that the plane crosses (selectLayerTris).
LayerStats buildLayer(const std::vector<Tri>& tris, int32_t layerID, float zLevel,
                      layerHash& layerStorage, const Placement& place, LayerDrawer& drawer);
// The same, selecting from the window start..end of the sorted table.
LayerStats buildLayer(const std::vector<Tri>& tris, int32_t layerID, float zLevel, uint32_t start,
                      uint32_t end, const Placement& place, LayerDrawer& drawer);

}  // namespace plyframe
