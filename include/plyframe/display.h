// Display geometry: how the placed model is turned, mirrored and shifted on
// the projector's frame, the pixel height of displays whose pixels are not
// square, and whether a model that does not fit may still be converted.
#pragma once

#include <cstdint>

#include "plyframe/geometry.h"

namespace plyframe {

struct DisplayGeometry {
  bool MirrorX = false;    // the image mirrored left-right (about the frame)
  bool MirrorY = false;    // the image mirrored top-bottom
  int32_t Rotate = 0;      // model turned clockwise in the image: 0, 90, 180 or 270 degrees
  double YRes = 0;         // pixel height in micrometres; 0 or less: square pixels (XYRes)
  double OffsetX = 0;      // millimetres the image content moves right (negative: left)
  double OffsetY = 0;      // millimetres it moves up (negative: down)
  bool StrictFit = false;  // a model that exceeds the frame is an Error and nothing is drawn

  // Quarter turns clockwise (0-3); any other angle counts as 0.
  uint8_t Turns() const {
    switch (Rotate) {
      case 90: return 1;
      case 180: return 2;
      case 270: return 3;
      default: return 0;
    }
  }
};

// The extent of a model turned by quarter turns as Placement::Apply turns its
// points (yUp: the model's Y grows upward).  An empty extent (min above max)
// stays as it is.
Boundries TurnBoundries(const Boundries& b, uint8_t turns, bool yUp);

}  // namespace plyframe
