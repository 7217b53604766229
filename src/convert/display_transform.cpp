// Display geometry: the turned extent of a model.
#include <algorithm>

#include "plyframe/corrections.h"
#include "plyframe/display.h"

namespace plyframe {

Boundries TurnBoundries(const Boundries& b, uint8_t turns, bool yUp) {
  // The negated comparisons also catch NaN, so an empty or unordered extent comes back unchanged.
  if (!(b.Xmin <= b.Xmax) || !(b.Ymin <= b.Ymax) || (turns & 3) == 0) return b;
  float x0 = b.Xmin, y0 = b.Ymin, x1 = b.Xmax, y1 = b.Ymax;
  Placement::Turn(x0, y0, turns, yUp);
  Placement::Turn(x1, y1, turns, yUp);
  Boundries t = b;
  // Turning can swap which corner is lower, so the bounds are sorted again to keep Xmin <= Xmax
  // for prepareFrame's check.
  t.Xmin = std::min(x0, x1);
  t.Xmax = std::max(x0, x1);
  t.Ymin = std::min(y0, y1);
  t.Ymax = std::max(y0, y1);
  return t;
}

Boundries ScaleBoundries(const Boundries& b, double sx, double sy) {
  if (!(b.Xmin <= b.Xmax) || !(b.Ymin <= b.Ymax) || (sx == 1 && sy == 1)) return b;
  // Scaling is about the centre, as in startWalk, so the middle stays put: X 10..30 with sx 1.5
  // has centre 20, half-width 15, giving 5..35.
  const double cx = (double(b.Xmin) + b.Xmax) / 2, cy = (double(b.Ymin) + b.Ymax) / 2;
  const double hx = (double(b.Xmax) - b.Xmin) / 2 * sx, hy = (double(b.Ymax) - b.Ymin) / 2 * sy;
  Boundries t = b;
  t.Xmin = static_cast<float>(cx - hx);
  t.Xmax = static_cast<float>(cx + hx);
  t.Ymin = static_cast<float>(cy - hy);
  t.Ymax = static_cast<float>(cy + hy);
  return t;
}

}  // namespace plyframe
