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
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/report.h"
#include "base/layer_name.h"
#include "base/output_file.h"
#include "cli/job_stop.h"
#include "cli/options.h"
#include "cli/output_paths.h"
#include "cli/progress_line.h"
#include "cli/scratch.h"
#include "pack/archive.h"
#include "pack/archive_path.h"
#include "pack/zero_padding.h"
#include "plyframe/plyframe.h"
#include "render/worker_pool.h"

namespace plyframe::cli {

namespace {
constexpr const char* kDefaultScratch = "frames";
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

bool HasLayerImage(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".png") return true;
  return false;
}

void RemoveScratch(const std::string& scratch) {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

// Empties the scratch directory by removing and recreating it, so that layer
// images of an earlier run are never reused.  When that cannot be done (files
// another user owns, a read-only directory, a removed working directory) one
// Error is logged and false returned: nothing may be converted then.
bool PrepareScratch(const std::string& scratch) {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  if (ec) {
    Log.Add(kModule, kLogError, "Cannot empty scratch directory", scratch + ":", ec.message());
    return false;
  }
  if (::mkdir(scratch.c_str(), 0755) != 0) {
    Log.Add(kModule, kLogError, "Cannot create scratch directory", scratch + ":", std::strerror(errno));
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
  if (lock.TryAcquire(kDefaultScratch, &err) == OutputLock::Result::Busy) return;
  RemoveScratch(kDefaultScratch);
  if (recreate) ::mkdir(kDefaultScratch, 0755);
}

// Layer images 1 .. layerCount present in the scratch directory with content.
int32_t LayersWritten(const std::string& scratch, int32_t layerCount) {
  int32_t written = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch, ec)) {
    const int64_t n = LayerNumberOf(e.path().filename().string());
    std::error_code sizeEc;
    if (n >= 1 && n <= layerCount && e.file_size(sizeEc) > 0 && !sizeEc) ++written;
  }
  return written;
}

// One conversion job: checks, scratch directory, conversion, packing, and
// its account (the Summary record and the report) on every way out once the
// options are parsed.
class Job {
 public:
  // The record counts are those of the whole job, from before its options
  // were read.
  struct Counts {
    uint64_t errors = Log.ErrorCount(), warnings = Log.WarningCount(), repairs = Log.RepairCount();
  };
  Job(const Options& opts, JobStop& stop, Counts before)
      : opts_(opts), stop_(stop), scratch_(opts.scratch), errors0_(before.errors), warnings0_(before.warnings),
        repairs0_(before.repairs) {}

  // Under the directory lock: everything up to the account.  *scratchMade
  // tells whether the scratch directory it made is still there.
  void Convert(bool* scratchMade);
  // The account: logs the Summary (when a converter ran) and writes the report.
  void Finish();
  ConversionStatus Status() const;
  // A scratch directory given with --scratch may be used: it names no folder
  // of the user's (one with other files, the working directory or one above
  // it).  Logs the reason and refuses the job when not.
  bool CheckScratch();
  // The archive got its final name: a stop after that undoes nothing.
  bool ArchiveComplete() const { return archived_; }

 private:
  bool checkOutputs();
  void convert();
  void pack();

