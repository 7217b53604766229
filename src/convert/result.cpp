// The result of a conversion and its progress reports.
#include <filesystem>
#include <system_error>

#include "base/layer_name.h"
#include "plyframe/converter.h"
#include "plyframe/log.h"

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
  // The images present are counted from one listing of the directory: a
  // refused input may claim billions of layers.
  int64_t present = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(OutputPath, ec), end; !ec && it != end; it.increment(ec)) {
    const int64_t n = LayerNumberOf(it->path().filename().string());
    if (n == 0 || n > LayerCount) continue;
    std::error_code sizeEc;
    if (it->is_regular_file(sizeEc) && it->file_size(sizeEc) > 0 && !sizeEc) ++present;
  }
  return LayerCount > present ? static_cast<int32_t>(LayerCount - present) : 0;
}

void Converter::endResult(bool killed, int32_t missing) {
  std::lock_guard lk(resultMu_);
  result_.LayersMissing = missing;
  result_.Errors = static_cast<int32_t>(Log.ErrorCount() - errors0_);
  result_.Warnings = static_cast<int32_t>(Log.WarningCount() - warnings0_);
  result_.Killed = killed;
  // The fit check runs once the extent is known; without an extent nothing
  // was checked.
  const bool checked = ModelExtent.Xmin <= ModelExtent.Xmax && ModelExtent.Ymin <= ModelExtent.Ymax;
  result_.Clipped = Clipped ? 1 : checked ? 0 : -1;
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
  if (const double t = SliceThickness(); t > 0) r.Volume = r.SolidArea * t / 1000;
  return r;
}

}  // namespace plyframe
