// Contour collector: one drawer per layer, filled by one thread, then rendered
// by exactly one render worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "render/angel_count.h"

namespace plyframe {

struct RenderParams;

struct LayerDrawer {
  float px = 0, py = 0;             // reserved
  Polygon poly;                     // contour under construction
  Area areas;                       // contours closed so far, in closing order
  angelCount Angel;
  bool CheckBackBeforeEmpty = false;  // a hole on an empty background is painted solid
  uint8_t R = 0, G = 0, B = 0;
  int32_t AreaCount = 0;       // solid contours above 0.01 square pixels
  float TotalSolidArea = 0;    // solid minus hole areas, square pixels
  float SmallestArea = 0;      // smallest solid area above 0.001; 0 while none
  float LargestArea = 0;       // largest solid area; 0 while none
  float PxToML = 0;            // square millimetres per square pixel

  // Appends (x, y) unless it repeats the last point exactly.
  void AddPoint(float x, float y) {
    auto& p = poly.Points;
    if (!p.empty() && p.back().X == x && p.back().Y == y) return;
    p.push_back(Point{x, y});
  }
  // First point of the contour under construction; needs at least one point.
  Point FirstPoint() const { return poly.Points.front(); }
  // Ends the contour as solid (fill) or hole, with its shoelace area.
  void CloseArea(bool fill);

  // Paints, dims, masks and writes the layer image to file (via file + ".tmp")
  // in the frame that params describe (render/render.h), then records the
  // statistics in PlateArea.  The areas are painted sorted largest first,
  // each polygon over the earlier ones (a hole whose first point lies on a
  // pixel without red, or outside the frame, turns solid when
  // CheckBackBeforeEmpty is set); the layer is kept as rows of runs from
  // the rasteriser to the PNG file, never as a pixel frame.
  void Render(int32_t layerNumber, const std::string& file, const RenderParams& params);
};

// A fresh drawer as the converters make one per layer, in colour (r, g, b); PxToML = pixelSize x pixelHeight (the
// pixel's height when pixels are not square, else pixelSize again).
LayerDrawer NewLayerDrawer(uint8_t r, uint8_t g, uint8_t b, double pixelSize, double pixelHeight = 0);

}  // namespace plyframe
