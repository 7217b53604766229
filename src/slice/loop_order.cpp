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

// A chain of local numbers that grows at both ends: back holds the start
// triangle and the tail, front the head in reverse (front.back() is the
// first triangle).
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
  Orderer(float z, layerHash& l, uint32_t limit) : z_(z), l_(l), limit_(limit) {}

  std::pair<std::vector<uint32_t>, loopStruct> run() {
    ch_.back.push_back(l_.popLocal());
    for (;;) {
      extend(/*atHead=*/false);
      if (connectedTri(l_.tri(ch_.first()), l_.tri(ch_.last()), z_).connected) return finish();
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
  void attach(bool atHead, uint32_t local) {
    l_.removeLocal(local);
    (atHead ? ch_.front : ch_.back).push_back(local);
  }

  // Where the bucket walk would first meet a candidate: the first corner of
  // the end triangle whose bucket lists it, then its add order (its local
  // number) within that bucket.
  struct Meet {
    int corner = 3;
    uint32_t local = 0;
    bool operator<(const Meet& o) const { return corner != o.corner ? corner < o.corner : local < o.local; }
  };
  // How many entries the bucket of key holds for the triangle with corners c.
  static int entriesIn(uint32_t key, const Tri& c) {
    int n = 0;
    for (const Vertex& v : c.v) n += bucketKey(v.x, v.y) == key;
    return n;
  }
  Meet meet(uint32_t local) const {
    const Tri& c = l_.tri(local);
    for (int i = 0; i < 3; ++i)
      if (entriesIn(keys_[i], c) > 0) return Meet{i, local};
    return Meet{3, local};
  }
  void setKeys(const Tri& E) {
    for (int i = 0; i < 3; ++i) keys_[i] = bucketKey(E.v[i].x, E.v[i].y);
  }

  // Repeats scans of the end triangle until one attaches nothing.
  void extend(bool atHead) {
    while (scan(atHead)) {
    }
  }

  // One scan: attaches the connected candidate the walk meets first that
  // does not repeat the end's neighbour, counting every entry of such a
  // repeat met before it (or in the whole scan, when nothing attaches).  A
  // connected candidate shares with the end triangle an edge that crosses
  // the plane, so it is on the list of one of the end's crossing edges.
  bool scan(bool atHead) {
    const uint32_t e = end(atHead);
    const Tri& E = l_.tri(e);  // the store's copies stay put while it orders
    const bool checkRepeat = ch_.size() >= 3;
    const Tri& N = l_.tri(checkRepeat ? neighbour(atHead) : e);
    cands_.clear();
    dups_.clear();
    l_.forEachOnEdges(e, z_, limit_, [&](uint32_t, uint32_t local) {
      const Tri& C = l_.tri(local);
      if (!connectedTri(C, E, z_).connected) return;
      if (checkRepeat && connectedTri(C, N, z_).matches == 3) {
        if (std::find(dups_.begin(), dups_.end(), local) == dups_.end()) dups_.push_back(local);
        return;
      }
      cands_.push_back(local);
    });
    if (dups_.empty()) {
      if (cands_.empty()) return false;
      if (cands_.size() == 1) {  // a closed surface: the one neighbour ahead
        attach(atHead, cands_[0]);
        return true;
      }
    }
    setKeys(E);
    const bool found = !cands_.empty();
    Meet best;
    if (found) {
      best = meet(cands_[0]);
      for (size_t i = 1; i < cands_.size(); ++i) {
        const Meet m = meet(cands_[i]);
        if (m < best) best = m;
      }
    }
    for (uint32_t d : dups_) {
      const Tri& D = l_.tri(d);
      for (int i = 0; i < 3; ++i) {
        if (found && (i > best.corner || (i == best.corner && d > best.local))) break;
        st_.duplicateTriangle += entriesIn(keys_[i], D);
      }
    }
    if (!found) return false;
    attach(atHead, best.local);
    return true;
  }

  // Attaches the loose triangle of smallest measure at the end; false when
  // none.  A bridge shares a corner with the end triangle from which one of
  // its own edges crosses the plane (else its measure is 1e9, never taken).
  bool bridge(bool atHead) {
    const Tri& E = l_.tri(end(atHead));
    constexpr float kNone = 100000000.0f;
    float smallest = kNone;
    uint32_t best = 0;
    bool bestMeetKnown = false;
    Meet bestMeet;
    setKeys(E);
    for (int i = 0; i < 3; ++i)
      l_.forEachAtCorner(E.v[i], z_, limit_, [&](uint32_t, uint32_t local) {
        auto [d, found] = looseConnection(l_.tri(local), E, z_);
        if (!found || !(d <= smallest)) return;
        if (d == smallest) {
          // A tie: the one the walk meets first.
          if (smallest == kNone || local == best) return;
          if (!bestMeetKnown) bestMeet = meet(best);
          bestMeetKnown = true;
          const Meet m = meet(local);
          if (!(m < bestMeet)) return;
          bestMeet = m;
        } else {
          bestMeetKnown = false;
        }
        smallest = d;
        best = local;
      });
    if (smallest == kNone) return false;
    ++st_.looseTriangle;
    attach(atHead, best);
    return true;
  }

  // The chain as local numbers.
  std::pair<std::vector<uint32_t>, loopStruct> finish() {
    std::vector<uint32_t> out;
    out.reserve(ch_.size());
    out.assign(ch_.front.rbegin(), ch_.front.rend());
    out.insert(out.end(), ch_.back.begin(), ch_.back.end());
    return {std::move(out), st_};
  }

  const float z_;
  layerHash& l_;
  const uint32_t limit_;
  Chain ch_;
  loopStruct st_;
  uint32_t keys_[3] = {};          // bucket keys of the end triangle's corners
  std::vector<uint32_t> cands_;    // locals of one scan's connected candidates
  std::vector<uint32_t> dups_;     // locals of skipped repeats
};

}  // namespace

std::pair<std::vector<uint32_t>, loopStruct> orderLocals(float zLevel, layerHash& l, uint32_t crowdLimit) {
  return Orderer(zLevel, l, crowdLimit).run();
}

std::pair<std::vector<uint32_t>, loopStruct> orderTris(const std::vector<Tri>&, float zLevel, layerHash& l,
                                                       uint32_t crowdLimit) {
  auto out = orderLocals(zLevel, l, crowdLimit);
  for (uint32_t& local : out.first) local = l.id(local);
  return out;
}

}  // namespace plyframe
