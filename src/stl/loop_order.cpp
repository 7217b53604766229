/*
 * Takes one chain of triangles out of a layer store, each linked to the next by an edge the plane
 * cuts or, failing that, by a shared corner. An Orderer pops a start triangle and grows the tail
 * until its two ends connect. A stuck tail is bridged to the loose triangle with the shortest
 * distance; when there is none, the chain is marked imperfect and grown from the head. Later calls
 * continue with what is left in the store.
 */
#include "stl/loop_order.h"

#include <cmath>

namespace plyframe {

Connection connectedTri(const Tri& a, const Tri& b, float zLevel) {
  int count = 0, firstMatch = -1, secondMatch = -1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (sameVertex(a.v[i], b.v[j])) {
        ++count;
        if (firstMatch < 0)
          firstMatch = i;
        else
          secondMatch = i;
      }
  Connection c;
  c.matches = static_cast<uint8_t>(count);
  // Exactly two matches mean a shared edge, which must also cross the plane strictly: corner
  // heights 1 and 3 connect at zLevel 2 but not at 3.
  if (count != 2) return c;
  float A = a.v[firstMatch].z, B = a.v[secondMatch].z;
  c.connected = (A > zLevel && zLevel > B) || (A < zLevel && zLevel < B);
  return c;
}

double pointDistance3d(const Vertex& a, const Vertex& b) {
  double dx = double(a.x) - double(b.x);
  double dy = double(a.y) - double(b.y);
  double dz = double(a.z) - double(b.z);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float closestPoint(const Tri& a, const Tri& b, int aOmit, int bOmit, float zLevel) {
  const Vertex& S = a.v[aOmit];
  // This start value is returned when no corner of a lies across the plane from S, as when S is on
  // the plane; bridge then rejects the candidate, as it exceeds kNone.
  double shortest = 999999999;
  for (int i = 0; i < 3; ++i) {
    const Vertex& va = a.v[i];
    bool across = (va.z > zLevel && zLevel > S.z) || (va.z < zLevel && zLevel < S.z);
    if (!across) continue;
    for (int j = 0; j < 3; ++j) {
      if (i == aOmit && j == bOmit) continue;
      double d = pointDistance3d(va, b.v[j]);
      if (d < shortest) shortest = d;
    }
  }
  return static_cast<float>(shortest);
}

std::pair<float, bool> looseConnection(const Tri& a, const Tri& b, float zLevel) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (sameVertex(a.v[i], b.v[j])) return {closestPoint(a, b, i, j, zLevel), true};
  // The distance 0 means nothing without the flag: a caller that ignored it would take this for
  // the best candidate.
  return {0.0f, false};
}

namespace {

// A chain that grows at both ends: back holds the start triangle and the
// tail, front the head in reverse (front.back() is the first triangle).
struct Chain {
  std::vector<uint32_t> front, back;
  size_t size() const { return front.size() + back.size(); }
  // With front {7, 8} and back {3, 4} the chain reads 8, 7, 3, 4.
  uint32_t at(size_t i) const {
    return i < front.size() ? front[front.size() - 1 - i] : back[i - front.size()];
  }
  uint32_t first() const { return at(0); }
  uint32_t last() const { return at(size() - 1); }
};

class Orderer {
 public:
  Orderer(const std::vector<Tri>& tris, float z, layerHash& l) : t_(tris), z_(z), l_(l) {}

  std::pair<std::vector<uint32_t>, loopStruct> run() {
    // The store must not be empty: pop would return 0, which is also a valid index.
    ch_.back.push_back(l_.pop());
    for (;;) {
      extend(/*atHead=*/false);
      if (connectedTri(t_[ch_.first()], t_[ch_.last()], z_).connected) return finish();
      if (!bridge(false)) break;
    }
    // The tail can neither grow nor bridge, so closure is not tested again; the head only gathers
    // more of the open chain.
    st_.perfectLoop = false;
    for (;;) {
      extend(true);
      if (!bridge(true)) break;
    }
    return finish();
  }

 private:
  uint32_t end(bool atHead) const { return atHead ? ch_.first() : ch_.last(); }
  // The end triangle's neighbour in the chain (needs two or more triangles).
  uint32_t neighbour(bool atHead) const { return atHead ? ch_.at(1) : ch_.at(ch_.size() - 2); }
  void attach(bool atHead, uint32_t id, uint32_t local) {
    // Removal keeps later scans from attaching the same triangle again, and so makes the extend
    // and bridge loops run out.
    l_.removeLocal(local);
    (atHead ? ch_.front : ch_.back).push_back(id);
  }

  // Repeats scans of the end triangle's corners until one attaches nothing.
  void extend(bool atHead) {
    for (;;) {
      const Tri E = t_[end(atHead)];
      bool attached = false;
      for (int vi = 0; vi < 3 && !attached; ++vi) {
        const Vertex v = E.v[vi];
        attached = l_.forEachInBucket(v.x, v.y, [&](uint32_t c, uint32_t local) {
          const Tri& C = l_.tri(local);
          if (!connectedTri(C, E, z_).connected) return false;
          // A connected candidate with the neighbour's three corners would turn the chain back on
          // itself. It stays in the store and is counted again whenever a scan meets it.
          if (ch_.size() >= 3 && connectedTri(C, t_[neighbour(atHead)], z_).matches == 3) {
            ++st_.duplicateTriangle;
            return false;
          }
          attach(atHead, c, local);
          return true;
        });
      }
      if (!attached) return;
    }
  }

  // Attaches the loose triangle of smallest measure at the end; false when none.
  bool bridge(bool atHead) {
    const Tri E = t_[end(atHead)];
    constexpr float kNone = 100000000.0f;
    float smallest = kNone;
    uint32_t bestId = 0, bestLocal = 0;
    for (int vi = 0; vi < 3; ++vi) {
      const Vertex v = E.v[vi];
      l_.forEachInBucket(v.x, v.y, [&](uint32_t c, uint32_t local) {
        auto [d, found] = looseConnection(l_.tri(local), E, z_);
        // Strictly smaller, so the first candidate met wins a tie, and smallest stays kNone when
        // none qualifies.
        if (found && d < smallest) {
          smallest = d;
          bestId = c;
          bestLocal = local;
        }
        return false;
      });
    }
    if (smallest == kNone) return false;
    ++st_.looseTriangle;
    attach(atHead, bestId, bestLocal);
    return true;
  }

  std::pair<std::vector<uint32_t>, loopStruct> finish() {
    std::vector<uint32_t> out;
    out.reserve(ch_.size());
    out.assign(ch_.front.rbegin(), ch_.front.rend());
    out.insert(out.end(), ch_.back.begin(), ch_.back.end());
    return {std::move(out), st_};
  }

  const std::vector<Tri>& t_;
  const float z_;
  layerHash& l_;
  Chain ch_;
  loopStruct st_;
};

}  // namespace

std::pair<std::vector<uint32_t>, loopStruct> orderTris(const std::vector<Tri>& tris, float zLevel,
                                                       layerHash& l) {
  return Orderer(tris, zLevel, l).run();
}

}  // namespace plyframe
