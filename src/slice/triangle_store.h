// Layer triangle store: the triangles that one plane crosses, with removal,
// an arbitrary pick and a lookup of the remaining triangles by the 1 mm
// bucket of a corner (see bucketKey in slice/triangle_z.h).
//
// Each render worker builds its own store (selectLayerTris) and drops it when
// the layer is done; the triangle table behind it is shared and only read.
//
// Layout: the stored triangles get local numbers in add order and a compact
// copy of their corners (the walk touches these many times); their corner
// entries are grouped by bucket into one flat array (in add order, corners in
// order 0, 1, 2 within a bucket), found through an open-addressing map from
// bucket key to range (see bucket_index.h for why not a node-based map).  Removal only clears a flag, so lookups skip removed entries; the
// grouping is built lazily on the first query after adds.
//
// Where buckets are crowded (a finely tessellated part puts thousands of
// corners in one), the loop ordering asks an exact index instead
// (forEachOnEdge, forEachAtCorner), keyed by hashes of corner values and of
// the plane-crossing edges, and reconstructs from the bucket keys the order
// in which the bucket walk would have met its candidates.
#pragma once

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
  // Exact lookups for the loop ordering, built on first use for a plane
  // height and kept while nothing is added.  An edge "crosses" zLevel when its
  // corners' z lie strictly on either side of it.
  //  forEachOnEdge: every stored triangle with a crossing edge whose corners
  //    equal p and q (either order);
  //  forEachAtCorner: every stored triangle with a corner equal to p from
  //    which an edge crosses zLevel;
  // in both, only among the triangles with a corner in a bucket of more than
  // `crowded` entries (0: all), so that the index costs what the crowded
  // buckets hold.  Corners are equal as in sameVertex (0 and -0 alike; NaN
  // never).  f(triID, local) is called for each entry in no particular order;
  // a triangle may come more than once, and (rarely, on a hash collision)
  // one that does not match: callers run their exact tests on what they get.
  template <class F>
  void forEachOnEdge(const Vertex& p, const Vertex& q, float zLevel, uint32_t crowded, F&& f);
  template <class F>
  void forEachAtCorner(const Vertex& p, float zLevel, uint32_t crowded, F&& f);

  // Entries (live or not) in the bucket of (x, y): what walking it costs.
  uint32_t bucketEntries(float x, float y);

  // Takes out the triangle with local number `local` (as given to f above).
  void removeLocal(uint32_t local);
  // The stored copy of the triangle with local number `local`: the walk
  // reads candidates from this compact per-layer copy instead of the table.
  const Tri& tri(uint32_t local) const { return copies_[local]; }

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
  // One exact index: local numbers grouped by hash key, for one plane height.
  struct Exact {
    bool built = false;
    uint32_t zBits = 0;    // the plane height it was built for, as bits
    uint32_t crowded = 0;  // and the bucket size above which it indexes
    BucketIndex index;
    std::vector<uint32_t> locals;
  };
  void prepareExact(Exact& x, float zLevel, uint32_t crowded, bool corners);
  template <class F>
  void forEachExact(const BucketIndex& index, const std::vector<uint32_t>& locals, uint32_t key, F&& f);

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

// Hash keys of the exact index (see forEachOnEdge): equal corners give equal
// keys; different corners usually, not always, different ones.
uint32_t cornerHashKey(const Vertex& v);
uint32_t edgeHashKey(const Vertex& p, const Vertex& q);

// Selects the triangles of the window start..end (inclusive) that the plane
// at zLevel crosses: not flat (three equal z), lowest z <= zLevel <= highest z,
// both ends included, in increasing index order.  A triangle with a NaN z is
// never selected.
layerHash selectLayerTris(const std::vector<Tri>& tris, float zLevel, uint32_t start, uint32_t end);
// The same selection over a list of candidate indexes in increasing order
// (the sweep's crossing set, see stl/crossing_set.h): the same triangles in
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
void layerHash::forEachExact(const BucketIndex& index, const std::vector<uint32_t>& locals,
                             uint32_t key, F&& f) {
  const Range* range = index.find(key);
  if (!range) return;
  for (uint32_t i = range->begin, e = range->begin + range->count; i != e; ++i) {
    const uint32_t local = locals[i];
    if (!alive_[local]) continue;
    if (!rem.empty() && inRem(ids_[local])) continue;
    f(ids_[local], local);
  }
}

template <class F>
void layerHash::forEachOnEdge(const Vertex& p, const Vertex& q, float zLevel, uint32_t crowded, F&& f) {
  prepareExact(edges_, zLevel, crowded, false);
  forEachExact(edges_.index, edges_.locals, edgeHashKey(p, q), f);
}

template <class F>
void layerHash::forEachAtCorner(const Vertex& p, float zLevel, uint32_t crowded, F&& f) {
  prepareExact(corners_, zLevel, crowded, true);
  forEachExact(corners_.index, corners_.locals, cornerHashKey(p), f);
}

}  // namespace plyframe
