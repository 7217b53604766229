#include "slice/crossing_set.h"

#include <algorithm>
#include <limits>

#include "slice/triangle_z.h"

namespace plyframe {

void CrossingSet::update(const std::vector<Tri>& tris, uint32_t start, uint32_t end, float zLevel) {
  if (tris.empty()) return;
  const uint64_t last = std::min<uint64_t>(end, tris.size() - 1);
  // No corner lies on the last plane or between it and this one, and the
  // window gained nothing: no member ended (its top would be such a corner),
  // none lies before start (it ended too), and the set and its next corner
  // stay as they are.
  if (updated_ && !onCorner_ && zLevel < nextCorner_ && next_ > last) {
    sameSides_ = true;
    return;
  }
  for (; next_ <= last; ++next_) {
    const Tri& t = tris[next_];
    entries_.push_back(Entry{static_cast<uint32_t>(next_), {t.v[0].z, t.v[1].z, t.v[2].z}, triTop(t)});
  }
  sameSides_ = updated_ && !onCorner_ && zLevel < nextCorner_;
  // Triangles not taken in yet have their bottoms at or above the plane and
  // come in bottom order; a NaN bottom (minus infinity) makes no plane alike.
  float next = next_ < tris.size() ? triBottom(tris[next_]) : std::numeric_limits<float>::infinity();
  bool on = false;
  // Drops what the plane has passed and looks at the corners of the rest,
  // in one pass over the set's own copy of the heights.
  ids_.resize(entries_.size());
  size_t kept = 0;
  for (const Entry& e : entries_) {
    if (e.id < start || zLevel > e.top) continue;
    entries_[kept] = e;
    ids_[kept] = e.id;
    ++kept;
    for (float z : e.z) {
      if (z == zLevel) on = true;
      else if (z > zLevel && z < next) next = z;
    }
  }
  entries_.resize(kept);
  ids_.resize(kept);
  updated_ = true;
  onCorner_ = on;
  nextCorner_ = next;
}

}  // namespace plyframe
