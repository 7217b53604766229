/*
 * Sizes the per-plate layer table and computes the pixel offsets that place a model in the image.
 * Mode 0 adds no shift, mode 2 shifts by half the frame, and any other mode centres the model's
 * bounds. OffsetCalcSTL subtracts its second value from the frame height, while OffsetCalc returns
 * it without that flip.
 */
#include "plyframe/geometry.h"

#include <cstddef>

namespace plyframe {

areaStruct PlateArea;

void areaStruct::Init(int32_t plateID, int32_t layersCount) {
  PlateID = plateID;
  // assign also resets entries left from an earlier plate; a negative count gives an empty table.
  Layers.assign(layersCount > 0 ? static_cast<std::size_t>(layersCount) : 0, LayerInfo{});
}

namespace {
struct Extent {
  double dx, dy;  // model width and height in pixels
};
// Differences are taken in single precision, then widened for the division.
Extent ExtentPixels(double p, const Boundries& b) {
  float w = b.Xmax - b.Xmin;
  float h = b.Ymax - b.Ymin;
  return {static_cast<double>(w) / p, static_cast<double>(h) / p};
}
}  // namespace

std::pair<float, float> OffsetCalcSTL(uint8_t positionMode, double pixelSize, int32_t pHeight,
                                      int32_t pWidth, const Boundries& bounds) {
  const double W = pWidth, H = pHeight;
  const float Hf = static_cast<float>(pHeight);
  switch (positionMode) {
    case 0:
      return {0.0f, Hf};
    case 2:
      return {static_cast<float>(W / 2.0), Hf - static_cast<float>(H / 2.0)};
    default: {
      Extent e = ExtentPixels(pixelSize, bounds);
      // For W = 1000, pixelSize 0.05 and X from 10 to 30, dx is 400 and x = 300 - 200 = 100: the
      // model's edges, at 200 and 600, move to 300 and 700.
      float x = static_cast<float>((W - e.dx) / 2 - static_cast<double>(bounds.Xmin) / pixelSize);
      float y = static_cast<float>((H - e.dy) / 2 - static_cast<double>(bounds.Ymin) / pixelSize);
      return {x, Hf - y};
    }
  }
}

std::pair<float, float> OffsetCalc(uint8_t positionMode, double pixelSize, int32_t pHeight,
                                   int32_t pWidth, const Boundries& bounds) {
  const double W = pWidth, H = pHeight;
  switch (positionMode) {
    case 0:
      return {0.0f, 0.0f};
    case 2:
      // Integer halves: a width of 1001 gives 500 here, but 500.5 in OffsetCalcSTL.
      return {static_cast<float>(pWidth / 2), -static_cast<float>(pHeight / 2)};
    default: {
      Extent e = ExtentPixels(pixelSize, bounds);
      float x = static_cast<float>((W - e.dx) / 2 - static_cast<double>(bounds.Xmin) / pixelSize);
      float y = static_cast<float>((H - e.dy) / 2 - static_cast<double>(bounds.Ymin) / pixelSize);
      return {x, y};
    }
  }
}

}  // namespace plyframe
