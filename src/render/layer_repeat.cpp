/*
 * Decides whether a layer's already encoded PNG bytes can be written again, and captures those
 * bytes on their way to the real output. Begin clears the state, TeeSink copies the stream, and
 * Keep stores the settings that Matches later compares.
 */
#include "render/layer_repeat.h"

#include <algorithm>

namespace plyframe {

bool LayerRepeat::Matches(const RunRows& now, const RunRows& before, const RunDimming* dimming,
                          const MaskRuns* mask, bool grey) const {
  if (!valid_ || (dimming != nullptr) != dimmed_ || grey != grey_) return false;
  if ((mask ? mask->Id() : 0) != mask_) return false;
  if (dimming) {
    // Checkerboard dimming alternates with the layer number; homogeneous does not.
    if (dimming->checker != checker_) return false;
    // A kept layer 7 has parity 1, so layer 9 can match it but layer 8 cannot.
    if (checker_ && (dimming->layerNumber & 1) != parity_) return false;
    if (!std::equal(table_.begin(), table_.end(), dimming->table)) return false;
    if (dimming->wall != wall_ || dimming->keyChannel != keyChannel_ || dimming->threshold != threshold_)
      return false;
  }
  return now.SameImage(before);
}

bool LayerRepeat::TeeSink::Write(const uint8_t* data, size_t len, std::string* err) {
  if (!r_.overflow_) {
    if (r_.png_.size() + len > kMaxBytes) {
      r_.overflow_ = true;
      // Swapping with a temporary releases the memory, where clear() may hold on to the capacity.
      std::string().swap(r_.png_);
    } else {
      r_.png_.append(reinterpret_cast<const char*>(data), len);
    }
  }
  return out_.Write(data, len, err);
}

void LayerRepeat::Keep(const RunDimming* dimming, const MaskRuns* mask, int image, bool grey) {
  // After an overflow valid_ stays false, as Begin left it, so Kept() gives -1.
  if (overflow_) return;
  kept_ = image;
  grey_ = grey;
  mask_ = mask ? mask->Id() : 0;
  dimmed_ = dimming != nullptr;
  if (dimmed_) {
    checker_ = dimming->checker;
    parity_ = dimming->layerNumber & 1;
    std::copy(dimming->table, dimming->table + 256, table_.begin());
    wall_ = dimming->wall;
    keyChannel_ = dimming->keyChannel;
    threshold_ = dimming->threshold;
  }
  valid_ = true;
}

}  // namespace plyframe
