// Rendering one collected layer into its layer image (render.cpp:
// LayerDrawer::Render, declared with the drawer).  RenderParams is the frame
// a layer is drawn in, its mask and its dimming, described once per
// conversion by the converter after its extent pass and shared read-only by
// every render worker.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/mask_runs.h"

namespace plyframe {

class LayerTally;
class PreviewCanvas;
struct LayerCorrection;
struct LevelTable;

// Largest layer image drawn, in pixels: enough for a 1920 x 1080 frame at an
// anti-aliasing factor of 11, and a bound on what a hostile width and height
// can make the per-row state cost.
inline constexpr int64_t kMaxFramePixels = int64_t{1} << 28;
// Largest width or height (the scan converter keeps 16 bytes per column).
inline constexpr int32_t kMaxFrameSide = int32_t{1} << 20;
// Whether a frame of width x height pixels is within both limits (a frame
// without pixels is: its layer files are left empty).
inline bool FrameWithinLimits(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return true;
  return width <= kMaxFrameSide && height <= kMaxFrameSide && int64_t{width} * height <= kMaxFramePixels;
}

struct RenderParams {
  int32_t width = 0, height = 0;  // image pixels: the frame times AntiAlias
  // The mask as runs over this frame (MaskRuns::Build, once per
  // conversion); null: no mask.
  std::shared_ptr<const MaskRuns> mask{};
  // A mask was asked for but its runs could not be built (memory short):
  // every layer is then refused with an Error rather than written unmasked.
  bool maskMissing = false;
  uint8_t dimmingType = 0;  // 0 off, 1 checkerboard, other homogeneous
  int32_t wall = 0;         // undimmed band along edges, pixels
  uint8_t dimAmount = 0;    // brightness kept in dimmed pixels, 0-255
  uint32_t dimSkip = 0;     // layers up to this number are not dimmed
  // Geometric corrections (offsets, elephant foot; null: none) and edge
  // levels (gamma, faint pixels; null: none), shared by every layer.
  std::shared_ptr<const LayerCorrection> correction{};
  std::shared_ptr<const LevelTable> levels{};
  // Layer images as 8-bit greyscale PNGs (the layer colour is grey and the
  // mask, if any, too).
  bool grey = false;
  // When set, every render records its layer's area and outcome in it.
  LayerTally* tally = nullptr;
  // When set, every written layer adds its lit pixels to the preview.
  PreviewCanvas* preview = nullptr;
};

}  // namespace plyframe
