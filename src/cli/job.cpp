#include "cli/job.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/archive.h"
#include "cli/options.h"
#include "cli/summary.h"
#include "cli/zero_padding.h"
#include "plyframe/plyframe.h"

namespace plyframe::cli {

namespace {
constexpr const char* kScratch = "frames";
constexpr const char* kModule = "Job";

// The extension of the last path element from its last "." on; empty when
// that element has no ".".
std::string Extension(const std::string& file) {
  size_t slash = file.find_last_of('/');
  std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(kScratch, ec);
}

// One Warning per layer with islands, under the converter's module, at
// frame millimetres from the top-left corner.
void CheckIslands(const Converter& rec, const std::string& extension, LayerTally* tally) {
  std::string module;
  for (char c : extension.substr(1)) module += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const double aa = rec.AntiAlias;
  // Set before the conversion sets pixelSize from it.
  const double px = rec.XYRes * 0.001 / aa;
  const double py = (rec.Display.YRes > 0 ? rec.Display.YRes : rec.XYRes) * 0.001 / aa;
  tally->CheckIslands([module, px, py](int32_t layer, const IslandReport& r) {
    if (r.count == 0) return;
    Log.Add(module, -1, "Islands on layer " + std::to_string(layer) + ": " + std::to_string(r.count) +
                            " regions, largest " + SummaryNumber(double(r.largestPx) * px * py) + " mm2 at (" +
                            SummaryNumber(r.cx * px) + ", " + SummaryNumber(r.cy * py) + ") mm");
  });
}

// ---- The account of the conversion (cli/summary.h).

JobSummary SummariseConversion(const Converter& rec, const Options& opts,
                               const std::vector<LayerTally::Entry>& tally) {
  JobSummary s;
  const Boundries& b = rec.ModelExtent;
  s.hasExtent = b.Xmin <= b.Xmax && b.Ymin <= b.Ymax;
  s.extent = b;
  if (!(b.Zmin <= b.Zmax)) s.extent.Zmin = s.extent.Zmax = 0;  // inputs without heights
  s.clipped = rec.Clipped;
  const double aa = rec.AntiAlias;
  const double py = rec.Display.YRes > 0 ? rec.Display.YRes * 0.001 : rec.pixelSize;
  const auto* stl = dynamic_cast<const STL*>(&rec);
  const double layerHeight = stl ? stl->Thickness / 1000 : opts.tickness;
  s.islandsChecked = opts.islands;
  SummariseLayers(rec.LayerCount, tally, rec.pixelSize / aa * py / aa, layerHeight, &s);
  return s;
}

void FinishSummary(JobSummary& s, const Options& opts, const std::string& zipPath,
                   std::chrono::steady_clock::time_point started, uint64_t errorsBefore,
                   uint64_t warningsBefore) {
  s.archive = zipPath;
  std::error_code ec;
  const auto size = std::filesystem::file_size(zipPath, ec);
  s.archiveBytes = ec ? -1 : static_cast<int64_t>(size);
  s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  s.errors = Log.Errors.load() - errorsBefore;
  s.warnings = Log.Warnings.load() - warningsBefore;
  Log.Add(kModule, 0, SummaryMessage(s));
  if (!opts.report.empty()) {
    std::string err;
    if (!WriteFileAtomically(opts.report, SummaryJson(s), &err))
      Log.Add(kModule, -2, "Cannot write report", opts.report + ":", err);
  }
}
}  // namespace

int RunJob(int argc, char** argv) {
  // Layer images of an earlier run are never reused.
  RemoveScratch();

  Options opts;
  if (ParseOptions(argc, argv, &opts) != ParseOutcome::Run) return 0;

  if (::mkdir(kScratch, 0755) != 0 && errno != EEXIST)
    Log.Add(kModule, -2, "Cannot create scratch directory", std::string(kScratch) + ":", std::strerror(errno));

  if (opts.file.empty()) {
    std::cout << HelpText();
    return 0;
  }

  const auto started = std::chrono::steady_clock::now();
  const uint64_t errorsBefore = Log.Errors.load(), warningsBefore = Log.Warnings.load();
  int32_t layerCount = 0;
  std::optional<JobSummary> summary;
  if (auto rec = MakeConverter(Extension(opts.file))) {
    ApplyOptions(opts, rec.get());
    auto tally = std::make_shared<LayerTally>();
    if (opts.islands) CheckIslands(*rec, Extension(opts.file), tally.get());
    rec->Tally = tally;
    rec->SliceRender();
    layerCount = rec->LayerCount;
    summary = SummariseConversion(*rec, opts, tally->Entries());
  }

  if (opts.zeropadding) ZeroPadLayerNames(kScratch, layerCount);

  std::string zipPath = NormaliseArchiveName(opts.output);
  std::string err;
  if (!PackDirectory(kScratch, zipPath, &err)) Log.Add(kModule, -2, "Archive problem", err);

  RemoveScratch();
  if (summary) FinishSummary(*summary, opts, zipPath, started, errorsBefore, warningsBefore);
  return 0;
}

}  // namespace plyframe::cli
