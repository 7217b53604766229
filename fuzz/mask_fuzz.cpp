// Mask loader: any bytes as public/plates/mask.png, then laid over a frame as
// runs, which must scale every pixel as the pixel-by-pixel mask does.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "raster/mask.h"
#include "raster/mask_runs.h"
#include "reference/pixel_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::string file = fuzz::WriteInput(data, size, "mask.png");
  auto [mask, len] = LoadMaskFile(file);
  if (static_cast<size_t>(len) != mask.size()) __builtin_trap();
  constexpr int32_t W = 64, H = 48;
  std::vector<uint8_t> frame(size_t(W) * H * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> want = frame;
  reference::MaskOffset(len, want, mask);
  const auto runs = MaskRuns::Build(mask, W, H);
  if (!runs) return 0;  // no mask or no memory
  for (int32_t r = 0; r < H; ++r) {
    int32_t c = 0;
    for (const MaskRuns::Run& run : runs->Row(r)) {
      for (; c < run.end; ++c) {
        uint32_t v;
        std::memcpy(&v, &frame[(size_t(r) * W + size_t(c)) * 4], 4);
        v = MaskRuns::Apply(v, run.value);
        if (std::memcmp(&v, &want[(size_t(r) * W + size_t(c)) * 4], 4) != 0) __builtin_trap();
      }
    }
    for (; c < W; ++c)  // not masked
      if (std::memcmp(&frame[(size_t(r) * W + size_t(c)) * 4], &want[(size_t(r) * W + size_t(c)) * 4], 4) != 0)
        __builtin_trap();
  }
  return 0;
}
