/*
 * Checks the thread helpers by tallying: atomic counters show that each index and each team member
 * ran exactly once, and an owner table shows how a range was split.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace plyframe {
namespace {

TEST(Parallel, EveryPieceRunsOnceWhateverTheThreads) {
  for (size_t n : {0, 1, 7, 1000})
    for (unsigned threads : {0u, 1u, 3u, 16u}) {
      std::vector<std::atomic<int>> runs(n);
      ParallelFor(n, threads, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << n << " " << threads << " " << i;
    }
}

// Members are numbered 0 .. size - 1, share out a range without gaps, and
// see at each Sync what every member wrote before it.
TEST(Parallel, TeamMembersShareOutWorkAndMeetAtEachSync) {
  for (unsigned threads : {1u, 4u, 9u}) {
    // Not a multiple of 4 or 9, so those teams get uneven shares (1001 = 9 * 111 + 2).
    constexpr size_t kItems = 1001;
    std::vector<int> owner(kItems, -1);
    std::vector<std::atomic<int>> seen(threads);
    std::atomic<unsigned> members{0};
    std::vector<long> sums(threads, 0);
    RunTeam(threads, [&](TeamMember& m) {
      members.fetch_add(1);
      EXPECT_LT(m.Index(), m.Size());
      for (size_t i = m.Begin(kItems); i < m.End(kItems); ++i) owner[i] = int(m.Index());
      for (int round = 0; round < 3; ++round) {
        m.Sync();
        long sum = 0;
        for (int o : owner) sum += o;
        sums[m.Index()] = sum;
        // Every sum must be stored before member 0 compares them.
        m.Sync();
        if (m.Index() == 0) {
          for (unsigned t = 1; t < m.Size(); ++t) EXPECT_EQ(sums[t], sums[0]);
        }
        // Holds the others back from overwriting sums in the next round while member 0 still
        // reads.
        m.Sync();
      }
      seen[m.Index()].fetch_add(1);
    });
    EXPECT_EQ(members.load(), threads);
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(seen[t].load(), 1);
    // Never falling from a first owner of 0, the table cannot hold a leftover -1.
    for (size_t i = 1; i < kItems; ++i) ASSERT_GE(owner[i], owner[i - 1]);
    EXPECT_EQ(owner.front(), 0);
    EXPECT_EQ(owner.back(), int(threads) - 1);
  }
}

}  // namespace
}  // namespace plyframe
