#include "slice/loop_order.h"

#include <algorithm>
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
  return {0.0f, false};
}

namespace {

// A chain that grows at both ends: back holds the start triangle and the
// tail, front the head in reverse (front.back() is the first triangle).
struct Chain {
  std::vector<uint32_t> front, back;
  size_t size() const { return front.size() + back.size(); }
  uint32_t at(size_t i) const {
    return i < front.size() ? front[front.size() - 1 - i] : back[i - front.size()];
  }
  uint32_t first() const { return at(0); }
  uint32_t last() const { return at(size() - 1); }
};

class Orderer {
 public:
  Orderer(const std::vector<Tri>& tris, float z, layerHash& l, uint32_t walkLimit)
      : t_(tris), z_(z), l_(l), walkLimit_(walkLimit) {}

  std::pair<std::vector<uint32_t>, loopStruct> run() {
    ch_.back.push_back(l_.pop());
    for (;;) {
      extend(/*atHead=*/false);
      if (connectedTri(t_[ch_.first()], t_[ch_.last()], z_).connected) return finish();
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
  uint32_t end(bool atHead) const { return atHead ? ch_.first() : ch_.last(); }
  // The end triangle's neighbour in the chain (needs two or more triangles).
  uint32_t neighbour(bool atHead) const { return atHead ? ch_.at(1) : ch_.at(ch_.size() - 2); }
  void attach(bool atHead, uint32_t id, uint32_t local) {
    l_.removeLocal(local);
    (atHead ? ch_.front : ch_.back).push_back(id);
  }

  // The bucket walk visits, for each corner i of the end
  // triangle in turn, the entries of that corner's 1 mm bucket in add order
  // (a triangle once per corner it has in the bucket).  The candidates that
  // can matter share a crossing edge (attach) or a corner (bridge) with the
  // end triangle, so they come from the exact index; where the walk would
  // first meet each one follows from the bucket keys of its corners and its
  // local number, which is its add order.
  struct Meet {
    int corner = 3;       // first corner of the end triangle whose bucket lists it
    uint32_t local = 0;   // position within that bucket's walk
    bool operator<(const Meet& o) const { return corner != o.corner ? corner < o.corner : local < o.local; }
  };
  // How many entries the bucket of key holds for the triangle with corners c.
  static int entriesIn(uint32_t key, const Tri& c) {
    int n = 0;
    for (const Vertex& v : c.v) n += bucketKey(v.x, v.y) == key;
    return n;
  }
  static Meet firstMeet(const uint32_t keys[3], const Tri& c, uint32_t local) {
    for (int i = 0; i < 3; ++i)
      if (entriesIn(keys[i], c) > 0) return Meet{i, local};
    return Meet{};
  }
  // Gathers the live candidates of the end triangle into cands_ (a triangle
  // may come twice; judging it twice gives the same answer).
  template <class Lookup>
  void gather(Lookup&& lookup) {
    cands_.clear();
    lookup([&](uint32_t id, uint32_t local) { cands_.emplace_back(id, local); });
  }

  // Repeats scans of the end triangle's corners until one attaches nothing.
  // A scan walks the three buckets unless they are all crowded, and then asks
  // the exact index; both attach the same triangle.
  void extend(bool atHead) {
    for (;;) {
      const Tri E = t_[end(atHead)];
      if (!(smallBuckets(E) ? walkScan(atHead, E) : exactScan(atHead, E))) return;
    }
  }

  // The exact index covers the triangles with a corner in a crowded bucket;
  // a triangle sharing an edge or a corner with E has a corner in one of E's
  // buckets, so a scan may ask it only when all three are crowded.
  bool smallBuckets(const Tri& E) {
    for (const Vertex& v : E.v)
      if (l_.bucketEntries(v.x, v.y) <= walkLimit_) return true;
    return false;
  }

  bool walkScan(bool atHead, const Tri& E) {
    for (int vi = 0; vi < 3; ++vi) {
      const Vertex v = E.v[vi];
      const bool attached = l_.forEachInBucket(v.x, v.y, [&](uint32_t c, uint32_t local) {
        const Tri& C = l_.tri(local);
        if (!connectedTri(C, E, z_).connected) return false;
        if (ch_.size() >= 3 && connectedTri(C, t_[neighbour(atHead)], z_).matches == 3) {
          ++st_.duplicateTriangle;
          return false;
        }
        attach(atHead, c, local);
        return true;
      });
      if (attached) return true;
    }
    return false;
  }

  bool exactScan(bool atHead, const Tri& E) {
    // A connected candidate shares with E an edge that crosses the plane.
    gather([&](auto&& add) {
      for (int a = 0; a < 3; ++a) {
        const int b = a == 2 ? 0 : a + 1;
        l_.forEachOnEdge(E.v[a], E.v[b], z_, walkLimit_, add);
      }
    });
    uint32_t keys[3];
    for (int i = 0; i < 3; ++i) keys[i] = bucketKey(E.v[i].x, E.v[i].y);
    // The walk attaches the connected candidate it meets first that does
    // not repeat the end's neighbour; every entry of such a repeat met
    // before that (or in the whole scan, when nothing attaches) is counted.
    bool found = false;
    Meet best;
    uint32_t bestId = 0, bestLocal = 0;
    dups_.clear();
    for (const auto& [id, local] : cands_) {
      const Tri& C = l_.tri(local);
      if (!connectedTri(C, E, z_).connected) continue;
      if (ch_.size() >= 3 && connectedTri(C, t_[neighbour(atHead)], z_).matches == 3) {
        if (std::find(dups_.begin(), dups_.end(), local) == dups_.end()) dups_.push_back(local);
        continue;
      }
      const Meet m = firstMeet(keys, C, local);
      if (!found || m < best) {
        found = true;
        best = m;
        bestId = id;
        bestLocal = local;
      }
    }
    for (uint32_t d : dups_) {
      const Tri& D = l_.tri(d);
      for (int i = 0; i < 3; ++i) {
        if (found && (i > best.corner || (i == best.corner && d > best.local))) break;
        st_.duplicateTriangle += entriesIn(keys[i], D);
      }
    }
    if (!found) return false;
    attach(atHead, bestId, bestLocal);
    return true;
  }

  // Attaches the loose triangle of smallest measure at the end; false when none.
  bool bridge(bool atHead) {
    const Tri E = t_[end(atHead)];
    constexpr float kNone = 100000000.0f;
    float smallest = kNone;
    uint32_t bestId = 0, bestLocal = 0;
    if (smallBuckets(E)) {
      for (int vi = 0; vi < 3; ++vi) {
        const Vertex v = E.v[vi];
        l_.forEachInBucket(v.x, v.y, [&](uint32_t c, uint32_t local) {
          auto [d, found] = looseConnection(l_.tri(local), E, z_);
          if (found && d < smallest) {
            smallest = d;
            bestId = c;
            bestLocal = local;
          }
          return false;
        });
      }
    } else {
      // A bridge shares a corner with E from which one of its edges crosses.
      gather([&](auto&& add) {
        for (int i = 0; i < 3; ++i) l_.forEachAtCorner(E.v[i], z_, walkLimit_, add);
      });
      uint32_t keys[3];
      for (int i = 0; i < 3; ++i) keys[i] = bucketKey(E.v[i].x, E.v[i].y);
      Meet best;
      for (const auto& [id, local] : cands_) {
        auto [d, found] = looseConnection(l_.tri(local), E, z_);
        if (!found || !(d < kNone)) continue;
        // Smallest measure; on a tie the one the walk meets first.
        const Meet m = firstMeet(keys, l_.tri(local), local);
        if (d < smallest || (d == smallest && m < best)) {
          smallest = d;
          best = m;
          bestId = id;
          bestLocal = local;
        }
      }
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
  const uint32_t walkLimit_;
  Chain ch_;
  loopStruct st_;
  std::vector<std::pair<uint32_t, uint32_t>> cands_;  // (triangle, local) of one scan
  std::vector<uint32_t> dups_;                        // locals of skipped repeats
};

}  // namespace

std::pair<std::vector<uint32_t>, loopStruct> orderTris(const std::vector<Tri>& tris, float zLevel,
                                                       layerHash& l, uint32_t walkLimit) {
  return Orderer(tris, zLevel, l, walkLimit).run();
}

}  // namespace plyframe
