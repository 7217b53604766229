// Layer triangle store: the triangles that one plane crosses, with removal,
// an arbitrary pick and a lookup of the remaining triangles by the 1 mm
// bucket of a corner (see bucketKey in slice/triangle_z.h).
//
// Each render worker builds its own store (selectLayerTris) and drops it when
// the layer is done; the triangle table behind it is shared and only read.
//
// Layout: the stored triangles get local numbers in add order and a compact
// copy of their corners (the ordering reads these many times).  For find,
// their corner entries are grouped by bucket into one flat array (in add
// order, corners in order 0, 1, 2 within a bucket), found through an
// open-addressing map from bucket key to range (see bucket_index.h for why
// not a node-based map), built on the first find after adds.  Removal only
// clears a flag; lookups skip removed entries.
//
// The loop ordering does not walk buckets: it asks exact lists keyed by
// hashes of the plane-crossing edges and of the corners they start from
// (forEachOnEdges, forEachAtCorner), which hold only triangles that can be
// chained or bridged, and reconstructs from the bucket keys the order in
// which a bucket walk would have met them.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "plyframe/stl.h"
#include "slice/bucket_index.h"
#include "slice/triangle_z.h"

namespace plyframe {

struct layerHash {
  explicit layerHash(const std::vector<Tri>& table) : s(&table) {}

  // Puts triangle triID into the store; adding a stored triangle again does nothing.
  void add(uint32_t triID);
  // Makes room for n triangles in all.
  void reserve(size_t n);
  // The stored triangles with a corner in the bucket of (x, y), once per such
  // corner, in bucket order, leaving out whatever rem holds.  May list
  // triangles with no corner at (x, y) at all.
  std::vector<uint32_t> find(float x, float y);
  // Takes one stored triangle out and returns its index (the lowest local
  // number still stored); 0 on an empty store.
  uint32_t pop();
  // Takes triangle triID out; a triangle not stored is ignored.
  void remove(uint32_t triID);

  // Calls f(triID, local) for every stored triangle entry in the bucket of
  // (x, y), in bucket order, until f returns true.  f may remove triangles.
  // Returns whether f stopped the walk.
  template <class F>
  bool forEachInBucket(float x, float y, F&& f);

  // Exact lookups for the loop ordering at the plane zLevel, built on first
  // use for a height and kept until the next add.  An edge "crosses" zLevel
  // when its corners' z lie strictly on either side of it; corners are equal
  // as in sameVertex (0 and -0 alike; NaN never).
  //  forEachOnEdges(local, ...): for each crossing edge of the stored
  //    triangle `local` in turn (edge a from corner a to corner a+1 mod 3),
  //    every stored triangle with a crossing edge whose corners equal that
  //    edge's, maybe `local` itself;
  //  forEachAtCorner(p, ...): every stored triangle with a corner equal to p
  //    from which an edge crosses;
  // each list in add order, at most `limit` of them.  f(triID, local) is
  // called once per matching edge or corner of a triangle (a triangle may come
  // twice) and, rarely (two keys' hashes alike), for one that does not match:
  // callers run their exact tests on what they get.  Removed triangles and
  // those in rem are left out, and walking a list drops its removed entries
  // for good, so a list costs what its stored triangles cost.
  template <class F>
  void forEachOnEdges(uint32_t local, float zLevel, uint32_t limit, F&& f);
  template <class F>
  void forEachAtCorner(const Vertex& p, float zLevel, uint32_t limit, F&& f);

  // Takes one stored triangle out (the lowest local number still stored)
  // and returns its local number; Len must not be 0.
  uint32_t popLocal();
  // Takes out the triangle with local number `local` (as given to f above).
  void removeLocal(uint32_t local);
  // The stored copy of the triangle with local number `local`: the ordering
  // reads this compact per-layer copy instead of the table.
  const Tri& tri(uint32_t local) const { return copies_[local]; }
  // The table index of the triangle with local number `local`.
  uint32_t id(uint32_t local) const { return ids_[local]; }

  std::vector<uint32_t> rem;         // find leaves these out; nothing fills it
  const std::vector<Tri>* s;         // the shared triangle table
  uint32_t Len = 0;                  // number of stored triangles
  bool malfunctioned = false;        // declared flag, unused

