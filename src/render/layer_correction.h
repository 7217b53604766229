// Geometric print corrections of one layer: the outer boundaries and the
// holes of the layer's region offset on their own, and the elephant foot of
// the bottom layers, done on polygons (Clipper) before the layer is
// rasterised.
//
// The region is first resolved as the painter paints it (render.cpp): the
// polygons largest first, each one even-odd within itself, a solid laid over
// what is there, a hole cut out of it; with checkBackBeforeEmpty a hole
// whose first point's pixel is unlit is laid as a solid.  Two departures,
// both on broken contours only: the check-back test reads whether the
// pixel's centre lies in the region painted so far (not its grey level),
// and a contour that winds twice round a point fills it (non-zero, not
// even-odd).
//
// A layer whose contours are simple and apart (no two meet), as a slice's
// usually are, is resolved from the contours' nesting, and each contour is
// offset by itself with its inner corners cut where the offset edges cross;
// when the offset contours are again simple and apart, they are the result.
// Otherwise the polygon library resolves and offsets the layer.
//
// Offsets (millimetres; converted to each axis's pixels, so non-square
// pixels are offset by the same distance across and down) use mitred joins
// (limit 3, as a square grows to a square); openings for the elephant
// foot's minimum width use round joins.  Coordinates are held as integers
// of 1/1024 pixel, so a corrected edge sits within 1/1024 pixel of its
// exact place.
#pragma once

#include <cstdint>

#include "plyframe/geometry.h"

namespace plyframe {

// Which way the last correction on this thread took (for tests and the
// bench): whether its region and its offsets needed clipping.
struct CorrectionWay {
  bool regionClipped = false;
  bool offsetClipped = false;
};
const CorrectionWay& LastCorrectionWay();

struct LayerCorrection {
  double pixelWidthMM = 0, pixelHeightMM = 0;  // of an image pixel
  double outerMM = 0;        // outer boundaries grow by it (negative: shrink)
  double holeMM = 0;         // holes grow by it (negative: shrink)
  double footMM = 0;         // elephant foot of layer 1, millimetres (0: none)
  int32_t footLayers = 1;    // fading to nothing at layer footLayers + 1
  double footMinWidthMM = 0; // features narrower are kept; wider ones shrink at most to it
  // Resolve and offset every layer by clipping, also one whose contours are
  // simple and apart (the slow way, that the fast one is checked against).
  bool clipEvery = false;

  // The elephant-foot shrink of layer n, millimetres.
  double FootOn(int32_t n) const;
  // Whether layer n changes at all.
  bool Changes(int32_t n) const { return outerMM != 0 || holeMM != 0 || FootOn(n) > 0; }

  // Replaces areas by the corrected region of layer n, as solid outer
  // contours and hole contours (nested ones with smaller areas, so that the
  // painter's order draws them right without the check-back rule).  Sets
  // *hadRegion when the region before correction had an area inside the
  // width x height frame.  Leaves areas alone when layer n does not change.
  // False (areas cleared) when the polygon library refused the coordinates.
  bool Apply(Area& areas, bool checkBackBeforeEmpty, int32_t n, int32_t width, int32_t height,
             bool* hadRegion) const;

 private:
  void correct(Area& areas, bool checkBackBeforeEmpty, int32_t n, int32_t width, int32_t height,
               bool* hadRegion) const;
};

}  // namespace plyframe
