// Orientation accumulator: twice the signed area of a contour, edge by edge.
#pragma once

#include <cstdint>

namespace plyframe {

// With image coordinates (Y down) the sum of (x2 - x1) * (y1 + y2) is positive
// for a contour running counter-clockwise on the image.  The last accepted
// point survives reset(), so a new contour starting where the previous one
// ended does not count its first edge.
struct angelCount {
  float sum = 0;
  float prevX = 0, prevY = 0;
  int32_t counter = 0;

  void AddPoint(float x, float y) {
    if (x == prevX && y == prevY) return;
    if (counter > 0) sum = (x - prevX) * (prevY + y) + sum;
    prevX = x;
    prevY = y;
    ++counter;
  }
  // Adds the closing point, answers (true unless the sum is negative), resets.
  bool IsClockwise(float x, float y) {
    AddPoint(x, y);
    bool answer = !(sum < 0);
    reset();
    return answer;
  }
  void reset() {
    counter = 0;
    sum = 0;
  }
};

}  // namespace plyframe