 private:
  using Range = BucketIndex::Range;
  struct Entry {
    uint32_t id, local;
  };
  void build();
  bool inRem(uint32_t id) const;
  // Walks one exact list: removed entries are unlinked, those in rem only skipped.
  template <class F>
  void walk(KeyLists& lists, uint32_t list, uint32_t limit, F&& f) {
    lists.walk(list, [&](uint32_t l) { return alive_[l] != 0; }, limit, [&](uint32_t l) {
      if (rem.empty() || !inRem(ids_[l])) f(ids_[l], l);
    });
  }
  // The exact lookups for one plane height (see forEachOnEdges).  Corners:
  // one list per corner.  Edges: most crossing edges belong to two
  // triangles, so each edge (local * 3 + a) names its partner edge directly
  // in `partner`; an edge of three or more triangles names a list instead
  // (kCrowded set), and one that crosses alone, or not at all, is kAlone.
  // (A store would need 700 million triangles, 25 GB of copies, before an
  // edge number reached kCrowded.)
  static constexpr uint32_t kAlone = 0xFFFFFFFFu;
  static constexpr uint32_t kCrowded = 0x80000000u;
  struct Exact {
    bool built = false;
    uint32_t zBits = 0;  // the plane height they were built for, as bits
    KeyLists lists;
    std::vector<uint32_t> partner;
  };
  void prepareEdges(float zLevel);
  void prepareCorners(float zLevel);

  std::vector<uint32_t> ids_;     // stored triangles, local number = position
  std::vector<Tri> copies_;       // their corners, per local number
  std::vector<uint8_t> alive_;    // per local number
  std::vector<Entry> entries_;    // corner entries grouped by bucket
  BucketIndex buckets_;
  bool dirty_ = false;
  bool idsSorted_ = true;         // ids_ ascending: remove can binary-search
  uint32_t popCursor_ = 0;

  Exact edges_, corners_;  // built on first use, the corners only for bridges
};

// Hash key of a corner in the exact lists: equal corners give equal keys,
// different ones almost always different keys.  An edge's key is the xor of
// its corners' keys (either direction alike).
uint64_t cornerHashKey(const Vertex& v);

// Selects the triangles of the window start..end (inclusive) that the plane
// at zLevel crosses: not flat (three equal z), lowest z <= zLevel <= highest z,
// both ends included, in increasing index order.  A triangle with a NaN z is
// never selected.
layerHash selectLayerTris(const std::vector<Tri>& tris, float zLevel, uint32_t start, uint32_t end);
// The same selection over a list of candidate indexes in increasing order
// (the sweep's crossing set, see slice/crossing_set.h): the same triangles in
// the same order as the window that the list was taken from.
layerHash selectLayerTris(const std::vector<Tri>& tris, float zLevel,
                          const std::vector<uint32_t>& candidates);

template <class F>
bool layerHash::forEachInBucket(float x, float y, F&& f) {
  if (dirty_) build();
  const Range* range = buckets_.find(bucketKey(x, y));
  if (!range) return false;
  const Entry* e = entries_.data() + range->begin;
  const Entry* end = e + range->count;
  for (; e != end; ++e) {
    if (!alive_[e->local]) continue;
    if (!rem.empty() && inRem(e->id)) continue;
    if (f(e->id, e->local)) return true;
  }
  return false;
}

template <class F>
void layerHash::forEachOnEdges(uint32_t local, float zLevel, uint32_t limit, F&& f) {
  if (!edges_.built || edges_.zBits != std::bit_cast<uint32_t>(zLevel)) prepareEdges(zLevel);
  if (limit == 0) return;
  for (size_t ref = 3 * size_t(local), end = ref + 3; ref != end; ++ref) {
    const uint32_t p = edges_.partner[ref];
    if (p == kAlone) continue;
    if (p & kCrowded) {
      walk(edges_.lists, p & ~kCrowded, limit, f);
      continue;
    }
    const uint32_t other = p / 3;
    if (alive_[other] && (rem.empty() || !inRem(ids_[other]))) f(ids_[other], other);
  }
}

template <class F>
void layerHash::forEachAtCorner(const Vertex& p, float zLevel, uint32_t limit, F&& f) {
  if (!corners_.built || corners_.zBits != std::bit_cast<uint32_t>(zLevel)) prepareCorners(zLevel);
  walk(corners_.lists, corners_.lists.find(cornerHashKey(p)), limit, f);
}

}  // namespace plyframe
