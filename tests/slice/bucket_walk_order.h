// The loop ordering as a plain bucket walk does it: for each corner of the
// end triangle, the entries of its 1 mm bucket in add order.  Slow (a layer
// can cost its triangles squared) and plain, the reference that the tests and
// the STL fuzzer compare the exact-list ordering (slice/loop_order.h) with.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "slice/loop_order.h"
#include "slice/triangle_store.h"

namespace plyframe::test {

class BucketWalkOrderer {
 public:
  BucketWalkOrderer(const std::vector<Tri>& tris, float z, layerHash& l) : t_(tris), z_(z), l_(l) {}

  std::pair<std::vector<uint32_t>, loopStruct> run() {
    back_.push_back(l_.pop());
    for (;;) {
      extend(false);
      if (connectedTri(t_[first()], t_[last()], z_).connected) return finish();
      if (!bridge(false)) break;
    }
    st_.perfectLoop = false;
    for (;;) {
      extend(true);
      if (!bridge(true)) break;
    }
    return finish();
  }

 private:
  size_t size() const { return front_.size() + back_.size(); }
  uint32_t at(size_t i) const {
    return i < front_.size() ? front_[front_.size() - 1 - i] : back_[i - front_.size()];
  }
  uint32_t first() const { return at(0); }
  uint32_t last() const { return at(size() - 1); }
  uint32_t end(bool head) const { return head ? first() : last(); }
  uint32_t neighbour(bool head) const { return head ? at(1) : at(size() - 2); }
  void attach(bool head, uint32_t id) {
    l_.remove(id);
    (head ? front_ : back_).push_back(id);
  }

  void extend(bool head) {
    for (;;) {
      const Tri E = t_[end(head)];
      bool attached = false;
      for (int vi = 0; vi < 3 && !attached; ++vi) {
        for (uint32_t c : l_.find(E.v[vi].x, E.v[vi].y)) {
          const Tri& C = t_[c];
          if (!connectedTri(C, E, z_).connected) continue;
          if (size() >= 3 && connectedTri(C, t_[neighbour(head)], z_).matches == 3) {
            ++st_.duplicateTriangle;
            continue;
          }
          attach(head, c);
          attached = true;
          break;
        }
      }
      if (!attached) return;
    }
  }

  bool bridge(bool head) {
    const Tri E = t_[end(head)];
    constexpr float kNone = 100000000.0f;
    float smallest = kNone;
    uint32_t best = 0;
    for (int vi = 0; vi < 3; ++vi)
      for (uint32_t c : l_.find(E.v[vi].x, E.v[vi].y)) {
        auto [d, found] = looseConnection(t_[c], E, z_);
        if (found && d < smallest) {
          smallest = d;
          best = c;
        }
      }
    if (smallest == kNone) return false;
    ++st_.looseTriangle;
    attach(head, best);
    return true;
  }

  std::pair<std::vector<uint32_t>, loopStruct> finish() {
    std::vector<uint32_t> out(front_.rbegin(), front_.rend());
    out.insert(out.end(), back_.begin(), back_.end());
    return {out, st_};
  }

  const std::vector<Tri>& t_;
  float z_;
  layerHash& l_;
  std::vector<uint32_t> front_, back_;
  loopStruct st_;
};

}  // namespace plyframe::test
