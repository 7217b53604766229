#include "raster/lit_runs.h"

#include <algorithm>

#include "png/image.h"

namespace plyframe {

namespace {
// Any colour byte at least 1; alpha does not count.
const uint32_t kColour = RGBAImage::Pack(255, 255, 255, 0);
bool Lit(uint32_t word) { return (word & kColour) != 0; }
}  // namespace

LitRuns ExtractLitRuns(const RGBAImage& img) {
  LitRuns out;
  out.height = img.Empty() ? 0 : img.Height;
  out.rowStart.assign(size_t(out.height) + 1, 0);
  const bool litBackground = Lit(img.background);
  for (int32_t r = 0; r < out.height; ++r) {
    out.rowStart[size_t(r)] = static_cast<uint32_t>(out.runs.size());
    const RGBAImage::ColumnSpan s = img.RowSpan(r);
    const uint32_t* row = img.Row(r);
    // Columns never written are background: with a dark background only the
    // written span can hold lit pixels.
    const int32_t from = litBackground ? 0 : std::max(s.lo, 0);
    const int32_t to = litBackground ? img.Width : std::min(s.hi, img.Width);
    int32_t start = -1;
    // Inside the written span, runs are long: blocks of 8 pixels that do not
    // change the state are passed over in one step.
    const int32_t wlo = std::max(s.lo, from), whi = std::min(s.hi, to);
    for (int32_t c = from; c < to; ++c) {
      if (c >= wlo) {
        while (c + 8 <= whi) {
          uint32_t any = 0, all = 1;
          for (int k = 0; k < 8; ++k) {
            const uint32_t lit = (row[c + k] & kColour) != 0;
            any |= lit;
            all &= lit;
          }
          if (start < 0 ? any != 0 : all == 0) break;
          c += 8;
        }
        if (c >= to) break;
      }
      const bool lit = (c >= s.lo && c < s.hi) ? Lit(row[c]) : litBackground;
      if (lit && start < 0) start = c;
      if (!lit && start >= 0) {
        out.runs.emplace_back(start, c);
        start = -1;
      }
    }
    if (start >= 0) out.runs.emplace_back(start, to);
  }
  out.rowStart[size_t(out.height)] = static_cast<uint32_t>(out.runs.size());
  return out;
}

}  // namespace plyframe
