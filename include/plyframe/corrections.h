// Print corrections: how the layers are made to print true to size and how
// their anti-aliased edges are exposed.  Every one is off by default; with
// all of them off the layer images are exactly those of an uncorrected run.
//
// Geometry (millimetres, on the layer's region as the painter resolves it,
// before rasterising):
//  - XYOffsetMM grows (> 0) or shrinks (< 0) every solid region's outer
//    boundary; HoleOffsetMM grows (> 0) or shrinks (< 0) the holes on their
//    own.  Without HoleOffsetGiven holes follow the region: they shrink by
//    XYOffsetMM (a plain offset of the region).
//  - ElephantFootMM shrinks the solid region of layer 1 (holes grow by the
//    same), fading linearly to nothing at layer ElephantFootLayers + 1.  A
//    feature narrower than ElephantFootMinWidthMM is kept as it is; a wider
//    one shrinks at most to that width.
//  - ScaleX, ScaleY scale the model about the centre of its extent before it
//    is placed (printer shrinkage).
// Levels (per pixel, from the pixel's coverage c = level / 255 of the layer
// colour):
//  - AAGamma: the level becomes 255 * c^AAGamma, rounded; 0 thresholds at
//    one half (c >= 1/2 is full, less is 0), 1 leaves the level alone.
//  - MinGrey: a pixel whose level is below it becomes 0 (before AAGamma).
// Output:
//  - Grey: layer images are 8-bit greyscale PNGs (colour type 0); only for a
//    grey layer colour (R = G = B) and no colour mask.
#pragma once

#include <cstdint>

#include "plyframe/geometry.h"

namespace plyframe {

struct PrintCorrections {
  double XYOffsetMM = 0;
  double HoleOffsetMM = 0;
  bool HoleOffsetGiven = false;
  double ElephantFootMM = 0;
  int32_t ElephantFootLayers = 1;
  double ElephantFootMinWidthMM = 0.2;
  double ScaleX = 1, ScaleY = 1;
  double AAGamma = 1;
  int32_t MinGrey = 0;
  bool Grey = false;

  // Offset of the outer boundaries and of the holes on layer n, millimetres
  // (positive grows the solid region outward / grows the hole), the
  // elephant foot's part left out.
  double OuterOffsetMM() const { return XYOffsetMM; }
  double HoleGrowthMM() const { return HoleOffsetGiven ? HoleOffsetMM : -XYOffsetMM; }
  // The elephant-foot shrink of layer n (from 1), millimetres.
  double ElephantFootOn(int32_t n) const {
    if (!(ElephantFootMM > 0) || n < 1 || n > ElephantFootLayers || ElephantFootLayers < 1) return 0;
    return ElephantFootMM * double(ElephantFootLayers + 1 - n) / double(ElephantFootLayers);
  }
  // Whether any layer's geometry changes / any level changes.
  bool Geometric() const {
    return XYOffsetMM != 0 || HoleGrowthMM() != 0 || ElephantFootMM > 0;
  }
  bool Scaled() const { return ScaleX != 1 || ScaleY != 1; }
  bool Levels() const { return AAGamma != 1 || MinGrey > 0; }
};

// The extent b scaled by (sx, sy) about its centre (as Placement scales the
// model); an empty extent stays as it is.
Boundries ScaleBoundries(const Boundries& b, double sx, double sy);

}  // namespace plyframe