  const Options& opts_;
  JobStop& stop_;
  const std::string scratch_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  const uint64_t errors0_, warnings0_, repairs0_;
  std::string zipPath_;
  bool refused_ = false;    // the job itself refused to convert (an Error says why)
  bool reportOk_ = true;    // the report path may be written
  bool converted_ = false;  // a converter ran
  bool archived_ = false;   // the archive has its final name
  Report report_;
  std::unique_ptr<ProgressLine> progress_;  // --progress on a terminal
};

bool Job::CheckScratch() {
  std::string err;
  std::filesystem::path p = std::filesystem::path(scratch_).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();  // "jobs/a/"
  const std::string last = p.filename().string();
  std::error_code ec;
  const auto here = std::filesystem::weakly_canonical(std::filesystem::current_path(ec), ec);
  const auto there = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  const auto rel = here.lexically_relative(there);
  if (scratch_.empty() || last.empty() || last == "." || last == ".." || rel.empty() || *rel.begin() != "..") {
    err = "scratch directory " + scratch_ + " is the working directory or one above it";
  } else {
    ScratchHoldsOnlyLayers(scratch_, &err);
  }
  if (err.empty()) return true;
  Log.Add(kModule, kLogError, "Scratch problem", err);
  refused_ = true;
  return false;
}

// Every output's path is checked before the scratch directory is touched:
// nothing is converted when one of them could not be written or would
// destroy another file.
bool Job::checkOutputs() {
  std::string err;
  if (!CheckInputOutsideScratch(opts_.file, scratch_, &err)) {
    Log.Add(kModule, kLogError, "Input problem", err);
    return false;
  }
  const std::string zip = NormaliseArchiveName(opts_.output);
  const bool toStdout = opts_.report == "-";
  if (!opts_.report.empty() && !toStdout &&
      !CheckOutputPath("report", opts_.report, scratch_,
                       {{"input", opts_.file}, {"archive", zip}, {"preview", opts_.preview}}, &err)) {
    reportOk_ = false;
    Log.Add(kModule, kLogError, "Report problem", err);
    return false;
  }
  if (!opts_.preview.empty() &&
      !CheckOutputPath("preview", opts_.preview, scratch_, {{"input", opts_.file}, {"archive", zip}}, &err)) {
    Log.Add(kModule, kLogError, "Preview problem", err);
    return false;
  }
  // An earlier run's report must not pass for this one's, whatever ends it.
  if (!opts_.report.empty() && !toStdout) {
    struct stat st;
    if (::lstat(opts_.report.c_str(), &st) == 0) ::unlink(opts_.report.c_str());
  }
  return true;
}

void Job::Convert(bool* scratchMade) {
  if (stop_.Requested()) return;
  if (!checkOutputs() || !PrepareScratch(scratch_)) {
    refused_ = true;
    return;
  }
  *scratchMade = true;

  // Everything that would only fail after rendering is checked before it.
  std::string err;
  if (!CheckArchivePath(opts_.output, scratch_, &zipPath_, &err)) {
    Log.Add(kModule, kLogError, "Archive problem", err);
    RemoveScratch(scratch_);
    *scratchMade = false;
    refused_ = true;
    return;
  }
  RemoveStaleArchiveTemps(zipPath_);
  convert();
  // An input that was not converted still gets its (empty) archive.
  if (stop_.Requested()) return;
  pack();
}

void Job::convert() {
  const std::string extension = FileExtension(opts_.file);
  auto rec = MakeConverter(extension);
  if (!rec) {
    Log.Add(kModule, kLogError, UnconvertedExtension(opts_.file, extension));
    refused_ = true;
    return;
  }
  ApplySettings(opts_, rec.get());
  rec->OutputPath = scratch_;
  if (opts_.progress && ProgressLine::Shown()) {
    // Only Errors and Warnings above the line; the Summary comes at the end.
    progress_ = std::make_unique<ProgressLine>(started_);
    Log.SetPrintLevel(std::min(PrintLevel(opts_.logLevel), int8_t{kLogWarning}));
    progress_->Phase("reading");
    rec->Progress = [this, first = true](int32_t, int32_t done, int32_t count) mutable {
      if (first) progress_->Phase("slicing and rendering");
      first = false;
      progress_->Layers(done, count);
    };
  }
  stop_.Attach(rec.get());
  if (!stop_.Requested()) rec->SliceRender();
  stop_.Detach();
  converted_ = true;
  const int32_t layerCount = rec->LayerCount;
  if (!HasLayerImage(scratch_)) Log.Add(kModule, kLogWarning, "no layer was produced");
  report_ = ReportOf(*rec, opts_);

  std::string file;
  int error = 0;
  if (stop_.OutOfSpace(&file, &error)) {
    const int32_t missing = layerCount > 0 ? layerCount - LayersWritten(scratch_, layerCount) : 0;
    Log.Add(kModule, kLogError, "Cannot write layer image", file + ":", std::string(std::strerror(error)) + ";",
            "conversion stopped,", missing, "of", layerCount, "layers not written");
  }
  if (opts_.zeropadding && !stop_.Requested()) ZeroPadLayerNames(scratch_, layerCount);
}

void Job::pack() {
  if (progress_) progress_->Phase("packing");
  std::string err;
  PackSettings settings;
  settings.stop = &stop_.RequestedFlag();
  // The scratch directory is removed after packing whatever its outcome:
  // each image goes as soon as it is read, on the packing threads.
  settings.removePacked = true;
  // The render workers are parked for a while after the last layer.
  settings.lendThread = [](std::function<void()>& work) { return LendParkedWorker(work); };
  archived_ = PackDirectory(scratch_, zipPath_, &err, settings);
  if (!archived_ && !stop_.Requested()) Log.Add(kModule, kLogError, "Archive problem", err);
}

ConversionStatus Job::Status() const {
  if ((stop_.Requested() && !archived_) || (converted_ && report_.status == ConversionStatus::Stopped))
    return ConversionStatus::Stopped;
  if (refused_ || (converted_ && report_.status == ConversionStatus::Refused)) return ConversionStatus::Refused;
  if (Log.ErrorCount() > errors0_) return ConversionStatus::Failed;
  if (Log.RepairCount() > repairs0_) return ConversionStatus::Repaired;
  return ConversionStatus::Ok;
}

void Job::Finish() {
  if (!converted_) {
    // Nothing ran: the settings and the reason are all there is to report.
    report_ = Report{};
    report_.input = opts_.file;
    report_.settings = opts_;
    report_.frameWidth = static_cast<int32_t>(opts_.width);
    report_.frameHeight = static_cast<int32_t>(opts_.height);
    report_.pitchXUM = opts_.resolution;
    report_.pitchYUM = opts_.yresolution > 0 ? opts_.yresolution : opts_.resolution;
    report_.layerHeightMM = opts_.tickness;
    report_.islandsChecked = opts_.islands;
    report_.preview = opts_.preview;
  }
  if (progress_) {
    progress_->Clear();
    Log.SetPrintLevel(PrintLevel(opts_.logLevel));
  }
  report_.status = Status();
  report_.archive = zipPath_.empty() ? NormaliseArchiveName(opts_.output) : zipPath_;
  std::error_code ec;
  const auto size = std::filesystem::file_size(report_.archive, ec);
  report_.archiveBytes = ec || zipPath_.empty() ? -1 : static_cast<int64_t>(size);
  report_.previewWritten = !opts_.preview.empty() && std::filesystem::is_regular_file(opts_.preview, ec);
  report_.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  report_.errors = Log.ErrorCount() - errors0_;
  report_.warnings = Log.WarningCount() - warnings0_;
  report_.repairs = Log.RepairCount() - repairs0_;
  report_.errorTexts = Log.ErrorTexts();
  report_.logLinesDropped = Log.DroppedLines();
  if (converted_) Log.Add(kModule, kLogNotice, SummaryMessage(report_));
  if (opts_.report.empty() || !reportOk_) return;
  const std::string json = ReportJson(report_);
  if (opts_.report == "-") {
    std::cout << json << std::flush;
    return;
  }
  std::string err;
  if (!WriteFileAtomically(opts_.report, json, &err))
    Log.Add(kModule, kLogError, "Cannot write report", opts_.report + ":", err);
}

// Takes the lock of a scratch directory given with --scratch, waiting (with
// one Warning) while another job holds it; false when a stop came first.
bool AcquireScratch(ScratchLock& lock, const std::string& scratch, const JobStop& stop) {
  bool warned = false;
  for (;;) {
    if (stop.Requested()) return false;
    std::string err;
    switch (lock.TryAcquire(scratch, &err)) {
      case ScratchLock::Result::Locked:
        return true;
      case ScratchLock::Result::Failed:
        Log.Add(kModule, kLogWarning, "Cannot lock the scratch directory, converting without it:", err);
        return true;
      case ScratchLock::Result::Busy:
        if (!warned) Log.Add(kModule, kLogWarning, "Another conversion is using scratch directory", scratch + "; waiting for it");
        warned = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
    }
  }
}

// The exit status asked for by --exit-status: 0 converted (repairs too), 1 failed or refused.
int ExitStatus(ConversionStatus s) {
  return s == ConversionStatus::Ok || s == ConversionStatus::Repaired ? 0 : 1;
}

}  // namespace

