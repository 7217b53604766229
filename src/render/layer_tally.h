// What each rendered layer of one conversion left behind: its solid area and
// whether its image was written.  Render workers record their own layer from
// any thread; the host reads the table after SliceRender has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "render/islands.h"

namespace plyframe {

class LayerTally {
 public:
  struct Entry {
    double solidArea = 0;  // solid minus hole area of the contours, square image pixels
    double coverage = 0;   // pixels drawn (edge pixels by their grey level), before dimming and mask
    bool rendered = false;  // a render of this layer ran
    bool written = false;   // its image received its final name
    int32_t islands = -1;   // regions touching nothing below; -1 when not checked
    bool emptied = false;   // print corrections left nothing lit of what was there
  };
  // Asks for the island check of every layer from now on (in layer order,
  // layer 1 having none); report is called for each layer after the first,
  // from a render worker.
  void CheckIslands(std::function<void(int32_t layer, const IslandReport&)> report);
  bool CheckingIslands() const { return islands_ != nullptr; }
  // Also hands each layer's island report to watch (after report); set it
  // before the conversion starts, nullptr to stop.
  void WatchIslands(std::function<void(int32_t layer, const IslandReport&)> watch) { watch_ = std::move(watch); }
  // Layers are numbered from 1; other numbers are not recorded.  runs: the
  // layer's lit pixels, for the island check.
  void Record(int32_t layer, double solidArea, double coverage, bool written, LitRuns runs = {});
  // Layer n had something lit that the print corrections took away.
  void MarkEmptied(int32_t layer);
  // Entry k - 1 belongs to layer k, up to the highest layer recorded.
  std::vector<Entry> Entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::unique_ptr<IslandStage> islands_;
  std::function<void(int32_t, const IslandReport&)> watch_;
};

}  // namespace plyframe
