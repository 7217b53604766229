#include "slice/crossing_set.h"

#include <algorithm>
#include <limits>

#include "slice/triangle_z.h"

namespace plyframe {

void CrossingSet::update(const std::vector<Tri>& tris, uint32_t start, uint32_t end, float zLevel) {
  if (tris.empty()) return;
  const uint64_t last = std::min<uint64_t>(end, tris.size() - 1);
  for (; next_ <= last; ++next_) ids_.push_back(static_cast<uint32_t>(next_));
  ids_.erase(std::remove_if(ids_.begin(), ids_.end(),
                            [&](uint32_t i) { return i < start || zLevel > triTop(tris[i]); }),
             ids_.end());
  sameSides_ = updated_ && !onCorner_ && zLevel < nextCorner_;
  // Triangles not taken in yet have their bottoms at or above the plane and
  // come in bottom order; a NaN bottom (minus infinity) makes no plane alike.
  float next = next_ < tris.size() ? triBottom(tris[next_]) : std::numeric_limits<float>::infinity();
  bool on = false;
  for (uint32_t i : ids_)
    for (const Vertex& v : tris[i].v) {
      if (v.z == zLevel) on = true;
      else if (v.z > zLevel && v.z < next) next = v.z;
    }
  updated_ = true;
  onCorner_ = on;
  nextCorner_ = next;
}

}  // namespace plyframe
