// The loop ordering finds its candidates through the store's exact lists;
// this keeps the plain bucket walk beside it and compares the two on seeded
// random triangle soups (shared, repeated and degenerate facets, corners on
// the plane, -0 against 0, several corners per 1 mm bucket), chain by chain
// and counter by counter.  Also checks that a layer crossing a dense wall is
// not quadratic in its triangles (by work done, not by time).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "slice/bucket_walk_order.h"
#include "slice/duplicate_triangles.h"
#include "slice/layer_assembly.h"
#include "slice/loop_order.h"
#include "slice/loop_repair.h"
#include "slice/stl_fixture.h"
#include "slice/triangle_store.h"
#include "slice/triangle_z.h"

namespace plyframe::test {
namespace {

// A soup over a small lattice of corner values, so that corners, edges and
// whole facets repeat; z from {0, 0.5, 1} puts corners on the plane z 0.5.
std::vector<Tri> Soup(std::mt19937& rng, int triangles, int lattice, float spacing) {
  std::uniform_int_distribution<int> coord(0, lattice - 1), zi(0, 2), pct(0, 99);
  auto corner = [&] {
    float x = coord(rng) * spacing, y = coord(rng) * spacing;
    if (x == 0 && pct(rng) < 50) x = -0.0f;
    return Vertex{x, y, zi(rng) * 0.5f};
  };
  std::vector<Tri> t;
  while (int(t.size()) < triangles) {
    const int kind = pct(rng);
    if (kind < 10 && !t.empty()) {
      t.push_back(t[std::uniform_int_distribution<size_t>(0, t.size() - 1)(rng)]);  // repeated facet
    } else if (kind < 40 && !t.empty()) {
      // A neighbour across an edge of an earlier triangle.
      Tri b = t[std::uniform_int_distribution<size_t>(0, t.size() - 1)(rng)];
      b.v[std::uniform_int_distribution<int>(0, 2)(rng)] = corner();
      t.push_back(b);
    } else if (kind < 45) {
      Vertex a = corner();
      t.push_back(T(a, a, corner()));  // degenerate
    } else {
      t.push_back(T(corner(), corner(), corner()));
    }
  }
  return t;
}

TEST(StlOrderExact, SameChainsAsTheBucketWalkOnRandomSoups) {
  // Without a crowd limit on soups of up to 140 triangles; with the default
  // limit on soups small enough that no edge or corner list exceeds it (a
  // triangle is on one list at most twice).
  for (const uint32_t limit : {~0u, kCrowdLimit}) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; ++round) {
      const int lattice = 2 + round % 7;
      const float spacing = (round % 3 == 0) ? 0.25f : (round % 3 == 1 ? 0.7f : 1.5f);
      const int size = limit == kCrowdLimit ? 10 + round % int(kCrowdLimit / 2 - 9) : 20 + round % 120;
      const std::vector<Tri> tris = Soup(rng, size, lattice, spacing);
      const float z = 0.5f;
      layerHash fast = selectLayerTris(tris, z, 0, uint32_t(tris.size() - 1));
      layerHash slow = selectLayerTris(tris, z, 0, uint32_t(tris.size() - 1));
      ASSERT_EQ(fast.Len, slow.Len);
      int chain = 0;
      while (slow.Len != 0) {
        SCOPED_TRACE(::testing::Message() << "limit " << limit << " round " << round << " chain " << chain);
        ASSERT_NE(fast.Len, 0u);
        auto [want, wantSt] = BucketWalkOrderer(tris, z, slow).run();
        auto [got, gotSt] = orderTris(tris, z, fast, limit);
        ASSERT_EQ(got, want);
        EXPECT_EQ(gotSt.perfectLoop, wantSt.perfectLoop);
        EXPECT_EQ(gotSt.looseTriangle, wantSt.looseTriangle);
        EXPECT_EQ(gotSt.duplicateTriangle, wantSt.duplicateTriangle);
        ++chain;
      }
      EXPECT_EQ(fast.Len, 0u);
    }
  }
}

// A ring wall of 2 * sides triangles around a 1 mm tall prism of radius 4 mm:
// about 2 * sides / 25 triangles per 1 mm bucket along the wall.
std::vector<Tri> Wall(int sides) {
  std::vector<Tri> t;
  auto P = [&](int i, float z) {
    const double a = 2 * M_PI * (i % sides) / sides;
    return Vertex{float(4 * std::cos(a)), float(4 * std::sin(a)), z};
  };
  for (int i = 0; i < sides; ++i) {
    t.push_back(T(P(i, 0), P(i + 1, 0), P(i + 1, 1)));
    t.push_back(T(P(i, 0), P(i + 1, 1), P(i, 1)));
  }
  return t;
}