int RunJob(int argc, char** argv) {
  // From here on SIGTERM, SIGINT and SIGHUP stop the job cleanly.
  JobStop stop;

  Log.StartErrorTexts();
  const Job::Counts before;
  Options opts;
  const ParseOutcome outcome = ParseOptions(argc, argv, &opts);
  if (outcome != ParseOutcome::Run || opts.file.empty()) {
    ResetScratchUnlessBusy(outcome == ParseOutcome::Run);
    if (outcome == ParseOutcome::Run) std::cout << HelpText();
    return outcome == ParseOutcome::BadUsage && ExitStatusAsked(argc, argv) ? 2 : 0;
  }

  Job job(opts, stop, before);
  bool scratchMade = false;
  if (opts.scratch == kDefaultScratch) {
    // One conversion at a time in a working directory: a second one would
    // empty the first one's scratch directory and pack its layers.
    OutputLock lock;
    if (lock.Acquire(opts.scratch, [&] { return stop.Requested(); }, kModule)) job.Convert(&scratchMade);
    // The scratch directory goes whatever ended the conversion; the lock is
    // held until it is gone.
    if (scratchMade) RemoveScratch(opts.scratch);
  } else if (job.CheckScratch()) {
    // A scratch directory of its own: jobs in one working directory run side
    // by side, one at a time per scratch directory.
    ScratchLock lock;
    if (AcquireScratch(lock, opts.scratch, stop)) job.Convert(&scratchMade);
    if (scratchMade) RemoveScratch(opts.scratch);
  }
  if (const int sig = stop.Signal(); sig != 0) {
    // A signal that came once the archive was complete stops nothing: the
    // archive is kept and the job has converted; the process still ends
    // through the signal below, as its starter asked.
    if (job.ArchiveComplete())
      Log.Add(kModule, kLogWarning, "signal", sig, "arrived after the archive was complete; it is kept");
    else
      Log.Add(kModule, kLogError, "stopped by signal", sig);
  }
  job.Finish();

  if (const int sig = stop.Signal(); sig != 0) {
    std::cout.flush();
    JobStop::Reraise(sig);
  }
  return opts.exitStatus ? ExitStatus(job.Status()) : 0;
}

}  // namespace plyframe::cli
