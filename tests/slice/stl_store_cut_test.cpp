// Layer triangle store and triangle cutting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "slice/bucket_index.h"
#include "slice/triangle_z.h"
#include "slice/stl_fixture.h"
#include "slice/triangle_cut.h"
#include "slice/triangle_store.h"

namespace plyframe::test {
namespace {

// The key is the truncated x plus 10000 times the truncated y, in wrapping 32-bit arithmetic:
// (12.7, 3.2) gives 12 + 30000. Truncation goes towards zero, so -0.5 and 0.5 share bucket 0,
// while -1.5 becomes -1 and wraps to 0xFFFFFFFF.
TEST(StlStore, BucketKeys) {
  struct Case {
    float x, y;
    uint32_t key;
  } cases[] = {
      {12.7f, 0.2f, 12},          {12.0f, 0.9f, 12},        {12.9f, 0.5f, 12},
      {12.7f, 3.2f, 30012},       {-0.5f, 0.5f, 0},         {0.5f, -0.5f, 0},
      {-1.5f, 0, 0xFFFFFFFFu},    {0, -1.5f, uint32_t(-10000)},
      {10012.5f, -0.5f, 10012},   {12.5f, 1.5f, 10012},  // 32-bit keys collide far apart
  };
  for (const Case& c : cases) EXPECT_EQ(bucketKey(c.x, c.y), c.key) << c.x << ", " << c.y;
  // Huge and non-finite coordinates clamp instead of overflowing.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(bucketKey(NAN, NAN), 0u);
  EXPECT_EQ(bucketKey(inf, 0), uint32_t(std::numeric_limits<int32_t>::max()));
  // Each axis clamps to the int32 range first; the product and sum then wrap as unsigned values.
  EXPECT_EQ(bucketKey(-1e30f, 1e30f), uint32_t(std::numeric_limits<int32_t>::min()) +
                                          uint32_t(std::numeric_limits<int32_t>::max()) * 10000u);
}

TEST(StlStore, BucketIndexGrowsAndFindsEveryKey) {
  BucketIndex m;
  m.reset(0);
  std::vector<uint32_t> keys;
  // The offset runs from -3 to 3, so i = 0 wraps to 0xFFFFFFFD. All keys differ, also from the two
  // added below, so no entry overwrites another.
  for (uint32_t i = 0; i < 3000; ++i) keys.push_back(i * 10000u + (i % 7) - 3);  // rows and wraps
  // The smallest and largest key must work as ordinary keys, not as marks for an empty slot.
  keys.push_back(0);
  keys.push_back(0xFFFFFFFFu);
  for (size_t i = 0; i < keys.size(); ++i) m[keys[i]].begin = uint32_t(i + 1);
  for (size_t i = 0; i < keys.size(); ++i) {
    const BucketIndex::Range* r = m.find(keys[i]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->begin, i + 1);
  }
  EXPECT_EQ(m.find(12345), nullptr);
  // A lookup must also work on an index that was never reset.
  EXPECT_EQ(BucketIndex().find(0), nullptr);
}

TEST(StlStore, SelectTakesTrianglesThatReachThePlane) {
  std::vector<Tri> t = {
      T({0, 0, 1}, {1, 0, 1}, {0, 1, 1}),        // flat at the plane: out
      T({0, 0, 0}, {1, 0, 1}, {0, 1, 1}),        // top on the plane: in
      T({0, 0, 1}, {1, 0, 2}, {0, 1, 2}),        // bottom on the plane: in
      T({0, 0, 1.5f}, {1, 0, 2}, {0, 1, 2}),     // above: out
      T({0, 0, 0}, {1, 0, 0.5f}, {0, 1, 0.9f}),  // below: out
      T({0, 0, 0}, {1, 0, NAN}, {0, 1, 2}),      // NaN z: never
      T({0, 0, 0}, {1, 0, 3}, {0, 1, 2}),        // across: in
  };
  layerHash s = selectLayerTris(t, 1.0f, 0, 6);
  EXPECT_EQ(s.Len, 3u);
  // Popping is the way to list the contents here, and it empties the store.
  std::vector<uint32_t> got;
  while (s.Len) got.push_back(s.pop());
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 6}));
  // The window bounds are inclusive and clamped to the table.
  EXPECT_EQ(selectLayerTris(t, 1.0f, 2, 2).Len, 1u);
  EXPECT_EQ(selectLayerTris(t, 1.0f, 6, 99).Len, 1u);
  EXPECT_EQ(selectLayerTris({}, 1.0f, 0, 0).Len, 0u);
}