TEST(StlOrderExact, DenseWallIsOneLoopWithoutWalkingItsBuckets) {
  // 40 000 triangles share about 25 buckets; the bucket walk needs some 10^8
  // entry visits for this layer.  Through the exact index the ordering asks
  // for a handful of candidates per triangle attached.
  const std::vector<Tri> tris = Wall(20000);
  layerHash store = selectLayerTris(tris, 0.5f, 0, uint32_t(tris.size() - 1));
  size_t lookups = 0;
  store.forEachOnEdges(0, 0.5f, ~0u, [&](uint32_t, uint32_t) { ++lookups; });
  EXPECT_EQ(lookups, 2u);  // the two neighbours across its crossing edges, not the bucket
  auto [chain, st] = orderTris(tris, 0.5f, store);
  EXPECT_TRUE(st.perfectLoop);
  EXPECT_EQ(chain.size(), tris.size());
  EXPECT_EQ(store.Len, 0u);
}

// Tangles that made a layer quadratic in its triangles: the ordering looks
// at no more than kCrowdLimit candidates per edge or corner, so each of these
// orders in bounded work per triangle (a fraction of a second; a quadratic
// pass took a minute or more).  ctest's time limit is the hang guard.
TEST(StlOrderExact, TanglesOrderInBoundedWorkPerTriangle) {
  const Vertex o{0, 0, 0}, top{0, 0, 1};
  struct Case {
    const char* name;
    std::vector<Tri> tris;
  };
  std::vector<Case> cases;
  // 40 000 copies of one facet: the copies share all three corners, so none
  // is connected to another; each is bridged to the next through a corner.
  cases.push_back({"copies", std::vector<Tri>(40000, T(o, {10, 0, 1}, {0, 10, 1}))});
  // 10 000 vertical pages on one spine from (0,0,0) to (0,0,1), two facets
  // each: every page's contour ends at the spine, and 10 000 facets share
  // the spine's crossing edge.
  std::vector<Tri> book;
  for (int i = 0; i < 10000; ++i) {
    const double a = 2 * M_PI * i / 10000;
    const float x = float(10 * std::cos(a)), y = float(10 * std::sin(a));
    book.push_back(T(o, {x, y, 0}, {x, y, 1}));
    book.push_back(T(o, {x, y, 1}, top));
  }
  cases.push_back({"book", book});
  // 20 000 separate facets around one corner below the plane: open chains
  // of one facet, all bridged through that corner.
  std::vector<Tri> fan;
  for (int i = 0; i < 20000; ++i) {
    const double a = 2 * M_PI * i / 20000, b = a + M_PI / 20000;
    fan.push_back(T(o, {float(10 * std::cos(a)), float(10 * std::sin(a)), 1},
                    {float(10 * std::cos(b)), float(10 * std::sin(b)), 1}));
  }
  cases.push_back({"fan", fan});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layerHash store = selectLayerTris(c.tris, 0.5f, 0, uint32_t(c.tris.size() - 1));
    ASSERT_EQ(store.Len, c.tris.size());
    const LayerChains chains = orderLayer(0.5f, store);
    EXPECT_EQ(store.Len, 0u);
    std::vector<uint8_t> seen(c.tris.size(), 0);
    for (const LayerChains::Loop& loop : chains.loops)
      for (uint32_t id : loop.tris) {
        ASSERT_LT(id, c.tris.size());
        EXPECT_EQ(seen[id]++, 0) << id;
      }
    if (std::string(c.name) == "copies") {
      // As the bucket walk makes it: one open chain of every copy.
      ASSERT_EQ(chains.loops.size(), 1u);
      EXPECT_FALSE(chains.loops[0].closed);
      EXPECT_EQ(chains.looseTriangle, int(c.tris.size()) - 1);
    }
  }
}

TEST(StlOrderExact, ManyOpenContoursEndingAtOnePointJoinInPairs) {
  // 20 000 one-segment contours from the origin outwards: every pair is
  // close, so the first joins the second, the third the fourth, and so on.
  std::vector<points> loops;
  for (int i = 0; i < 20000; ++i) {
    const double a = 2 * M_PI * i / 20000;
    loops.push_back({point{0, 0, float(5 * std::cos(a)), float(5 * std::sin(a)), false}});
  }
  auto [out, merged] = mergeFaultyLoops(loops);
  EXPECT_EQ(merged, 10000);
  ASSERT_EQ(out.size(), 10000u);
  EXPECT_EQ(out[1][0].x2, loops[2][0].x2);
  EXPECT_EQ(out[1][1].y2, loops[3][0].y2);
}

