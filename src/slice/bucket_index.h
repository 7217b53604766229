// Two open-addressing maps of a layer store: BucketIndex from the store's
// 1 mm bucket keys to ranges of its entry array, and KeyLists from 64-bit
// hashes (of corners, of edges) to lists of local triangle numbers.  Each is
// one allocation per layer instead of one per key, with lookups that touch
// one or two cache lines.
#pragma once

#include <cstdint>
#include <vector>

namespace plyframe {

class BucketIndex {
 public:
  struct Range {
    uint32_t begin = 0, count = 0;
  };

  // Empties the map, sized for about expectedKeys keys; it grows past that.
  void reset(size_t expectedKeys) {
    size_t cap = 16;
    while (cap < 2 * expectedKeys) cap *= 2;
    size_ = 0;
    alloc(cap);
  }
  // The range of key, created empty when missing.  The reference is valid
  // until the next key is created.
  Range& operator[](uint32_t key) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& s = slots_[probe(key)];
    if (!s.used) {
      s.used = 1;
      s.key = key;
      ++size_;
    }
    return s.range;
  }
  // The range of key, or null.
  const Range* find(uint32_t key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.range;
    }
  }
  Range* find(uint32_t key) { return const_cast<Range*>(static_cast<const BucketIndex*>(this)->find(key)); }
  // Calls f(range) for every key present, in no particular order.
  template <class F>
  void forEach(F&& f) {
    for (Slot& s : slots_)
      if (s.used) f(s.range);
  }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t used = 0;
    Range range;
  };
  // Fibonacci hashing: keys of neighbouring buckets spread over the table.
  size_t home(uint32_t key) const { return size_t((key * 0x9E3779B1u) >> shift_) & mask_; }
  // The slot holding key, or the free slot where it belongs.
  size_t probe(uint32_t key) const {
    size_t i = home(key);
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
  }
  void alloc(size_t cap) {
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    shift_ = 32;
    for (size_t c = cap; c > 1; c >>= 1) --shift_;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    alloc(old.empty() ? 16 : 2 * old.size());
    for (const Slot& s : old)
      if (s.used) slots_[probe(s.key)] = s;
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t mask_ = 0;
  int shift_ = 32;
};

// Lists of local triangle numbers, one per 64-bit key, each in the order
// added.  Lists are filled first and walked afterwards: a walk unlinks the
// entries whose triangle is gone, so a list costs what its live entries cost
// plus each removal once, however often it is walked.
class KeyLists {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Empties the map, sized for about expectedKeys keys and expectedEntries
  // entries; it grows past them.
  void reset(size_t expectedKeys, size_t expectedEntries = 0) {
    size_t cap = 16;
    while (cap < 2 * expectedKeys) cap *= 2;
    alloc(cap);
    lists_.clear();
    lists_.reserve(expectedKeys);
    nodes_.clear();
    nodes_.reserve(expectedEntries);
  }
  // Appends local to the list of key and returns the list's number (kept
  // until the next reset).
  uint32_t add(uint64_t key, uint32_t local) {
    if (2 * (lists_.size() + 1) > slots_.size()) grow();
    Slot& s = slots_[probe(key)];
    if (s.list == kNone) {
      s.key = key;
      s.list = static_cast<uint32_t>(lists_.size());
      lists_.push_back(List{});
    }
    addTo(s.list, local);
    return s.list;
  }
  // A new empty list that no key names; returns its number.
  uint32_t newList() {
    lists_.push_back(List{});
    return static_cast<uint32_t>(lists_.size() - 1);
  }
  // Appends local to list number `list`.
  void addTo(uint32_t list, uint32_t local) {
    List& l = lists_[list];
    const uint32_t n = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{local, kNone});
    if (l.head == kNone)
      l.head = n;
    else
      nodes_[l.tail].next = n;
    l.tail = n;
  }
  // The number of key's list, or kNone.
  uint32_t find(uint64_t key) const {
    if (slots_.empty()) return kNone;
    return slots_[probe(key)].list;
  }
  // Calls f(local) for the entries of list `list` (kNone: none) in order
  // whose alive(local) holds, at most `limit` of them, and unlinks those
  // whose alive(local) is false.  f must not change the lists.
  template <class Alive, class F>
  void walk(uint32_t list, Alive&& alive, uint32_t limit, F&& f) {
    if (list == kNone) return;
    List& l = lists_[list];
    uint32_t prev = kNone, n = l.head, seen = 0;
    while (n != kNone && seen < limit) {
      const Node node = nodes_[n];
      if (!alive(node.local)) {
        (prev == kNone ? l.head : nodes_[prev].next) = node.next;
        if (l.tail == n) l.tail = prev;
        n = node.next;
        continue;
      }
      ++seen;
      f(node.local);
      prev = n;
      n = node.next;
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t list = kNone;  // kNone: free
  };
  struct List {
    uint32_t head = kNone, tail = kNone;
  };
  struct Node {
    uint32_t local, next;
  };
  size_t home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_; }
  size_t probe(uint64_t key) const {
    size_t i = home(key);
    while (slots_[i].list != kNone && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
  }
  void alloc(size_t cap) {
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    shift_ = 64;
    for (size_t c = cap; c > 1; c >>= 1) --shift_;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    alloc(old.empty() ? 16 : 2 * old.size());
    for (const Slot& s : old)
      if (s.list != kNone) slots_[probe(s.key)] = s;
  }

  std::vector<Slot> slots_;
  std::vector<List> lists_;
  std::vector<Node> nodes_;
  size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace plyframe
