// Display geometry: the turned extent of a model.
#include <algorithm>

#include "plyframe/display.h"

namespace plyframe {

Boundries TurnBoundries(const Boundries& b, uint8_t turns, bool yUp) {
  if (!(b.Xmin <= b.Xmax) || !(b.Ymin <= b.Ymax) || (turns & 3) == 0) return b;
  float x0 = b.Xmin, y0 = b.Ymin, x1 = b.Xmax, y1 = b.Ymax;
  Placement::Turn(x0, y0, turns, yUp);
  Placement::Turn(x1, y1, turns, yUp);
  Boundries t = b;
  t.Xmin = std::min(x0, x1);
  t.Xmax = std::max(x0, x1);
  t.Ymin = std::min(y0, y1);
  t.Ymax = std::max(y0, y1);
  return t;
}

}  // namespace plyframe