TEST(StlStore, FindPopRemove) {
  std::vector<Tri> t(10, T({50, 50, 0}, {51.5f, 50, 1}, {50, 52.5f, 1}));
  t[3] = T({0.2f, 0.2f, 0}, {0.7f, 0.1f, 1}, {3.5f, 0.5f, 1});  // two corners in bucket 0
  t[5] = T({0.9f, 0.9f, 0}, {4.5f, 0.1f, 1}, {5.5f, 0.1f, 1});
  layerHash s(t);
  s.add(5);
  s.add(3);
  // A triangle is listed once per corner in the bucket, in the order of adding, so 3 appears
  // twice.
  EXPECT_EQ(s.find(0.5f, 0.5f), (std::vector<uint32_t>{5, 3, 3}));
  EXPECT_EQ(s.find(3.0f, 0.0f), (std::vector<uint32_t>{3}));
  EXPECT_TRUE(s.find(20, 20).empty());
  s.remove(3);
  // Len counts triangles, not corner entries: removing 3 lowers it by one although three entries
  // go.
  EXPECT_EQ(s.Len, 1u);
  EXPECT_EQ(s.find(0.5f, 0.5f), (std::vector<uint32_t>{5}));
  EXPECT_TRUE(s.find(3.0f, 0.0f).empty());
  s.remove(3);  // not stored any more: ignored
  EXPECT_EQ(s.Len, 1u);
  s.rem.push_back(5);  // find leaves out what rem holds
  EXPECT_TRUE(s.find(0.5f, 0.5f).empty());

  layerHash u(t);
  for (uint32_t id : {4u, 7u, 9u}) u.add(id);
  u.remove(7);
  EXPECT_EQ(u.Len, 2u);
  uint32_t p = u.pop();
  // After a removal the pop order is left open, so either remaining id is accepted.
  EXPECT_TRUE(p == 4 || p == 9);
  u.pop();
  EXPECT_EQ(u.Len, 0u);
  // 0 is also a valid triangle id, so a caller has to check Len before it pops.
  EXPECT_EQ(u.pop(), 0u);  // empty store
  EXPECT_EQ(u.Len, 0u);
}

TEST(StlCut, CornerTable) {
  struct Case {
    const char* name;
    Tri t;
    float x1, y1, x2, y2;
  } cases[] = {
      {"corner 0 alone", T({0, 0, 0}, {10, 0, 1}, {0, 10, 1}), 5, 0, 0, 5},
      {"corner 1 alone", T({0, 0, 0}, {10, 0, 1}, {0, 10, 0}), 5, 0, 5, 5},
      {"corner 2 alone", T({0, 0, 1}, {10, 0, 1}, {0, 10, 0}), 0, 5, 5, 5},
      {"corner 0 on the plane", T({0, 0, 0.5f}, {10, 0, 1}, {0, 10, 0}), 0, 0, 0, 0},
      {"-, 0, +", T({0, 0, 0}, {10, 0, 0.5f}, {0, 10, 1}), 10, 0, 0, 5},
      {"+, -, 0", T({0, 0, 1}, {10, 0, 0}, {0, 10, 0.5f}), 5, 0, 0, 10},
      {"-, 0, 0", T({0, 0, 0}, {10, 0, 0.5f}, {0, 10, 0.5f}), 10, 0, 0, 10},
      {"+, 0, +", T({0, 0, 1}, {10, 0, 0.5f}, {0, 10, 1}), 10, 0, 10, 0},
      {"-, -, 0", T({0, 0, 0}, {10, 0, 0}, {0, 10, 0.5f}), 0, 10, 0, 10},
      {"all below: ends not found", T({0, 0, 0}, {10, 0, 0}, {0, 10, 0.2f}), 0, 0, 0, 0},
  };
  // Edges from z 0 to z 1 meet the plane at their midpoints, which are exact in float. With corner
  // 0 alone below, edge 0-1 gives (5, 0) and edge 0-2 gives (0, 5), in that order.
  for (const Case& c : cases) {
    point p = calulateIntersections(0.5f, c.t);
    EXPECT_EQ(p.x1, c.x1) << c.name;
    EXPECT_EQ(p.y1, c.y1) << c.name;
    EXPECT_EQ(p.x2, c.x2) << c.name;
    EXPECT_EQ(p.y2, c.y2) << c.name;
    EXPECT_FALSE(p.used);
  }
}

TEST(StlCut, ChainGivesOneSegmentPerEntryInOrder) {
  std::vector<Tri> t = {T({0, 0, 0}, {10, 0, 1}, {0, 10, 1}), T({0, 0, 0}, {10, 0, 1}, {0, 10, 0})};
  // Ids may repeat, and each entry yields its own segment.
  points p = cutTris(t, 0.5f, {1, 0, 1, 1, 0});
  ASSERT_EQ(p.size(), 5u);
  const float wantY2[] = {5, 5, 5, 5, 5};
  // Triangle 1 ends at x 5 and triangle 0 at x 0, so this column proves the order; y2 is 5 for
  // both.
  const float wantX2[] = {5, 0, 5, 5, 0};
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].x2, wantX2[i]);
    EXPECT_EQ(p[i].y2, wantY2[i]);
  }
}

}  // namespace
}  // namespace plyframe::test
