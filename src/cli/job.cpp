#include "cli/job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/layer_name.h"
#include "cli/job_stop.h"
#include "cli/options.h"
#include "cli/summary.h"
#include "pack/archive.h"
#include "pack/archive_path.h"
#include "pack/zero_padding.h"
#include "plyframe/plyframe.h"
#include "render/worker_pool.h"

namespace plyframe::cli {

namespace {
constexpr const char* kScratch = "frames";
constexpr const char* kModule = "Job";

// Why a file of this extension is not converted, naming the accepted ones.
std::string UnconvertedExtension(const std::string& file, const std::string& extension) {
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension.empty())
    return "'" + file + "' has no extension and is not converted: use .stl, .3mf, .obj, .slc or .svg";
  if (lower != extension && MakeConverter(lower))
    return "'" + extension + "' is not converted; extensions are case-sensitive: use " + lower;
  return "'" + extension + "' is not converted: use .stl, .3mf, .obj, .slc or .svg";
}

// Runs the conversion.  Memory running out anywhere in it must not end the
// process: it is reported, the renders already started are waited for, and
// the job goes on with what was written.
void ConvertGuarded(Converter* rec) {
  try {
    rec->SliceRender();
  } catch (const std::bad_alloc&) {
    Log.Add(kModule, kLogError, "Conversion of", rec->File, "ran out of memory");
    Wait();
  } catch (const std::exception& e) {
    Log.Add(kModule, kLogError, "Conversion of", rec->File, "failed:", e.what());
    Wait();
  }
}

bool HasLayerImage(const char* dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".png") return true;
  return false;
}

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(kScratch, ec);
}

// Empties the scratch directory by removing and recreating it, so that layer
// images of an earlier run are never reused.  When that cannot be done (files
// another user owns, a read-only directory, a removed working directory) one
// Error is logged and false returned: nothing may be converted then.
bool PrepareScratch() {
  std::error_code ec;
  std::filesystem::remove_all(kScratch, ec);
  if (ec) {
    Log.Add(kModule, kLogError, "Cannot empty scratch directory", std::string(kScratch) + ":", ec.message());
    return false;
  }
  if (::mkdir(kScratch, 0755) != 0) {
    Log.Add(kModule, kLogError, "Cannot create scratch directory", std::string(kScratch) + ":", std::strerror(errno));
    return false;
  }
  return true;
}

// A run that shows help, the version or a usage error still empties the
// scratch directory (and recreates it when the help stands in for a job) --
// unless another conversion is using it; such a run never waits.
void ResetScratchUnlessBusy(bool recreate) {
  OutputLock lock;
  std::string err;
  if (lock.TryAcquire(kScratch, &err) == OutputLock::Result::Busy) return;
  RemoveScratch();
  if (recreate) ::mkdir(kScratch, 0755);
}

// Layer images 1 .. layerCount present in the scratch directory with content.
int32_t LayersWritten(int32_t layerCount) {
  int32_t written = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kScratch, ec)) {
    const int64_t n = LayerNumberOf(e.path().filename().string());
    std::error_code sizeEc;
    if (n >= 1 && n <= layerCount && e.file_size(sizeEc) > 0 && !sizeEc)
      ++written;
  }
  return written;
}

// The conversion proper, under the directory lock.  A requested stop makes it
// return early; *scratchMade tells whether the scratch directory it made is
// still there.
void Convert(const Options& opts, JobStop& stop, bool* scratchMade) {
  if (stop.Requested() || !PrepareScratch()) return;
  *scratchMade = true;

  // Everything that would only fail after rendering is checked before it.
  std::string zipPath, err;
  if (!CheckArchivePath(opts.output, kScratch, &zipPath, &err)) {
    Log.Add(kModule, kLogError, "Archive problem", err);
    RemoveScratch();
    *scratchMade = false;
    return;
  }
  RemoveStaleArchiveTemps(zipPath);

  const auto started = std::chrono::steady_clock::now();
  const uint64_t errorsBefore = Log.ErrorCount(), warningsBefore = Log.WarningCount();
  int32_t layerCount = 0;
  const std::string extension = FileExtension(opts.file);
  std::optional<JobSummary> summary;
  if (auto rec = MakeConverter(extension)) {
    ApplySettings(opts, rec.get());
    auto tally = std::make_shared<LayerTally>();
    if (opts.islands) CheckIslands(*rec, extension, tally.get());
    rec->Tally = tally;
    stop.Attach(rec.get());
    if (!stop.Requested()) ConvertGuarded(rec.get());
    stop.Detach();
    layerCount = rec->LayerCount;
    if (!HasLayerImage(kScratch)) Log.Add(kModule, kLogWarning, "no layer was produced");
    summary = SummariseConversion(*rec, opts, tally->Entries());
  } else {
    Log.Add(kModule, kLogError, UnconvertedExtension(opts.file, extension));
  }

  std::string file;
  int error = 0;
  if (stop.OutOfSpace(&file, &error)) {
    const int32_t missing = layerCount > 0 ? layerCount - LayersWritten(layerCount) : 0;
    Log.Add(kModule, kLogError, "Cannot write layer image", file + ":", std::string(std::strerror(error)) + ";",
            "conversion stopped,", missing, "of", layerCount, "layers not written");
  }
  if (stop.Requested()) return;

  if (opts.zeropadding) ZeroPadLayerNames(kScratch, layerCount);

  if (!PackDirectory(kScratch, zipPath, &err, &stop.RequestedFlag()) && !stop.Requested())
    Log.Add(kModule, kLogError, "Archive problem", err);
  if (summary) FinishSummary(*summary, opts, zipPath, started, errorsBefore, warningsBefore);
}
}  // namespace

int RunJob(int argc, char** argv) {
  // From here on SIGTERM and SIGINT stop the job cleanly.
  JobStop stop;

  Options opts;
  const ParseOutcome outcome = ParseOptions(argc, argv, &opts);
  bool scratchMade = false;
  if (outcome != ParseOutcome::Run || opts.file.empty()) {
    ResetScratchUnlessBusy(outcome == ParseOutcome::Run);
    if (outcome == ParseOutcome::Run) std::cout << HelpText();
  } else {
    // One conversion at a time in a working directory: a second one would
    // empty the first one's scratch directory and pack its layers.
    OutputLock lock;
    if (lock.Acquire(kScratch, [&] { return stop.Requested(); }, kModule)) Convert(opts, stop, &scratchMade);
    // The scratch directory goes whatever ended the conversion; the lock is
    // held until it is gone.
    if (scratchMade) RemoveScratch();
  }

  if (const int sig = stop.Signal(); sig != 0) {
    Log.Add(kModule, kLogError, "stopped by signal", sig);
    std::cout.flush();
    JobStop::Reraise(sig);
  }
  return 0;
}

}  // namespace plyframe::cli
