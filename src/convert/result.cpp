// The result of a conversion, per layer and in all, and its progress reports.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/layer_name.h"
#include "plyframe/converter.h"
#include "plyframe/log.h"
#include "render/layer_tally.h"
#include "render/worker_pool.h"

namespace plyframe {

const char* StatusName(ConversionStatus s) {
  switch (s) {
    case ConversionStatus::Ok: return "ok";
    case ConversionStatus::Repaired: return "repaired";
    case ConversionStatus::Failed: return "failed";
    case ConversionStatus::Refused: return "refused";
    case ConversionStatus::Stopped: return "stopped";
  }
  return "failed";
}

const char* LayerStateName(LayerState s) {
  switch (s) {
    case LayerState::Written: return "written";
    case LayerState::Empty: return "empty";
    case LayerState::Missing: return "missing";
    case LayerState::None: return "none";
  }
  return "missing";
}

void Converter::startResult() {
  written_.store(0);
  errors0_ = Log.ErrorCount();
  warnings0_ = Log.WarningCount();
  repairs0_ = Log.RepairCount();
  Log.StartErrorTexts();
  renders_->ResetStarted();
  failedUnlogged_ = false;
  std::lock_guard lk(resultMu_);
  result_ = ConversionResult{};
  layers_.clear();
  errorTexts_.clear();
}

void Converter::layerFinished(int32_t n, const std::string& file) {
  // A layer whose writing failed has been logged and left no image.
  if (!layerImageExists(file)) return;
  std::lock_guard lk(progressMu_);
  const int32_t done = written_.fetch_add(1) + 1;
  if (!Progress) return;
  try {
    Progress(n, done, LayerCount);
  } catch (...) {
    // A host's failing callback must not end the render worker.
  }
}

std::vector<bool> Converter::presentLayers(int32_t n) const {
  // One listing of the directory, never a look-up per layer: a refused input
  // may claim billions of layers.
  std::vector<bool> present(size_t(std::max(n, 0)), false);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(OutputPath, ec), end; !ec && it != end; it.increment(ec)) {
    const int64_t k = LayerNumberOf(it->path().filename().string());
    if (k == 0 || k > n) continue;
    std::error_code sizeEc;
    if (it->is_regular_file(sizeEc) && it->file_size(sizeEc) > 0 && !sizeEc) present[size_t(k - 1)] = true;
  }
  return present;
}

void Converter::endResult(bool stopped) {
  ConversionResult r;
  r.Errors = static_cast<int32_t>(Log.ErrorCount() - errors0_);
  r.Repairs = static_cast<int32_t>(Log.RepairCount() - repairs0_);
  r.Warnings = static_cast<int32_t>(Log.WarningCount() - warnings0_);
  r.Killed = stopped;
  const bool failed = r.Errors > 0 || failedUnlogged_;
  // A conversion that rendered nothing because of an Error was refused; a
  // stop counts whatever else happened.
  r.Status = stopped                               ? ConversionStatus::Stopped
             : failed && renders_->Started() == 0 ? ConversionStatus::Refused
             : failed                             ? ConversionStatus::Failed
             : r.Repairs > 0                      ? ConversionStatus::Repaired
                                                  : ConversionStatus::Ok;
  // The fit check runs once the extent is known; without an extent nothing
  // was checked.
  const bool checked = ModelExtent.Xmin <= ModelExtent.Xmax && ModelExtent.Ymin <= ModelExtent.Ymax;
  r.Clipped = Clipped ? 1 : checked ? 0 : -1;

  const std::vector<LayerTally::Entry> tally = tally_ ? tally_->Entries() : std::vector<LayerTally::Entry>{};
  // Layers 1 .. LayerCount, bounded (a refused input may claim any count),
  // and any layer beyond that the walk rendered; none of a refused input.
  const int32_t n = r.Status == ConversionStatus::Refused
                        ? 0
                        : std::max(std::clamp(LayerCount, 0, kMaxLayers),
                                   static_cast<int32_t>(std::min<size_t>(tally.size(), kMaxLayers)));
  const std::vector<bool> present = presentLayers(n);
  const double mm2 = PixelWidthMM() * PixelHeightMM();
  const double height = LayerHeightMM();
  std::vector<LayerOutcome> layers(static_cast<size_t>(n));
  double modelArea = 0;
  const bool islandsChecked = tally_ && tally_->CheckingIslands();
  if (islandsChecked) r.Islands = r.IslandLayers = 0;
  for (int32_t i = 0; i < n; ++i) {
    LayerOutcome& o = layers[size_t(i)];
    const LayerTally::Entry* e = size_t(i) < tally.size() && tally[size_t(i)].rendered ? &tally[size_t(i)] : nullptr;
    o.LitAreaMM2 = e ? e->coverage * mm2 : std::numeric_limits<double>::quiet_NaN();
    o.ModelAreaMM2 = e ? e->solidArea * mm2 : 0;
    o.Islands = e ? e->islands : -1;
    o.Written = e && e->written;
    if (present[size_t(i)]) {
      o.State = e && e->coverage <= 0 ? LayerState::Empty : LayerState::Written;
    } else if (!e && !stopped && planes_ >= 0 && i >= planes_) {
      o.State = LayerState::None;
    } else {
      o.State = LayerState::Missing;
    }
    switch (o.State) {
      case LayerState::Empty: ++r.LayersEmpty; break;
      case LayerState::Missing: ++r.LayersMissing; break;
      case LayerState::None: ++r.LayersNone; break;
      case LayerState::Written: break;
    }
    if (o.Written) {
      if (std::isfinite(o.LitAreaMM2)) r.SolidArea += o.LitAreaMM2;
      if (std::isfinite(o.ModelAreaMM2)) modelArea += o.ModelAreaMM2;
    }
    if (islandsChecked && o.Islands > 0) {
      r.Islands += o.Islands;
      ++r.IslandLayers;
    }
  }
  r.Volume = r.SolidArea * height;
  r.ModelVolume = modelArea * height;
  std::vector<std::string> texts = Log.ErrorTexts();
  std::lock_guard lk(resultMu_);
  result_ = r;
  layers_ = std::move(layers);
  errorTexts_ = std::move(texts);
}

ConversionResult Converter::Result() const {
  ConversionResult r;
  {
    std::lock_guard lk(resultMu_);
    r = result_;
  }
  r.LayerCount = LayerCount;
  r.LayersWritten = written_.load();
  return r;
}

std::vector<LayerOutcome> Converter::Layers() const {
  std::lock_guard lk(resultMu_);
  return layers_;
}

std::vector<std::string> Converter::ErrorTexts() const {
  std::lock_guard lk(resultMu_);
  return errorTexts_;
}

}  // namespace plyframe
