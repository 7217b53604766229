// Islands: regions of a layer that touch nothing lit in the layer below.
// On a resin printer such a region peels off into the vat unless supported.
//
// Layers are compared in a compact form, the lit runs of each row, taken
// from the rendered image before it is encoded; a stage puts the layers,
// which finish out of order on the render workers, back into layer order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "raster/lit_runs.h"

namespace plyframe {

struct IslandReport {
  int32_t count = 0;       // regions touching nothing lit below
  int64_t largestPx = 0;   // pixels of the largest of them
  double cx = 0, cy = 0;   // its centroid, image pixels from the top-left corner
  struct Island {
    int64_t px = 0;
    double cx = 0, cy = 0;
  };
  std::vector<Island> all;  // every island, in no particular order
};

// Regions (4-connected) of layer that overlap no lit pixel of below.
IslandReport FindIslands(const LitRuns& below, const LitRuns& layer);

// Takes layers from any thread in any order and checks them in layer order
// from layer 1 (which has no islands), calling report for each layer after
// the first.
class IslandStage {
 public:
  explicit IslandStage(std::function<void(int32_t layer, const IslandReport&)> report)
      : report_(std::move(report)) {}
  void Push(int32_t layer, LitRuns runs);

 private:
  std::function<void(int32_t, const IslandReport&)> report_;
  std::mutex mu_;
  std::map<int32_t, LitRuns> waiting_;
  int32_t next_ = 1;
  bool busy_ = false;  // a worker is checking ready layers
  LitRuns below_;      // the last layer checked; only the busy worker touches it
};

}  // namespace plyframe
