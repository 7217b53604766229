// The STL converter's mesh from the other triangle formats: the reader of the
// format fills the table, then the extent, layer count and sort are the STL
// reader's own.
#include <string>
#include <vector>

#include "mesh/obj_reader.h"
#include "plyframe/log.h"
#include "plyframe/stl.h"
#include "mesh/threemf_reader.h"

namespace plyframe {

namespace {

const char* moduleOf(MeshFormat f) { return f == MeshFormat::ThreeMF ? "3MF" : "OBJ"; }

// The whole mesh, or one Error record (module "3MF" / "OBJ") and false.
bool readTriangles(MeshFormat f, const std::string& file, std::vector<Tri>* tris) {
  std::string err;
  const bool ok = f == MeshFormat::ThreeMF ? ReadThreeMF(file, tris, &err) : ReadObj(file, tris, &err);
  if (!ok) {
    const std::string module = moduleOf(f);
    Log.Add(module, kLogError, module + " File Problem:", err);
  }
  return ok;
}

}  // namespace

bool STL::readOtherMesh() {
  if (!readTriangles(Format, File, &tris)) return false;
  triCount = static_cast<uint32_t>(tris.size());  // the readers stay far below 2^32
  for (const Tri& t : tris)
    for (const Vertex& v : t.v) BoundriesUpdate(v.x, v.y, v.z);
  updateLayerCount(boundry.Zmin, boundry.Zmax);
  sortByZ();
  return true;
}

void STL::otherInfo() {
  std::vector<Tri> t;
  if (!readTriangles(Format, File, &t)) return;
  float min = 10000000, max = -10000000;
  for (const Tri& x : t)
    for (const Vertex& v : x.v) {
      if (min > v.z) min = v.z;
      if (v.z > max) max = v.z;
    }
  updateLayerCount(min, max);
}

}  // namespace plyframe
