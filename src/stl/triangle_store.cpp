#include "stl/triangle_store.h"

#include <algorithm>

namespace plyframe {

void layerHash::add(uint32_t triID) {
  if (triID >= s->size()) return;  // not a triangle of the table
  if (!ids_.empty() && triID <= ids_.back()) {
    // Out of order (or a repeat): keep the set semantics.
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] == triID) {
        if (alive_[i]) return;
      }
    idsSorted_ = false;
  }
  ids_.push_back(triID);
  copies_.push_back((*s)[triID]);
  alive_.push_back(1);
  ++Len;
  dirty_ = true;
}

void layerHash::build() {
  dirty_ = false;
  buckets_.reset(ids_.size() / 4);  // a bucket holds several triangles' corners
  // Count the entries per bucket, lay the buckets out, then place the entries
  // in add order so that each bucket keeps the order of adding.
  for (size_t l = 0; l < ids_.size(); ++l) {
    if (!alive_[l]) continue;
    for (const Vertex& v : copies_[l].v) ++buckets_[bucketKey(v.x, v.y)].count;
  }
  uint32_t offset = 0;
  buckets_.forEach([&](Range& range) {
    range.begin = offset;
    offset += range.count;
    range.count = 0;
  });
  entries_.resize(offset);
  for (size_t l = 0; l < ids_.size(); ++l) {
    if (!alive_[l]) continue;
    for (const Vertex& v : copies_[l].v) {
      Range& r = *buckets_.find(bucketKey(v.x, v.y));
      entries_[r.begin + r.count++] = Entry{ids_[l], static_cast<uint32_t>(l)};
    }
  }
}

bool layerHash::inRem(uint32_t id) const {
  return std::find(rem.begin(), rem.end(), id) != rem.end();
}

std::vector<uint32_t> layerHash::find(float x, float y) {
  std::vector<uint32_t> out;
  forEachInBucket(x, y, [&](uint32_t id, uint32_t) {
    out.push_back(id);
    return false;
  });
  return out;
}

void layerHash::removeLocal(uint32_t local) {
  if (local >= alive_.size() || !alive_[local]) return;
  alive_[local] = 0;
  --Len;
}

uint32_t layerHash::pop() {
  while (popCursor_ < alive_.size() && !alive_[popCursor_]) ++popCursor_;
  if (popCursor_ >= alive_.size()) return 0;
  uint32_t id = ids_[popCursor_];
  removeLocal(popCursor_);
  return id;
}

void layerHash::remove(uint32_t triID) {
  if (idsSorted_) {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), triID);
    if (it != ids_.end() && *it == triID) removeLocal(static_cast<uint32_t>(it - ids_.begin()));
    return;
  }
  for (size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == triID && alive_[i]) {
      removeLocal(static_cast<uint32_t>(i));
      return;
    }
}

namespace {
// Not flat (three equal z), lowest z <= zLevel <= highest z; never with a NaN z.
bool reachesPlane(const Tri& t, float zLevel) {
  if (anyNanZ(t)) return false;
  float a = t.v[0].z, b = t.v[1].z, c = t.v[2].z;
  if (a == b && b == c) return false;  // flat: lies in its own plane
  if (triBottom(t) > zLevel) return false;
  if (zLevel > triTop(t)) return false;
  return true;
}
}  // namespace

layerHash selectLayerTris(const std::vector<Tri>& tris, float zLevel, uint32_t start, uint32_t end) {
  layerHash store(tris);
  if (tris.empty() || start > end) return store;
  if (end >= tris.size()) end = static_cast<uint32_t>(tris.size() - 1);
  for (uint32_t i = start; i <= end; ++i)
    if (reachesPlane(tris[i], zLevel)) store.add(i);
  return store;
}

layerHash selectLayerTris(const std::vector<Tri>& tris, float zLevel,
                          const std::vector<uint32_t>& candidates) {
  layerHash store(tris);
  for (uint32_t i : candidates)
    if (i < tris.size() && reachesPlane(tris[i], zLevel)) store.add(i);
  return store;
}

}  // namespace plyframe
