// Rendering one collected layer into its layer image (render.cpp:
// LayerDrawer::Render and renderArea, declared with the drawer).  RenderParams
// is the frame a layer is drawn in, its mask and its dimming, described once
// per conversion by the converter after its extent pass and shared read-only
// by every render worker.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "raster/mask_runs.h"

namespace plyframe {

class LayerTally;
class PreviewCanvas;

struct RenderParams {
  int32_t width = 0, height = 0;  // image pixels: the frame times AntiAlias
  // Usable mask bytes (RGBA rows, the first maskLen of the loaded mask);
  // empty: no mask.  The bytes must outlive every render that uses them.
  std::span<const uint8_t> mask{};
  // The same mask as runs over this frame (MaskRuns::Build, once per
  // conversion): layers are then masked on their runs, without a pixel
  // frame.  Unset, or built from other bytes: the frame is masked pixel by
  // pixel.
  std::shared_ptr<const MaskRuns> maskRuns{};
  uint8_t dimmingType = 0;  // 0 off, 1 checkerboard, other homogeneous
  int32_t wall = 0;         // undimmed band along edges, pixels
  uint8_t dimAmount = 0;    // brightness kept in dimmed pixels, 0-255
  uint32_t dimSkip = 0;     // layers up to this number are not dimmed
  // When set, every render records its layer's area and outcome in it.
  LayerTally* tally = nullptr;
  // When set, every written layer adds its lit pixels to the preview.
  PreviewCanvas* preview = nullptr;
};

}  // namespace plyframe