TEST(StlOrderExact, DuplicateTrianglesAreDroppedKeepingTheFirst) {
  const Vertex a{0, 0, 0}, b{1, 0, 1}, c{0, 1, 1}, d{1, 1, 0};
  const Vertex aNeg{-0.0f, 0, 0}, nan{NAN, 0, 0};
  std::vector<Tri> t = {
      T(a, b, c),     // kept
      T(b, c, a),     // the same corners turned: dropped
      T(a, c, b),     // reversed: dropped
      T(aNeg, b, c),  // -0 is 0: dropped
      T(b, c, d),     // kept
      T(a, b, d),     // kept
      T(nan, b, c),   // kept: NaN equals nothing
      T(nan, b, c),   // kept
      T(d, c, b),     // dropped
      T(a, a, b),     // kept: corners repeat within, not another triangle's
      T(a, b, b),     // kept: another multiset of corners
      T(b, a, a),     // dropped
  };
  const std::vector<Tri> before = t;
  EXPECT_EQ(dropDuplicateTriangles(t), 5u);
  const size_t keep[] = {0, 4, 5, 6, 7, 9, 10};
  ASSERT_EQ(t.size(), std::size(keep));
  for (size_t i = 0; i < t.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(std::memcmp(&t[i].v[k], &before[keep[i]].v[k], sizeof(Vertex)), 0) << i;
    }
  std::vector<Tri> none;
  EXPECT_EQ(dropDuplicateTriangles(none), 0u);
}

// A table large enough to be searched in parts at once, with repeats in
// every run of equal lowest z (turned, reversed, -0 for 0, NaN corners that
// repeat nothing) and runs of many sizes, some across where the parts are
// cut: the same triangles are kept, in the same order, as one plain search
// of each run against the triangles it kept.
TEST(StlOrderExact, DuplicatesOfLargeTablesAreDroppedAsByOnePlainPass) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> coord(0, 6), pct(0, 99);
  std::vector<Tri> t;
  for (int run = 0; t.size() < 150'000; ++run) {
    const float bottom = run * 0.01f;
    const int size = pct(rng) < 5 ? 800 : 1 + pct(rng) % 40;
    const size_t start = t.size();
    for (int k = 0; k < size; ++k) {
      if (k > 0 && pct(rng) < 30) {
        Tri c = t[start + std::uniform_int_distribution<size_t>(0, t.size() - start - 1)(rng)];
        if (pct(rng) < 50) std::swap(c.v[0], c.v[1]);
        if (pct(rng) < 50) std::swap(c.v[1], c.v[2]);
        for (Vertex& v : c.v)
          if (v.x == 0) v.x = -0.0f;
        t.push_back(c);
        continue;
      }
      auto corner = [&] { return Vertex{coord(rng) * 1.0f, coord(rng) * 1.0f, bottom + coord(rng) * 0.25f}; };
      Tri n = T({coord(rng) * 1.0f, coord(rng) * 1.0f, bottom}, corner(), corner());
      if (pct(rng) < 2) n.v[1].x = NAN;
      t.push_back(n);
    }
  }
  std::vector<Tri> want;
  for (size_t begin = 0; begin < t.size();) {
    size_t end = begin + 1;
    while (end < t.size() && triBottom(t[end]) == triBottom(t[begin])) ++end;
    const size_t runStart = want.size();
    for (size_t i = begin; i < end; ++i) {
      bool repeat = false;
      for (size_t j = runStart; j < want.size() && !repeat; ++j) {
        bool used[3] = {false, false, false};
        int matched = 0;
        for (const Vertex& a : t[i].v)
          for (int b = 0; b < 3; ++b)
            if (!used[b] && sameVertex(a, want[j].v[b])) {
              used[b] = true;
              ++matched;
              break;
            }
        repeat = matched == 3;
      }
      if (!repeat) want.push_back(t[i]);
    }
    begin = end;
  }
  const size_t before = t.size();
  EXPECT_EQ(dropDuplicateTriangles(t), before - want.size());
  ASSERT_EQ(t.size(), want.size());
  EXPECT_EQ(std::memcmp(t.data(), want.data(), t.size() * sizeof(Tri)), 0);
}

}  // namespace
}  // namespace plyframe::test
