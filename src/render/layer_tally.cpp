/*
 * Collects per-layer results under one mutex, in a table that grows to the highest layer seen.
 * Record also passes the lit runs to the island stage, whose callback fills in the count.
 */
#include "render/layer_tally.h"

namespace plyframe {

void LayerTally::CheckIslands(std::function<void(int32_t, const IslandReport&)> report) {
  islands_ = std::make_unique<IslandStage>([this, report = std::move(report)](int32_t layer, const IslandReport& r) {
    {
      // The lock ends before report and watch_ run, so either may call Entries() without deadlock.
      std::lock_guard lk(mu_);
      if (entries_.size() < size_t(layer)) entries_.resize(size_t(layer));
      entries_[size_t(layer) - 1].islands = r.count;
    }
    if (report) report(layer, r);
    if (watch_) watch_(layer, r);
  });
}

void LayerTally::Record(int32_t layer, double solidArea, double coverage, bool written, LitRuns runs) {
  if (layer < 1) return;
  {
    std::lock_guard lk(mu_);
    // Recording layer 5 first makes five entries, with 1 to 4 still unrendered.
    if (entries_.size() < size_t(layer)) entries_.resize(size_t(layer));
    Entry& e = entries_[size_t(layer) - 1];
    e.solidArea = solidArea;
    e.coverage = coverage;
    e.rendered = true;
    e.written = written;
    if (islands_ && layer == 1) e.islands = 0;
  }
  // Pushed after unlocking, since the stage's callback takes mu_ itself.
  if (islands_) islands_->Push(layer, std::move(runs));
}

void LayerTally::MarkEmptied(int32_t layer) {
  if (layer < 1) return;
  std::lock_guard lk(mu_);
  if (entries_.size() < size_t(layer)) entries_.resize(size_t(layer));
  entries_[size_t(layer) - 1].emptied = true;
}

std::vector<LayerTally::Entry> LayerTally::Entries() const {
  std::lock_guard lk(mu_);
  return entries_;
}

}  // namespace plyframe
