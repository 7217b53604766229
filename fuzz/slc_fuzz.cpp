// SLC: header skip, extent pass and layer walk, end to end on a small frame.
#include "fuzz_common.h"
#include "plyframe/slc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string file = fuzz::WriteInput(data, size, "input.slc");
  SLC slc;
  fuzz::Configure(slc, file);
  slc.Info();
  if (slc.LayerCount <= 64) slc.SliceRender();
  fuzz::ClearOutput();
  return 0;
}
