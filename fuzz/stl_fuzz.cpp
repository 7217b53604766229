// STL: read and sort the mesh, slice one layer through its middle, and
// convert the whole mesh when it has few layers.
#include <cmath>

#include "fuzz_common.h"
#include "plyframe/stl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string file = fuzz::WriteInput(data, size, "input.stl");
  {
    STL stl;
    fuzz::Configure(stl, file);
    stl.Thickness = 100;
    stl.pixelSize = stl.XYRes * 0.001;
    if (stl.readMesh() && !stl.tris.empty() && std::isfinite(stl.boundry.Zmin) &&
        std::isfinite(stl.boundry.Zmax)) {
      float z = stl.boundry.Zmin + (stl.boundry.Zmax - stl.boundry.Zmin) / 2;
      stl.startTri = stl.endTri = 0;
      stl.sameHeightTri(z);
      stl.renderLayer(stl.OutputPath + "/1.png", 1, z, stl.startTri, stl.endTri);
    }
  }
  {
    STL stl;
    fuzz::Configure(stl, file);
    stl.Thickness = 100;
    stl.Info();
    if (stl.LayerCount > 0 && stl.LayerCount <= 8) stl.SliceRender();
  }
  fuzz::ClearOutput();
  return 0;
}
