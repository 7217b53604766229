// Geometry records shared by every converter, the plate statistics and the
// placement of a model in the frame.
//
// Points and polygons are single-precision image pixels (X right, Y down);
// Boundries holds millimetres.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace plyframe {

struct Point {
  float X = 0;
  float Y = 0;
};

// Placement of model millimetres in image pixels, built once per conversion
// after the extent pass: X = x / scaleX + xOffset; Y = yOffset - y / scaleY
// when the model's Y grows upward (SLC, STL), else y / scaleY + yOffset
// (SVG, whose Y already grows downward like the image rows).  Single
// precision throughout.
//
// Display geometry (plyframe/display.h) rides on the same transform: the
// model is first turned by quarter turns clockwise as seen in the image
// (exact: coordinates swap and change sign), and the placed point is then
// mirrored about the image (X = mirrorWidth - X, Y = mirrorHeight - Y).
struct Placement {
  float scaleX = 1, scaleY = 1;    // millimetres per image pixel
  float xOffset = 0, yOffset = 0;  // image pixels
  bool yUp = false;                // rows are flipped
  uint8_t turns = 0;               // quarter turns clockwise in the image, 0-3
  bool mirrorX = false, mirrorY = false;
  float mirrorWidth = 0, mirrorHeight = 0;  // image size, pixels
  // The model scaled about (modelCentreX, modelCentreY), model millimetres,
  // before it is turned and placed (PrintCorrections::ScaleX, ScaleY).
  float modelScaleX = 1, modelScaleY = 1;
  float modelCentreX = 0, modelCentreY = 0;
  // Turns model millimetres; clockwise in the image is clockwise seen from
  // above for a Y-up model and counter-clockwise in a Y-down one.
  static void Turn(float& x, float& y, uint8_t turns, bool yUp) {
    const float ox = x, oy = y;
    switch (turns & 3) {
      case 1: x = yUp ? oy : -oy; y = yUp ? -ox : ox; break;
      case 2: x = -ox; y = -oy; break;
      case 3: x = yUp ? -oy : oy; y = yUp ? ox : -ox; break;
      default: break;
    }
  }
  // The point turned and placed, before the mirrors.
  Point Place(float x, float y) const {
    if (modelScaleX != 1 || modelScaleY != 1) {
      x = modelCentreX + (x - modelCentreX) * modelScaleX;
      y = modelCentreY + (y - modelCentreY) * modelScaleY;
    }
    if (turns) Turn(x, y, turns, yUp);
    return Point{x / scaleX + xOffset, yUp ? yOffset - y / scaleY : y / scaleY + yOffset};
  }
  Point Mirror(Point p) const {
    if (mirrorX) p.X = mirrorWidth - p.X;
    if (mirrorY) p.Y = mirrorHeight - p.Y;
    return p;
  }
  Point Apply(float x, float y) const { return Mirror(Place(x, y)); }
};

// One closed contour; the closing edge from the last point to the first is implied.
struct Polygon {
  std::vector<Point> Points;
  bool Filled = false;  // true: solid (layer colour), false: hole (black)
  float Area = 0;       // enclosed area in square pixels, never negative
};

// The closed polygons of one layer.  Less orders the largest area first.
struct Area {
  std::vector<::plyframe::Polygon> Polygon;
  int Len() const { return static_cast<int>(Polygon.size()); }
  bool Less(int i, int j) const { return Polygon[i].Area > Polygon[j].Area; }
  void Swap(int i, int j) { std::swap(Polygon[i], Polygon[j]); }
};

// Extent of a model in millimetres.  An extent to be widened starts at
// min 999999 / max -999999 (see StartBoundries).
struct Boundries {
  float Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
};
inline Boundries StartBoundries() {
  return Boundries{999999, -999999, 999999, -999999, 999999, -999999};
}

// Area statistics of one layer, square millimetres.
struct LayerInfo {
  float TotalSolidArea = 0;
  float LargestArea = 0;
  float SmallestArea = 0;
  int32_t AreaCount = 0;
};

// Area statistics of one build plate; entry k-1 belongs to layer k.
struct areaStruct {
  int32_t PlateID = 0;
  std::vector<LayerInfo> Layers;
  // Replaces Layers with layersCount zeroed entries (a negative count gives none).
  void Init(int32_t plateID, int32_t layersCount);
};

// The process-wide plate statistics.  Empty unless a host calls Init before
// converting; each render then writes its own layer's entry.  Do not resize
// it while a conversion runs.
extern areaStruct PlateArea;

// Placement offsets in pixels for inputs whose Y axis points up (SLC, STL):
// X = x / s + x_offset, Y = y_offset - y / s.
// positionMode: 0 none, 2 origin at the frame centre, anything else centre the extent.
std::pair<float, float> OffsetCalcSTL(uint8_t positionMode, double pixelSize, int32_t pHeight,
                                      int32_t pWidth, const Boundries& bounds);
// Same for inputs whose Y axis points down (SVG): Y = y / s + y_offset.
std::pair<float, float> OffsetCalc(uint8_t positionMode, double pixelSize, int32_t pHeight,
                                   int32_t pWidth, const Boundries& bounds);

}  // namespace plyframe
