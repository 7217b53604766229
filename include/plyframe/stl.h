// STL converter: reads a triangle mesh (ASCII or binary) and slices it itself.
//
// SliceRender reads and sorts the mesh, places it in the frame and sweeps a
// cutting plane upwards one layer thickness at a time; every plane is built
// and written by a render worker of its own (see src/slice/ for the steps).
//
// Bad input never crashes the conversion: a binary file that is shorter than
// its header or its triangle count, a Thickness that is not a positive finite
// number, a mesh whose extent is not finite or that would need more than
// kMaxLayers planes, each end with one Error record (module "STL") and no
// image.  Non-finite corners are kept in the table but never cross a plane
// (NaN z) or are left out of the drawn contour (non-finite x, y).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"
#include "plyframe/mesh.h"

namespace plyframe {

class ByteReader;
struct RenderParams;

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

  // Opens File and fills tris, triCount and boundry (which is reset to its
  // start values first), then sets LayerCount and sorts.  False, with one
  // Error record, when the file cannot be opened or is refused.
  bool readMesh();
  // Widens boundry to take in one corner (strict comparisons: NaN never enters).
  void BoundriesUpdate(float x, float y, float z);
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
  // Builds and writes the image of one layer (runs on a render worker) from
  // the triangles of the window start..end that cross zLevel.
  void renderLayer(const std::string& file, int32_t LayerID, float zLevel, uint32_t start,
                   uint32_t end, const Placement& place, const RenderParams& frame);
  // The same from a list of candidate indexes, increasing (the sweep hands
  // each worker the window's triangles that still reach the plane, so that a
  // layer's work follows the triangles it crosses, not the window's length).
  void renderLayer(const std::string& file, int32_t LayerID, float zLevel,
                   const std::vector<uint32_t>& candidates, const Placement& place,
                   const RenderParams& frame);

 protected:
  bool convert() override;
  FinalRecord finalRecord() const override;

 private:
  // readMesh and Info for the formats other than STL (src/slice/mesh_formats.cpp).
  bool readOtherMesh();
  void otherInfo();
  bool isBinary();
  void skipToData();
  bool prepareTriStructure();
  void readData();
  bool readAsciiData();  // false when the table would not fit (logged)
  std::pair<float, float> asciiInfo();
  std::pair<float, float> binaryInfo(bool* ok);
  bool renderLayers();
  // Checks a binary file's size against its 84-byte header and count; logs
  // the refusal.  Reads nothing.
  bool binarySizeOk(uint32_t count, bool haveCount);
  // Checks that a table of count triangles can be read and sorted within the
  // memory this process may use (MemoryLimit); logs the refusal.
  bool tableFits(uint64_t count);
  // Memory per triangle while the mesh is read and sorted: the table and the
  // two arrays of sort keys.
  static constexpr uint64_t kPeakBytesPerTri = sizeof(Tri) + 2 * sizeof(uint64_t);

  std::unique_ptr<ByteReader> r;  // the open input while reading
};

}  // namespace plyframe
