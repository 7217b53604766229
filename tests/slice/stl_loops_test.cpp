// Loop ordering, repair and fill classification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "slice/loop_order.h"
#include "slice/loop_repair.h"
#include "slice/stl_fixture.h"
#include "slice/triangle_store.h"

namespace plyframe::test {
namespace {

// A band of 2 * sides triangles around a prism from z 0 to 1: every one
// crosses z 0.5 and each shares a crossing edge with both neighbours.
std::vector<Tri> Band(int sides, float radius) {
  std::vector<Tri> t;
  auto P = [&](int i, float z) {
    double a = 2 * M_PI * (i % sides) / sides;
    return Vertex{float(radius * std::cos(a)), float(radius * std::sin(a)), z};
  };
  for (int i = 0; i < sides; ++i) {
    t.push_back(T(P(i, 0), P(i + 1, 0), P(i + 1, 1)));
    t.push_back(T(P(i, 0), P(i + 1, 1), P(i, 1)));
  }
  return t;
}

// A store holding ids, with `first` added first so that the walk starts there.
layerHash StoreStartingAt(const std::vector<Tri>& t, const std::vector<uint32_t>& ids, uint32_t first) {
  layerHash s(t);
  s.add(first);
  for (uint32_t id : ids)
    if (id != first) s.add(id);
  return s;
}

std::vector<uint32_t> Iota(size_t n) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint32_t(i);
  return v;
}

TEST(StlOrder, ClosedRingIsOnePerfectLoopWhateverTheStart) {
  for (float radius : {0.4f, 3.0f, 40.0f}) {  // few or many corners per bucket
    std::vector<Tri> band = Band(12, radius);
    for (uint32_t start = 0; start < band.size(); ++start) {
      layerHash s = StoreStartingAt(band, Iota(band.size()), start);
      auto [chain, st] = orderTris(band, 0.5f, s);
      ASSERT_TRUE(st.perfectLoop) << "start " << start << " radius " << radius;
      EXPECT_EQ(st.looseTriangle, 0);
      EXPECT_EQ(st.duplicateTriangle, 0);
      EXPECT_EQ(chain.size(), band.size());
      EXPECT_EQ(chain.front(), start);
      EXPECT_EQ(s.Len, 0u);
      // Each step crosses a shared edge.
      for (size_t i = 1; i < chain.size(); ++i)
        EXPECT_TRUE(connectedTri(band[chain[i]], band[chain[i - 1]], 0.5f).connected);
    }
  }
}

TEST(StlOrder, RingWithOneTriangleMissingIsBridgedOrLeftOpen) {
  std::vector<Tri> band = Band(10, 3);
  std::vector<uint32_t> ids;
  for (uint32_t id : Iota(band.size()))
    if (id != 7) ids.push_back(id);  // triangle 7 is missing
  int bridged = 0, open = 0;
  for (uint32_t start : ids) {
    layerHash s = StoreStartingAt(band, ids, start);
    std::multiset<uint32_t> seen;
    int chains = 0;
    while (s.Len) {
      auto [chain, st] = orderTris(band, 0.5f, s);
      ++chains;
      seen.insert(chain.begin(), chain.end());
      if (st.perfectLoop) {
        // Closed through a bridge, or a walk that ran into the gap after one
        // step: two triangles always pass the closing test.
        EXPECT_TRUE(st.looseTriangle >= 1 || chain.size() == 2) << "start " << start;
        ++bridged;
      } else {
        ++open;
      }
    }
    EXPECT_EQ(seen, std::multiset<uint32_t>(ids.begin(), ids.end())) << "start " << start;
    EXPECT_LE(chains, 2);
  }
  EXPECT_GT(bridged + open, 0);
}

TEST(StlOrder, ShortChains) {
  // Two triangles sharing one crossing edge: a perfect loop of two.
  std::vector<Tri> t = {T({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), T({0, 0, 0}, {0, 0, 1}, {0, 1, 0}),
                        T({7, 7, 0}, {8, 7, 1}, {7, 8, 1})};
  layerHash s = StoreStartingAt(t, {0, 1}, 0);
  auto [two, st2] = orderTris(t, 0.5f, s);
  EXPECT_EQ(two, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(st2.perfectLoop);
  // A triangle that touches nothing: alone and open.
  layerHash lone = StoreStartingAt(t, {2}, 2);
  auto [one, st1] = orderTris(t, 0.5f, lone);
  EXPECT_EQ(one, (std::vector<uint32_t>{2}));
  EXPECT_FALSE(st1.perfectLoop);
  EXPECT_EQ(st1.looseTriangle, 0);
}

TEST(StlOrder, RepeatedFacetIsSkippedOnceTheChainHoldsThree) {
  // A strip A-B-C and B' repeating B; corners in distinct buckets.
  const Vertex b0{0.5f, 0.5f, 0}, b1{2.5f, 0.5f, 0}, b2{4.5f, 0.5f, 0}, t0{1.5f, 2.5f, 1},
      t1{3.5f, 2.5f, 1};
  std::vector<Tri> t = {T(b0, b1, t0), T(b1, t1, t0), T(b1, b2, t1), T(b1, t1, t0)};
  layerHash s = StoreStartingAt(t, {0, 1, 2, 3}, 0);
  auto [chain, st] = orderTris(t, 0.5f, s);
  // A takes B (met before B'); from C, B' repeats C's neighbour B and is
  // skipped once per bucket it is met in (b1's and t1's); it is then the
  // loose bridge at C, and A closes on it.
  EXPECT_EQ(chain, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(st.duplicateTriangle, 2);
  EXPECT_EQ(st.looseTriangle, 1);
  EXPECT_TRUE(st.perfectLoop);
}

TEST(StlOrder, BridgeMeasure) {
  // a and b share corner (0,0,0); a's corner above the plane is 1 from b's (0,1,1).
  Tri a = T({0, 0, 0}, {0, 0, 1}, {5, 0, 0});
  Tri b = T({0, 0, 0}, {3, 0, 0}, {0, 1, 1});
  auto [d, found] = looseConnection(a, b, 0.5f);
  EXPECT_TRUE(found);
  EXPECT_EQ(d, 1.0f);
  // Shared corner on the plane: nothing lies strictly across from it.
  EXPECT_EQ(closestPoint(a, b, 0, 0, 0.0f), 1000000000.0f);
  EXPECT_FALSE(looseConnection(a, T({9, 9, 9}, {8, 8, 8}, {7, 7, 7}), 0.5f).second);
  EXPECT_EQ(pointDistance3d({0, 0, 0}, {2, 3, 6}), 7.0);
}

// The loops of one plane of a mesh.
std::vector<std::vector<uint32_t>> Loops(const std::vector<Tri>& t, float z) {
  layerHash s = selectLayerTris(t, z, 0, uint32_t(t.size() - 1));
  std::vector<std::vector<uint32_t>> out;
  while (s.Len) {
    auto [chain, st] = orderTris(t, z, s);
    EXPECT_TRUE(st.perfectLoop);
    out.push_back(chain);
  }
  return out;
}

TEST(StlRepair, SolidOrHoleFromTheLoopsOwnTriangles) {
  std::vector<Tri> cube = Box(-5, -5, 0, 5, 5, 10);
  auto loops = Loops(cube, 5);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_TRUE(isFilledArea(cube, loops[0]));
  ReverseFacets(cube);
  EXPECT_FALSE(isFilledArea(cube, loops[0]));

  std::vector<Tri> plate = PlateWithHole(10, 4, 0, 5, 16);
  loops = Loops(plate, 2.5f);
  ASSERT_EQ(loops.size(), 2u);
  for (const auto& loop : loops) {
    float maxX = -1e9f;
    for (uint32_t id : loop)
      for (const Vertex& v : plate[id].v) maxX = std::max(maxX, v.x);
    const bool outer = maxX > 5;
    EXPECT_EQ(isFilledArea(plate, loop), outer) << (outer ? "outer wall" : "hole wall");
  }
  // Zero-area triangles: a tie, which is a hole.
  std::vector<Tri> flat = {T({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), T({5, 0, 0}, {5, 0, 1}, {5, 0, 2})};
  EXPECT_FALSE(isFilledArea(flat, {0, 1}));
}

point Seg(float x1, float y1, float x2, float y2) { return point{x1, y1, x2, y2, false}; }

bool Eq(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool Same(const points& a, const points& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!Eq(a[i].x1, b[i].x1) || !Eq(a[i].y1, b[i].y1) || !Eq(a[i].x2, b[i].x2) || !Eq(a[i].y2, b[i].y2))
      return false;
  return true;
}

TEST(StlRepair, MergeJoinsOpenContoursWithinTheWindowOnly) {
  const points A = {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0)};
  // One contour: unchanged whatever its ends.
  auto [single, m0] = mergeFaultyLoops({A});
  EXPECT_EQ(m0, 0);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(Same(single[0], A));

  struct Case {
    const char* name;
    points b;
    bool joined;
  } cases[] = {
      {"0.05 apart on both axes", {Seg(2.05f, 0.05f, 3, 3), Seg(3, 3, 4, 4)}, true},
      {"0.1 apart in x", {Seg(-0.1f, 0, -3, -3), Seg(-3, -3, -4, -4)}, false},
      {"0.1 apart in y", {Seg(2, 0.1f, 3, 3), Seg(3, 3, 4, 4)}, false},
      {"first ends meet", {Seg(-0.05f, 0, -1, -1), Seg(-1, -1, -2, -2)}, true},
      {"inner end of an end segment", {Seg(9, 9, 9, 8), Seg(9, 8, 1.02f, 0.01f)}, true},
  };
  for (const Case& c : cases) {
    auto [out, merged] = mergeFaultyLoops({A, c.b});
    EXPECT_EQ(merged, c.joined ? 1 : 0) << c.name;
    if (c.joined) {
      ASSERT_EQ(out.size(), 1u) << c.name;
      points want = A;
      want.insert(want.end(), c.b.begin(), c.b.end());  // nothing reversed
      EXPECT_TRUE(Same(out[0], want)) << c.name;
    } else {
      ASSERT_EQ(out.size(), 2u) << c.name;
      EXPECT_TRUE(Same(out[0], A));
    }
  }
  // The first contour close to both others joins the lower position.
  const points B = {Seg(2.01f, 0, 5, 5)}, C = {Seg(-0.01f, 0, -5, -5)};
  auto [out, merged] = mergeFaultyLoops({A, B, C});
  EXPECT_EQ(merged, 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(Same(out[0], points{A[0], A[1], B[0]}));
  EXPECT_TRUE(Same(out[1], C));
}

// The plain pairwise pass, as a reference for the indexed one.
std::pair<std::vector<points>, int> PlainMerge(const std::vector<points>& loops) {
  if (loops.size() == 1) return {loops, 0};
  std::vector<points> out;
  std::vector<bool> used(loops.size());
  int merged = 0;
  for (size_t i1 = 0; i1 < loops.size(); ++i1)
    for (size_t i2 = 0; i2 < loops.size(); ++i2) {
      if (i1 == i2 || used[i1] || used[i2]) continue;
      const points &a = loops[i1], &b = loops[i2];
      if (pointClose(a.front(), b.front(), 0.1) || pointClose(a.back(), b.back(), 0.1) ||
          pointClose(a.front(), b.back(), 0.1) || pointClose(a.back(), b.front(), 0.1)) {
        ++merged;
        points m = a;
        m.insert(m.end(), b.begin(), b.end());
        out.push_back(m);
        used[i1] = used[i2] = true;
      }
    }
  for (size_t i = 0; i < loops.size(); ++i)
    if (!used[i]) out.push_back(loops[i]);
  return {out, merged};
}

TEST(StlRepair, ManyContoursMergeAsThePlainPass) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const float span = 0.5f + round * 0.3f;  // from crowded to sparse
    std::uniform_real_distribution<float> u(-span, span), hub(-0.08f, 0.08f);
    std::vector<points> loops(40 + round * 13);
    for (points& p : loops) {
      int n = 1 + int(rng() % 3);
      for (int i = 0; i < n; ++i) p.push_back(Seg(u(rng), u(rng), u(rng), u(rng)));
      // From round 30, most contours start within a few hundredths of the
      // origin: many ends in one cell, most of them settled early.
      if (round >= 30 && rng() % 4 != 0) {
        p.front().x1 = hub(rng);
        p.front().y1 = hub(rng);
      }
      if (rng() % 17 == 0) p.back().x2 = NAN;
      if (rng() % 19 == 0) p.front().y1 = INFINITY;
    }
    auto [got, gm] = mergeFaultyLoops(loops);
    auto [want, wm] = PlainMerge(loops);
    ASSERT_EQ(gm, wm) << "round " << round;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(Same(got[i], want[i])) << round << "/" << i;
  }
}

}  // namespace
}  // namespace plyframe::test
