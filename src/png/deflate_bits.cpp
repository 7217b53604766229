#include "png/deflate_bits.h"

#include <algorithm>

namespace plyframe {

// The leaves are sorted by count (then symbol) and merged with the
// two-queue method: internal nodes are made in order of weight, so the
// lighter of the two queue fronts is always the next node, with ties going
// to the leaf.  A code deeper than limit is built again from flattened
// counts.
void CodeLengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  constexpr int kMax = 286;
  uint64_t f[kMax];
  for (int i = 0; i < n; ++i) f[i] = freq[i];
  for (int shift = 0;; ++shift) {
    int leaf[kMax];
    int m = 0;
    for (int i = 0; i < n; ++i)
      if (f[i] != 0) leaf[m++] = i;
    std::fill(lens, lens + n, 0);
    if (m == 1) {
      lens[leaf[0]] = 1;
      return;
    }
    std::sort(leaf, leaf + m, [&](int a, int b) { return f[a] != f[b] ? f[a] < f[b] : a < b; });
    // Internal node k: its weight and parent (an internal node index).
    uint64_t weight[kMax];
    int parent[kMax];
    int leafParent[kMax];
    int nextLeaf = 0, nextNode = 0, made = 0;
    auto take = [&](uint64_t* w) -> int {  // >= 0: leaf position, < 0: ~internal node
      if (nextLeaf < m && (nextNode >= made || f[leaf[nextLeaf]] <= weight[nextNode])) {
        *w = f[leaf[nextLeaf]];
        return nextLeaf++;
      }
      *w = weight[nextNode];
      return ~nextNode++;
    };
    while (made < m - 1) {
      uint64_t wa, wb;
      const int a = take(&wa), b = take(&wb);
      for (int c : {a, b}) {
        if (c >= 0) leafParent[c] = made;
        else parent[~c] = made;
      }
      weight[made] = wa + wb;
      parent[made] = -1;
      ++made;
    }
    // Depth of each internal node: parents are made after their children.
    int depth[kMax];
    for (int k = made; k-- > 0;) depth[k] = parent[k] < 0 ? 0 : depth[parent[k]] + 1;
    int maxLen = 0;
    for (int j = 0; j < m; ++j) {
      lens[leaf[j]] = uint8_t(depth[leafParent[j]] + 1);
      maxLen = std::max(maxLen, int(lens[leaf[j]]));
    }
    if (maxLen <= limit) return;
    for (int i = 0; i < n; ++i)
      if (freq[i] != 0) f[i] = (uint64_t(freq[i]) >> (shift + 1)) + 1;
  }
}

void CanonicalCodes(const uint8_t* lens, int n, uint16_t* codes) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  int next[16] = {};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    if (lens[i] == 0) continue;
    const uint32_t c = uint32_t(next[lens[i]]++);
    uint32_t rev = 0;
    for (int b = 0; b < lens[i]; ++b) rev |= ((c >> b) & 1u) << (lens[i] - 1 - b);
    codes[i] = uint16_t(rev);
  }
}

}  // namespace plyframe
