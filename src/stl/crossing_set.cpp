/*
 * Carries candidate triangle indexes, in increasing order, from plane to plane; next_ only moves
 * forward, so a dropped index never returns and planes must not descend.
 */
#include "stl/crossing_set.h"

#include <algorithm>

#include "stl/mesh.h"

namespace plyframe {

void CrossingSet::update(const std::vector<Tri>& tris, uint32_t start, uint32_t end, float zLevel) {
  if (tris.empty()) return;
  const uint64_t last = std::min<uint64_t>(end, tris.size() - 1);
  for (; next_ <= last; ++next_) ids_.push_back(static_cast<uint32_t>(next_));
  ids_.erase(std::remove_if(ids_.begin(), ids_.end(),
                            [&](uint32_t i) { return i < start || zLevel > triTop(tris[i]); }),
             ids_.end());
}

}  // namespace plyframe
