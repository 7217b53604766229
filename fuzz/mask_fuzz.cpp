// Mask loader: any bytes as public/plates/mask.png, then applied to a frame.
#include <vector>

#include "fuzz_common.h"
#include "raster/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string file = fuzz::WriteInput(data, size, "mask.png");
  auto [mask, len] = LoadMaskFile(file);
  if (static_cast<size_t>(len) != mask.size()) __builtin_trap();
  std::vector<uint8_t> frame(64 * 48 * 4, 200);
  MaskOffset(len, frame, mask);
  return 0;
}
