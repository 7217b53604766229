// The result of a conversion and its progress reports.
#include "plyframe/converter.h"
#include "plyframe/log.h"
#include "plyframe/stl.h"

namespace plyframe {

void Converter::startResult() {
  written_.store(0);
  solidArea_.store(0);
  errors0_ = Log.ErrorCount();
  warnings0_ = Log.WarningCount();
  std::lock_guard lk(resultMu_);
  result_ = ConversionResult{};
}

void Converter::layerFinished(int32_t n, const std::string& file, double solidArea) {
  // A layer whose writing failed has been logged and left no image.
  if (!layerImageExists(file)) return;
  solidArea_.fetch_add(solidArea);
  std::lock_guard lk(progressMu_);
  const int32_t done = written_.fetch_add(1) + 1;
  if (!Progress) return;
  try {
    Progress(n, done, LayerCount);
  } catch (...) {
    // A host's failing callback must not end the render worker.
  }
}

int32_t Converter::missingLayers() const {
  int32_t missing = 0;
  for (int32_t n = 1; n > 0 && n <= LayerCount; ++n)
    if (!layerImageExists(layerFile(n))) ++missing;
  return missing;
}

void Converter::endResult(bool killed, int32_t missing) {
  std::lock_guard lk(resultMu_);
  result_.LayersMissing = missing;
  result_.Errors = static_cast<int32_t>(Log.ErrorCount() - errors0_);
  result_.Warnings = static_cast<int32_t>(Log.WarningCount() - warnings0_);
  result_.Killed = killed;
}

ConversionResult Converter::Result() const {
  ConversionResult r;
  {
    std::lock_guard lk(resultMu_);
    r = result_;
  }
  r.LayerCount = LayerCount;
  r.LayersWritten = written_.load();
  r.SolidArea = solidArea_.load();
  if (auto* stl = dynamic_cast<const STL*>(this); stl && stl->Thickness > 0)
    r.Volume = r.SolidArea * stl->Thickness / 1000;
  return r;
}

}  // namespace plyframe
