// What each rendered layer of one conversion left behind: its solid area and
// whether its image was written.  Render workers record their own layer from
// any thread; the host reads the table after SliceRender has returned.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace plyframe {

class LayerTally {
 public:
  struct Entry {
    double solidArea = 0;  // solid minus hole area, square image pixels
    bool rendered = false;  // a render of this layer ran
    bool written = false;   // its image received its final name
  };
  // Layers are numbered from 1; other numbers are not recorded.
  void Record(int32_t layer, double solidArea, bool written);
  // Entry k - 1 belongs to layer k, up to the highest layer recorded.
  std::vector<Entry> Entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace plyframe
