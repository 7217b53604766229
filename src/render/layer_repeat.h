// The encoded image of the last layer a render worker wrote from runs, kept
// to write again when its next layer comes out the same: parts with
// vertical walls give the same image layer after layer, and the bytes of a
// layer follow from its run rows, dimming and mask alone, so such a layer is
// copied instead of encoded again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "raster/mask_runs.h"
#include "png/png_writer.h"
#include "raster/run_rows.h"

namespace plyframe {

class LayerRepeat {
 public:
  // Bytes of one image kept at most: a larger image is not kept.
  static constexpr size_t kMaxBytes = size_t(8) << 20;

  // Callers keep their run images in numbered buffers: the number of the one
  // the kept bytes were encoded from (or that equals it), -1 when none.
  int Kept() const { return valid_ ? kept_ : -1; }
  // Whether the kept bytes encode now dimmed by dimming and masked by mask,
  // as greyscale or RGB pixels, before being the buffer Kept() names.
  bool Matches(const RunRows& now, const RunRows& before, const RunDimming* dimming,
               const MaskRuns* mask = nullptr, bool grey = false) const;
  // After a match: buffer `image` (now) holds the kept bytes' image.
  void MovedTo(int image) { kept_ = image; }
  const std::string& Png() const { return png_; }

  // Forgets the kept image and starts keeping the next one: pass its bytes
  // through a TeeSink, then call Keep once they are all written.
  void Begin() {
    valid_ = false;
    overflow_ = false;
    png_.clear();
  }
  class TeeSink : public PngSink {
   public:
    TeeSink(PngSink& out, LayerRepeat& r) : out_(out), r_(r) {}
    bool Write(const uint8_t* data, size_t len, std::string* err) override;

   private:
    PngSink& out_;
    LayerRepeat& r_;
  };
  void Keep(const RunDimming* dimming, const MaskRuns* mask, int image, bool grey = false);

 private:
  bool valid_ = false;
  int kept_ = -1;
  bool overflow_ = false;
  std::string png_;
  bool dimmed_ = false, checker_ = false;
  bool grey_ = false;  // the kept bytes are a greyscale PNG
  int32_t parity_ = 0;
  int32_t wall_ = 0;
  int keyChannel_ = 0;
  uint8_t threshold_ = 0;
  uint64_t mask_ = 0;  // Id() of the mask runs, 0 when unmasked
  std::array<uint8_t, 256> table_{};
};

}  // namespace plyframe
