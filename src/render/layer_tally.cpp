#include "render/layer_tally.h"

namespace plyframe {

void LayerTally::Record(int32_t layer, double solidArea, bool written) {
  if (layer < 1) return;
  std::lock_guard lk(mu_);
  if (entries_.size() < size_t(layer)) entries_.resize(size_t(layer));
  entries_[size_t(layer) - 1] = Entry{solidArea, true, written};
}

std::vector<LayerTally::Entry> LayerTally::Entries() const {
  std::lock_guard lk(mu_);
  return entries_;
}

}  // namespace plyframe
