// The STL converter's mesh: read through ReadMesh (src/mesh/) into tris,
// the layer count from its height, and the sort by lowest z that the sweep
// needs.  The same for STL, 3MF and OBJ.
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/huge_pages.h"
#include "plyframe/log.h"
#include "plyframe/mesh.h"
#include "plyframe/stl.h"
#include "slice/triangle_z.h"

namespace plyframe {

namespace {
bool thicknessOk(double t) {
  if (t > 0 && std::isfinite(t)) return true;
  Log.Add("STL", kLogError, "STL Thickness must be a positive number of micrometres, got", t);
  return false;
}
}  // namespace

MeshReadOptions STL::readOptions(bool infoOnly) const {
  MeshReadOptions o;
  o.InfoOnly = infoOnly;
  // Kill stops a conversion; Info is none (a Kill while idle stays pending
  // for the next SliceRender and must not cut Info short).
  if (!infoOnly) o.Stop = [this] { return stopRequested(); };
  return o;
}

bool STL::readMesh() {
  boundry = StartBoundries();
  triCount = 0;
  std::vector<Tri>().swap(tris);
  if (!thicknessOk(Thickness)) return false;
  Mesh mesh;
  if (!ReadMesh(Format, File, readOptions(false), &mesh)) return false;
  tris.swap(mesh.tris);
  triCount = mesh.triCount;
  boundry = mesh.boundry;
  updateLayerCount(boundry.Zmin, boundry.Zmax);
  sortByZ();
  return true;
}

void STL::Info() {
  pixelSize = XYRes * 0.001;
  if (!thicknessOk(Thickness)) return;
  Mesh mesh;
  if (ReadMesh(Format, File, readOptions(true), &mesh)) updateLayerCount(mesh.boundry.Zmin, mesh.boundry.Zmax);
}

void STL::updateLayerCount(float min, float max) {
  double h = static_cast<double>(max - min);
  double v = std::trunc((h - Thickness / 10000) * 1000 / Thickness);
  if (!(v == v)) {
    LayerCount = 0;
  } else if (v >= 2147483646.0) {
    LayerCount = std::numeric_limits<int32_t>::max();
  } else if (v <= -2147483648.0) {
    LayerCount = std::numeric_limits<int32_t>::min();
  } else {
    LayerCount = static_cast<int32_t>(v) + 1;
  }
}

bool STL::Less(int i, int j) const { return triBottom(tris[i]) < triBottom(tris[j]); }

void STL::sortByZ() {
  const size_t n = tris.size();
  if (n < 2) return;
  // LSD radix sort of (order-preserving key << 32 | index), then one gather.
  std::vector<uint64_t> a, b;
  a.reserve(n);
  b.reserve(n);
  AdviseHugePages(a.data(), n * sizeof(uint64_t));
  AdviseHugePages(b.data(), n * sizeof(uint64_t));
  a.resize(n);
  b.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = std::bit_cast<uint32_t>(triBottom(tris[i]));
    u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
    a[i] = uint64_t(u) << 32 | uint32_t(i);
  }
  for (int shift = 32; shift < 64; shift += 8) {
    size_t count[257] = {};
    for (uint64_t v : a) ++count[((v >> shift) & 0xFF) + 1];
    if (count[1 + ((a[0] >> shift) & 0xFF)] == n) continue;  // all in one bucket
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (uint64_t v : a) b[count[(v >> shift) & 0xFF]++] = v;
    a.swap(b);
  }
  b.clear();
  b.shrink_to_fit();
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
