#include "cli/job.h"

#include <sys/stat.h>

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
