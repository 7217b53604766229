#include "mesh/lowest_z.h"

#include <algorithm>

#include "base/huge_pages.h"
#include "base/parallel.h"

namespace plyframe {

namespace {
// Tables below this are sorted on the caller's thread alone.
constexpr size_t kParallelKeys = size_t{1} << 16;
}  // namespace

LowestZKeySort::LowestZKeySort(size_t n, unsigned members)
    : n_(n), a_(new uint64_t[std::max<size_t>(n, 1)]), b_(new uint64_t[std::max<size_t>(n, 1)]), keys_(a_.get()),
      counts_(members) {
  AdviseHugePages(a_.get(), n * sizeof(uint64_t));
  AdviseHugePages(b_.get(), n * sizeof(uint64_t));
}

void LowestZKeySort::Run(TeamMember& m) {
  // LSD radix sort on the key's four bytes, each pass stable, so ties keep
  // the index order they start in.  Each member counts and then places its
  // own part of the keys; a pass whose digits are all one is left out.
  const size_t n = n_;
  if (n < 2) return;
  uint64_t* from = a_.get();
  uint64_t* to = b_.get();
  const size_t begin = m.Begin(n), end = m.End(n);
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<size_t, 256>& mine = counts_[m.Index()];
    mine.fill(0);
    for (size_t i = begin; i < end; ++i) ++mine[(from[i] >> shift) & 0xFF];
    m.Sync();
    // Every member finds the same: whether the pass is needed, and where its
    // own keys of each digit go (after those of the lower digits, and of the
    // same digit in the members before it).
    size_t total = 0;
    for (const auto& c : counts_) total += c[(from[0] >> shift) & 0xFF];
    if (total != n) {
      std::array<size_t, 256> at{};
      size_t run = 0;
      for (int d = 0; d < 256; ++d)
        for (unsigned t = 0; t < m.Size(); ++t) {
          if (t == m.Index()) at[d] = run;
          run += counts_[t][d];
        }
      for (size_t i = begin; i < end; ++i) {
        const uint64_t v = from[i];
        to[at[(v >> shift) & 0xFF]++] = v;
      }
      std::swap(from, to);
    }
    m.Sync();  // the pass is complete, and nobody counts again before all have read the counts
  }
  if (m.Index() == 0) keys_ = from;
  m.Sync();
}

void SortByLowestZ(std::vector<Tri>& tris) {
  const size_t n = tris.size();
  if (n < 2) return;
  const unsigned threads = n < kParallelKeys ? 1 : std::min(HardwareThreads(), 8u);
  LowestZKeySort sort(n, threads);
  RunTeam(threads, [&](TeamMember& m) {
    uint64_t* keys = sort.Keys();
    for (size_t i = m.Begin(n), e = m.End(n); i < e; ++i) keys[i] = uint64_t(LowestZKey(tris[i])) << 32 | uint32_t(i);
    m.Sync();
    sort.Run(m);
  });
  uint64_t* a = sort.Keys();
  // Position i takes the triangle at index a[i] (low half).  The permutation
  // is applied in place, one cycle at a time, so that no second table is
  // needed; a placed position is marked by its own index.
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint32_t>(a[i]) == i) continue;
    const Tri first = tris[i];
    size_t j = i;
    for (;;) {
      const size_t k = static_cast<uint32_t>(a[j]);
      a[j] = j;
      if (k == i) {
        tris[j] = first;
        break;
      }
      tris[j] = tris[k];
      j = k;
    }
  }
}

}  // namespace plyframe
