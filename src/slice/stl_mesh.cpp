// The STL converter's mesh: read through ReadMesh (src/mesh/) into tris,
// the layer count from its height, and the sort by lowest z that the sweep
// needs.  The same for STL, 3MF and OBJ.
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plyframe/log.h"
#include "plyframe/mesh.h"
#include "mesh/lowest_z.h"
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
  if (!ReadMeshSorted(Format, File, readOptions(false), &mesh)) return false;
  tris.swap(mesh.tris);
  triCount = mesh.triCount;
  boundry = mesh.boundry;
  updateLayerCount(boundry.Zmin, boundry.Zmax);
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

void STL::sortByZ() { SortByLowestZ(tris); }

}  // namespace plyframe
