#include "slice/triangle_store.h"

#include <algorithm>
#include <bit>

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
  edges_.built = corners_.built = false;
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

namespace {
// A coordinate's bits with -0 folded onto 0, so that values equal as floats
// hash alike (NaN equals nothing, so its bits do not matter).
uint32_t coordBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

uint64_t cornerHash64(const Vertex& v) {
  uint64_t h = mix(uint64_t(coordBits(v.x)) << 32 | coordBits(v.y));
  return mix(h ^ coordBits(v.z));
}

// Corners strictly on either side of the plane.
bool crosses(float za, float zb, float zLevel) {
  return (za > zLevel && zLevel > zb) || (za < zLevel && zLevel < zb);
}
}  // namespace

uint32_t cornerHashKey(const Vertex& v) { return static_cast<uint32_t>(cornerHash64(v) >> 32); }

uint32_t edgeHashKey(const Vertex& p, const Vertex& q) {
  uint64_t a = cornerHash64(p), b = cornerHash64(q);
  if (a > b) std::swap(a, b);  // either direction of the edge
  return static_cast<uint32_t>(mix(a * 0x9E3779B97F4A7C15ull ^ b) >> 32);
}

void layerHash::prepareExact(Exact& x, float zLevel, uint32_t crowded, bool corners) {
  const uint32_t zBits = std::bit_cast<uint32_t>(zLevel);
  if (x.built && x.zBits == zBits && x.crowded == crowded) return;
  x.built = true;
  x.zBits = zBits;
  x.crowded = crowded;
  if (dirty_) build();
  // The triangles to index: those with a corner in a crowded bucket.
  std::vector<uint32_t> take;
  for (uint32_t l = 0; l < ids_.size(); ++l) {
    if (!alive_[l]) continue;
    const Vertex* v = copies_[l].v;
    for (int a = 0; a < 3; ++a)
      if (buckets_.find(bucketKey(v[a].x, v[a].y))->count > crowded) {
        take.push_back(l);
        break;
      }
  }
  // A crossing triangle has two crossing edges, each mostly shared with one
  // neighbour, and three corners that start one, each shared by several.
  x.index.reset(corners ? take.size() / 2 : take.size());
  // Counting sort by key, as build() does for the buckets.
  auto eachKey = [&](auto&& f) {
    for (uint32_t l : take) {
      const Vertex* v = copies_[l].v;
      const bool cross[3] = {crosses(v[0].z, v[1].z, zLevel), crosses(v[1].z, v[2].z, zLevel),
                             crosses(v[2].z, v[0].z, zLevel)};
      for (int a = 0; a < 3; ++a) {
        const int b = a == 2 ? 0 : a + 1;
        if (!corners) {
          if (cross[a]) f(edgeHashKey(v[a], v[b]), l);  // edge a -> b
        } else if (cross[a] || cross[a == 0 ? 2 : a - 1]) {
          f(cornerHashKey(v[a]), l);  // an edge from corner a crosses
        }
      }
    }
  };
  eachKey([&](uint32_t k, uint32_t) { ++x.index[k].count; });
  uint32_t offset = 0;
  x.index.forEach([&](Range& r) {
    r.begin = offset;
    offset += r.count;
    r.count = 0;
  });
  x.locals.resize(offset);
  eachKey([&](uint32_t k, uint32_t l) {
    Range& r = *x.index.find(k);
    x.locals[r.begin + r.count++] = l;
  });
}

uint32_t layerHash::bucketEntries(float x, float y) {
  if (dirty_) build();
  const Range* r = buckets_.find(bucketKey(x, y));
  return r ? r->count : 0;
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
