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

void layerHash::reserve(size_t n) {
  ids_.reserve(n);
  copies_.reserve(n);
  alive_.reserve(n);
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
// A coordinate's bits with -0 folded onto 0 (adding +0 does that), so that
// values equal as floats hash alike (NaN equals nothing, so its bits do not
// matter).
uint64_t coordBits(float f) { return std::bit_cast<uint32_t>(f + 0.0f); }

// Corners strictly on either side of the plane.
bool crosses(float za, float zb, float zLevel) {
  return (za > zLevel && zLevel > zb) || (za < zLevel && zLevel < zb);
}
}  // namespace

// Edge keys xor two corner keys, so a corner key must not be linear in the
// bits (the last multiplication sees to that): else every edge between two
// heights at one x, y would have one key.
uint64_t cornerHashKey(const Vertex& v) {
  uint64_t h = (coordBits(v.x) | coordBits(v.y) << 32) * 0x9E3779B97F4A7C15ull;
  h ^= coordBits(v.z) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 31;
  return h * 0xFF51AFD7ED558CCDull;
}

void layerHash::prepareEdges(float zLevel) {
  const uint32_t zBits = std::bit_cast<uint32_t>(zLevel);
  if (edges_.built && edges_.zBits == zBits) return;
  edges_.built = true;
  edges_.zBits = zBits;
  const size_t n = ids_.size();
  std::vector<uint32_t>& partner = edges_.partner;
  partner.assign(3 * n, kAlone);
  // The crossing edges with their keys.  Removed triangles too: the
  // ordering asks for the edges of the chain's end, which is no longer stored.
  struct Edge {
    uint64_t key;
    uint32_t ref;
  };
  std::vector<Edge> edges;
  edges.reserve(2 * n);  // a triangle crosses the plane with at most two edges
  for (uint32_t l = 0; l < n; ++l) {
    const Vertex* v = copies_[l].v;
    const bool cross[3] = {crosses(v[0].z, v[1].z, zLevel), crosses(v[1].z, v[2].z, zLevel),
                           crosses(v[2].z, v[0].z, zLevel)};
    if (!(cross[0] || cross[1] || cross[2])) continue;
    const uint64_t h[3] = {cornerHashKey(v[0]), cornerHashKey(v[1]), cornerHashKey(v[2])};
    for (int a = 0; a < 3; ++a)
      if (cross[a]) edges.push_back(Edge{h[a] ^ h[a == 2 ? 0 : a + 1], 3 * l + uint32_t(a)});
  }
  // Pairs up edges with equal keys: the first edge of a key waits in its
  // slot, the second becomes its partner, a third turns the key into a list
  // (the earlier two first, in add order) that partner names with kCrowded.
  // Slots keep 32 bits of the key: keys alike in those are taken as one, and
  // the ordering's exact tests sort them out.
  struct Slot {
    uint32_t key;
    uint32_t first;  // edge ref, kAlone: free slot
  };
  size_t cap = 16;
  while (cap < 2 * edges.size()) cap *= 2;  // about one key per two edges
  std::vector<Slot> slots(cap, Slot{0, kAlone});
  int shift = 64;
  for (size_t c = cap; c > 1; c >>= 1) --shift;
  auto home = [&](uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift); };
  edges_.lists.reset(0);
  constexpr size_t kAhead = 8;  // the table is bigger than the caches on big layers
  for (size_t k = 0; k < edges.size(); ++k) {
    if (k + kAhead < edges.size()) __builtin_prefetch(&slots[home(edges[k + kAhead].key)]);
    const uint64_t key = edges[k].key;
    const uint32_t ref = edges[k].ref, key32 = uint32_t(key >> 32);
    size_t i = home(key);
    while (slots[i].first != kAlone && slots[i].key != key32) i = (i + 1) & (cap - 1);
    Slot& slot = slots[i];
    if (slot.first == kAlone) {
      slot = Slot{key32, ref};
      continue;
    }
    const uint32_t mate = partner[slot.first];
    if (mate == kAlone) {
      partner[slot.first] = ref;
      partner[ref] = slot.first;
      continue;
    }
    uint32_t list = mate & ~kCrowded;
    if (!(mate & kCrowded)) {
      list = edges_.lists.newList();
      edges_.lists.addTo(list, slot.first / 3);
      edges_.lists.addTo(list, mate / 3);
      partner[slot.first] = partner[mate] = kCrowded | list;
    }
    edges_.lists.addTo(list, ref / 3);
    partner[ref] = kCrowded | list;
  }
}

void layerHash::prepareCorners(float zLevel) {
  const uint32_t zBits = std::bit_cast<uint32_t>(zLevel);
  if (corners_.built && corners_.zBits == zBits) return;
  corners_.built = true;
  corners_.zBits = zBits;
  // Each corner is shared by several triangles.
  corners_.lists.reset(ids_.size() / 2, 3 * ids_.size());
  for (uint32_t l = 0; l < ids_.size(); ++l) {
    if (!alive_[l]) continue;
    const Vertex* v = copies_[l].v;
    const bool cross[3] = {crosses(v[0].z, v[1].z, zLevel), crosses(v[1].z, v[2].z, zLevel),
                           crosses(v[2].z, v[0].z, zLevel)};
    for (int a = 0; a < 3; ++a)  // an edge from corner a crosses
      if (cross[a] || cross[a == 0 ? 2 : a - 1]) corners_.lists.add(cornerHashKey(v[a]), l);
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

uint32_t layerHash::popLocal() {
  while (popCursor_ < alive_.size() && !alive_[popCursor_]) ++popCursor_;
  const uint32_t local = popCursor_;
  removeLocal(local);
  return local;
}

uint32_t layerHash::pop() {
  if (Len == 0) return 0;
  return ids_[popLocal()];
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
  store.reserve(std::min<size_t>(size_t(end) - start + 1, 1u << 16));
  for (uint32_t i = start; i <= end; ++i)
    if (reachesPlane(tris[i], zLevel)) store.add(i);
  return store;
}

layerHash selectLayerTris(const std::vector<Tri>& tris, float zLevel,
                          const std::vector<uint32_t>& candidates) {
  layerHash store(tris);
  store.reserve(candidates.size());
  for (uint32_t i : candidates)
    if (i < tris.size() && reachesPlane(tris[i], zLevel)) store.add(i);
  return store;
}

}  // namespace plyframe
