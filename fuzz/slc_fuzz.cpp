// SLC: header skip, extent pass and layer walk.  Layers reach drawers through
// the converter's render seam: the first few are painted and written on a
// small frame, the rest are only checked, so long files stay fast.
#include <cmath>

#include "fuzz_common.h"
#include "plyframe/slc.h"
#include "render/layer_drawer.h"

namespace {

class FuzzSLC : public plyframe::SLC {
 public:
  using SLC::determineBoundries;
  using SLC::skipToData;

 protected:
  void renderLayer(plyframe::LayerDrawer& d, int32_t layer, const std::string& file,
                   const plyframe::RenderParams& frame) override {
    // A contour under construction never outlives its boundary.
    if (!d.poly.Points.empty()) __builtin_trap();
    if (layer <= 4) SLC::renderLayer(d, layer, file, frame);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string file = fuzz::WriteInput(data, size, "input.slc");
  FuzzSLC slc;
  fuzz::Configure(slc, file);
  slc.Info();
  // One render thread per layer: very long files are walked by the extent
  // pass above only.
  if (slc.LayerCount <= 256) slc.SliceRender();
  fuzz::ClearOutput();
  return 0;
}
