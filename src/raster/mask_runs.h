// The mask as rows of runs of equal red, green and blue bytes, laid over
// the frame byte by byte: the mask byte at an offset scales the frame byte
// at the same offset, so a mask of another width than the frame shears from
// row to row, the first min(mask bytes, frame bytes) / 4 pixels of the
// frame, in row order, are masked, and the rest are not.  A mask is a smooth correction image, so its
// equal runs are long and a layer kept as runs is masked run by run: each
// lit piece of a row meets the few mask runs under it.  Built once per
// conversion and read by every render worker.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace plyframe {

class MaskRuns {
 public:
  struct Run {
    int32_t end;     // one past its last column; it starts where the one before ends
    uint32_t value;  // the mask's red, green and blue bytes as a pixel word, alpha 0
  };

  // The runs of mask over a frame of width x height pixels, or null when
  // memory is short or there is no frame.  The mask bytes are not read
  // after building.  At most one run per masked pixel: never more than twice
  // the mask's own bytes.
  static std::shared_ptr<const MaskRuns> Build(std::span<const uint8_t> mask, int32_t width, int32_t height);
  // The runs of frame row r, left to right from column 0; columns after the
  // last run (all of them when the row is empty) are not masked.
  std::span<const Run> Row(int32_t r) const {
    if (r < 0 || size_t(r) + 1 >= rowStart_.size()) return {};
    return std::span<const Run>(runs_).subspan(rowStart_[size_t(r)], rowStart_[size_t(r) + 1] - rowStart_[size_t(r)]);
  }
  // A number no other MaskRuns of this process has: equal numbers, equal runs.
  uint64_t Id() const { return id_; }
  // Memory held, in bytes.
  size_t Bytes() const { return runs_.capacity() * sizeof(Run) + rowStart_.capacity() * sizeof(uint32_t); }

  // The pixel word v (red, green, blue, alpha bytes) masked by the run value
  // m: each colour byte floor(byte * mask / 255), alpha kept.
  static uint32_t Apply(uint32_t v, uint32_t m) {
    if ((m & 0x00ffffffu) == 0x00ffffffu) return v;
    auto ch = [&](int shift) { return ((v >> shift & 0xffu) * (m >> shift & 0xffu) / 255u) << shift; };
    return ch(0) | ch(8) | ch(16) | (v & 0xff000000u);
  }

 private:
  MaskRuns() = default;
  uint64_t id_ = 0;
  std::vector<uint32_t> rowStart_;  // runs of row r: [rowStart_[r], rowStart_[r + 1]); masked rows only
  std::vector<Run> runs_;
};

}  // namespace plyframe
