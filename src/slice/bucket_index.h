// Open-addressing map from a layer store's bucket keys to ranges of its entry
// array: one allocation per layer instead of one per bucket, and lookups that
// touch one or two cache lines.  Sized once for the number of keys to come.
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

}  // namespace plyframe
