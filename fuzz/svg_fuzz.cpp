// SVG: tokenizer, extent pass and layer walk into drawers (no rendering).
#include "fuzz_common.h"
#include "plyframe/svg.h"
#include "render/layer_drawer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string file = fuzz::WriteInput(data, size, "input.svg");
  SVG svg;
  fuzz::Configure(svg, file);
  size_t points = 0;
  svg.LayerSink = [&](LayerDrawer&& d, int32_t, const std::string&) {
    for (const auto& p : d.areas.Polygon) points += p.Points.size();
  };
  svg.SliceRender();
  fuzz::ClearOutput();
  return 0;
}
