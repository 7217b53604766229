// STL converter: reads a triangle mesh (STL ASCII or binary; 3MF and OBJ
// through the same reader, plyframe/mesh.h) and slices it itself.
//
// SliceRender reads and sorts the mesh, places it in the frame and sweeps a
// cutting plane upwards one layer thickness at a time; every plane is built
// and written by a render worker of its own (see src/slice/ for the steps).
//
// Bad input never crashes the conversion: a file that is not a regular file,
// a binary file that is shorter than its header or its triangle count, a
// Thickness that is not a positive finite number, a mesh whose extent is not
// finite or that would need more than kMaxLayers planes, each end with one
// Error record (module "STL", or "3MF" / "OBJ" for what the reader refuses)
// and no image.  Non-finite corners are kept in the table but never cross a
// plane (NaN z) or are left out of the drawn contour (non-finite x, y).  Kill
// also stops the reading of the file, within a megabyte of input.
#pragma once

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"
#include "plyframe/mesh.h"

namespace plyframe {

class STL : public Converter {
 public:
  STL();
  explicit STL(MeshFormat format);
  ~STL() override;
  // Sets pixelSize and LayerCount from the file's z range, keeping no triangle.
  void Info() override;
  double SliceThickness() const override { return Thickness; }

  MeshFormat Format = MeshFormat::STL;  // how File is read
  double Thickness = 0;       // layer thickness, micrometres
  uint32_t triCount = 0;      // triangles in the file
  Boundries boundry;          // mesh extent, millimetres
  std::vector<Tri> tris;      // sorted by lowest z before slicing; read-only during the sweep
  uint32_t startTri = 0;      // sweep window over tris, inclusive
  uint32_t endTri = 0;

  // ---- Steps of SliceRender, public for tests and hosts that want the mesh alone.

  // Reads File as Format through ReadMesh into tris, triCount and boundry
  // (all reset first), then sets LayerCount and sorts.  False, with one Error
  // record, when the file cannot be opened or is refused, and (without a
  // record) when Kill stopped the reading.
  bool readMesh();
  // Widens boundry to take in one corner.
  [[deprecated("use plyframe::BoundriesUpdate(boundry, x, y, z) from plyframe/mesh.h")]]
  void BoundriesUpdate(float x, float y, float z) { plyframe::BoundriesUpdate(boundry, x, y, z); }
  // LayerCount = trunc(((max - min) - Thickness/10000) * 1000 / Thickness) + 1,
  // clamped to the 32-bit range (NaN gives 0).
  void updateLayerCount(float min, float max);
  // Sorts tris by lowest corner z, ascending; a triangle with a NaN z sorts as
  // if its lowest z were minus infinity.  Not stable.
  void sortByZ();
  int Len() const { return static_cast<int>(tris.size()); }
  bool Less(int i, int j) const;
  void Swap(int i, int j) { std::swap(tris[i], tris[j]); }
  // Moves the window startTri..endTri up to the plane at zLevel.
  void sameHeightTri(float zLevel);

 protected:
  bool convert() override;
  FinalRecord finalRecord() const override;

 private:
  // The reading options: InfoOnly as asked; a conversion's reading is
  // stopped by Kill.
  MeshReadOptions readOptions(bool infoOnly) const;
  bool renderLayers();
};

}  // namespace plyframe
