// The C API over the converters, the log and packing.  Every entry point
// catches whatever the C++ side throws and turns it into a status.
//
// Locks: a handle's idle lock is held only for short checks and changes,
// never while the library logs or calls a host's callback, so that the
// control calls (pause, resume, kill, set_cores) may be made from inside the
// callbacks.
#include "plyframe/plyframe_c.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/job_settings.h"
#include "api/pack_checked.h"
#include "api/report.h"
#include "api/setting_limits.h"
#include "plyframe/plyframe.h"
#include "plyframe/version.h"

// The handle behind the C API. Setting busy under idle hands the handle to one run or info call,
// which then works on conv and the fields below without the lock; the setters and result readers
// look at busy under the lock and turn away until it is cleared.
struct plyframe_converter {
  std::unique_ptr<plyframe::Converter> conv;
  // The settings in the command line's units, applied to conv whole by every
  // setter (and reported as the command line's report does).
  plyframe::JobSettings settings;
  // Mutable because readers that take a const handle must lock it too.
  mutable std::mutex idle;
  // Guarded by idle.
  bool busy = false;                 // plyframe_run or plyframe_info is in progress
  plyframe_status status = PLYFRAME_OK;  // of the last run
  bool outputRefused = false;        // the last run was refused for its layer folder
  // NaN until a run has been timed, and NaN again after a run that was turned away before
  // converting.
  double wallSeconds = std::numeric_limits<double>::quiet_NaN();  // of the last run
  std::string errmsg;                // plyframe_errmsg
  std::string refusal;               // why the layer folder was refused
  // Owns the text that plyframe_report_json returns a pointer to.
  std::string report;                // plyframe_report_json
};

namespace {

using plyframe::Converter;
using plyframe::SettingRange;
namespace limits = plyframe::limits;

constexpr const char* kModule = "C API";

// Runs f and turns whatever it throws into a status, because a C++ exception must not travel into
// a C host. Being noexcept, it would end the process if anything still escaped.
template <class F>
plyframe_status Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PLYFRAME_E_MEMORY;
  } catch (...) {
    return PLYFRAME_E_INTERNAL;
  }
}

// Applies a setting unless the converter runs or refused is not empty (the
// reason the value is out of range: PLYFRAME_E_RANGE, nothing changed).
template <class F>
plyframe_status Set(plyframe_converter* c, const std::string& refused, F&& f) noexcept {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  // Held until f has returned, so no run can begin between the busy test and the change.
  std::lock_guard lock(c->idle);
  if (c->busy) return PLYFRAME_E_BUSY;
  return Guard([&] {
    // Tested after busy, so a refused value does not touch errmsg while a run is in progress.
    if (!refused.empty()) {
      c->errmsg = refused;
      return PLYFRAME_E_RANGE;
    }
    // Cleared before f runs, so that a change that throws does not leave an older message to
    // explain it.
    c->errmsg.clear();
    f(*c->conv);
    return PLYFRAME_OK;
  });
}
template <class F>
plyframe_status Set(plyframe_converter* c, F&& f) noexcept {
  return Set(c, std::string(), std::forward<F>(f));
}
// Changes one of the settings and applies them all to the converter.
template <class F>
plyframe_status Setting(plyframe_converter* c, const std::string& refused, F&& change) noexcept {
  // Values go through c->settings and not straight to the converter, because the report is written
  // from there and the next setter applies the whole set again, which could undo a value known
  // only to the converter.
  return Set(c, refused, [&](Converter& v) {
    change(c->settings);
    plyframe::ApplySettings(c->settings, &v, kModule);
  });
}
template <class F>
plyframe_status Setting(plyframe_converter* c, F&& change) noexcept {
  return Setting(c, std::string(), std::forward<F>(change));
}
using plyframe::JobSettings;

// The reason value is out of range, or "" (never throws: "" when no memory).
std::string OutOfRange(const SettingRange& r, double value) noexcept {
  if (plyframe::InRange(r, value)) return {};
  try {
    return plyframe::RangeMessage(r, value);
  } catch (...) {
    // Must not be empty: the setters take an empty string as leave to store the value, so a
    // message that cannot be built still has to refuse it.
    return "out of range";
  }
}

// Which handle a converter belongs to, for the log records of its runs.
struct Registry {
  std::mutex mu;
  std::unordered_map<const Converter*, plyframe_converter*> handles;
  static Registry& get() {
    static Registry* const r = new Registry;  // records may come while the process exits
    return *r;
  }
  void add(plyframe_converter* c) {
    std::lock_guard lk(mu);
    // The key is the converter's address, so conv must be in the handle before add and still be
    // there at remove.
    handles[c->conv.get()] = c;
  }
  void remove(const plyframe_converter* c) {
    std::lock_guard lk(mu);
    handles.erase(c->conv.get());
  }
  plyframe_converter* find(const Converter* conv) {
    if (conv == nullptr) return nullptr;
    std::lock_guard lk(mu);
    // A converter that was never added, such as one made directly in C++, gives null.
    auto it = handles.find(conv);
    return it == handles.end() ? nullptr : it->second;
  }
};

// Why dir cannot take the layer images, or "".
std::string LayerFolderProblem(const std::string& dir) {
  struct stat st;
  // The first test that fails names the reason. When stat succeeds on something that is no folder
  // errno says nothing, so ENOTDIR is named by hand. Creating files in a folder takes write and
  // search permission, hence W_OK with X_OK.
  const char* reason = nullptr;
  if (::stat(dir.c_str(), &st) != 0)
    reason = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    reason = std::strerror(ENOTDIR);
  else if (::access(dir.c_str(), W_OK | X_OK) != 0)
    reason = std::strerror(errno);
  return reason ? "Cannot write layer images into folder " + dir + ": " + reason : std::string();
}

plyframe_status StatusOf(plyframe::ConversionStatus s) {
  // A repaired input counts as success here; plyframe_get_result_v2 also gives the conversion's
  // own status name. A value that matches no case drops out of the switch and becomes
  // PLYFRAME_E_INTERNAL.
  switch (s) {
    case plyframe::ConversionStatus::Ok:
    case plyframe::ConversionStatus::Repaired: return PLYFRAME_OK;
    case plyframe::ConversionStatus::Refused: return PLYFRAME_E_REFUSED;
    case plyframe::ConversionStatus::Failed: return PLYFRAME_E_FAILED;
    case plyframe::ConversionStatus::Stopped: return PLYFRAME_STOPPED;
  }
  return PLYFRAME_E_INTERNAL;
}

// The run proper, with the handle marked busy; *why receives errmsg's text.
plyframe_status Run(plyframe_converter* c, std::string* why) {
  Converter& v = *c->conv;
  // Reset before anything can return, so that a run turned away early does not show the refusal or
  // the time of the one before.
  c->outputRefused = false;
  c->wallSeconds = std::numeric_limits<double>::quiet_NaN();
  *why = LayerFolderProblem(v.OutputPath);
  if (!why->empty()) {
    c->outputRefused = true;
    // Kept apart from errmsg, which the next successful setter clears, while the report still
    // needs the reason.
    c->refusal = *why;
    plyframe::Log.Add(kModule, plyframe::kLogError, *why);
    return PLYFRAME_E_OUTPUT;
  }
  // One run at a time per layer folder, in this process or another: a second
  // would keep and count the first one's images.
  plyframe::OutputLock folder;
  // TryAcquire locks the directory that contains its path, so "/." is added: "out" becomes "out/."
  // and out itself is locked, not its parent. Only Busy ends the run. When the lock cannot be
  // taken for another reason the conversion goes on without it, and lockErr is not passed on.
  std::string lockErr;
  if (folder.TryAcquire(v.OutputPath + "/.", &lockErr) == plyframe::OutputLock::Result::Busy) {
    *why = "Layer folder " + v.OutputPath + " is in use by another conversion";
    return PLYFRAME_E_BUSY;
  }
  // The steady clock does not jump when the system time is set during a long run. If SliceRender
  // throws, wallSeconds stays NaN.
  const auto started = std::chrono::steady_clock::now();
  const bool finished = v.SliceRender();
  c->wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::vector<std::string> texts = v.ErrorTexts();
  // Only the first error text becomes errmsg; the report carries the whole list.
  if (!texts.empty()) *why = texts.front();
  // A true from SliceRender means that the run came to its end, not that it succeeded: refusals
  // and failures are read from the result's status.
  return finished ? StatusOf(v.Result().Status) : PLYFRAME_STOPPED;
}

// The host's function with the pointer it wants back. The log sink holds a copy of the pair, so
// user must stay valid for as long as the callback is set.
struct LogCallback {
  plyframe_log_fn fn;
  void* user;
};

}  // namespace

extern "C" {

// The texts are string literals: the host must not free them, and they stay valid after the handle
// is destroyed. A number outside the enum gets the text at the end.
const char* plyframe_strerror(plyframe_status status) {
  switch (status) {
    case PLYFRAME_OK: return "success";
    case PLYFRAME_STOPPED: return "conversion stopped";
    case PLYFRAME_E_ARGUMENT: return "invalid argument: a null handle or pointer";
    case PLYFRAME_E_EXTENSION: return "file name does not end in .stl, .3mf, .obj, .slc or .svg";
    case PLYFRAME_E_BUSY: return "a conversion is running on this converter or into its layer folder";
    case PLYFRAME_E_IDLE: return "no conversion is running";
    case PLYFRAME_E_PACK: return "archive could not be written";
    case PLYFRAME_E_MEMORY: return "out of memory";
    case PLYFRAME_E_INTERNAL: return "internal error";
    case PLYFRAME_E_REFUSED: return "input refused: nothing was converted";
    case PLYFRAME_E_FAILED: return "conversion failed: Error records were logged";
    case PLYFRAME_E_OUTPUT: return "output refused: nothing was written";
    case PLYFRAME_E_RANGE: return "value out of range";
  }
  return "unknown status";
}

const char* plyframe_version(void) { return PLYFRAME_VERSION; }

plyframe_status plyframe_create(const char* file, plyframe_converter** out) {
  if (file == nullptr || out == nullptr) return PLYFRAME_E_ARGUMENT;
  *out = nullptr;
  return Guard([&] {
    // The converter is chosen by the name's extension, not by what the file contains.
    auto conv = plyframe::MakeConverter(plyframe::FileExtension(file));
    if (!conv) return PLYFRAME_E_EXTENSION;
    // The command line's defaults.
    auto c = std::make_unique<plyframe_converter>();
    c->settings.file = file;
    plyframe::ApplySettings(c->settings, conv.get(), kModule);
    c->conv = std::move(conv);
    // The last step that can throw. If it does, the unique_ptr frees the handle and the registry
    // keeps no entry for it; after it, release only gives up ownership to the host.
    Registry::get().add(c.get());
    *out = c.release();
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_destroy(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_OK;
  {
    // The lock is given back before the delete, since a mutex must not be destroyed while it is
    // held. It does not keep other threads away afterwards: the host must not use the handle
    // elsewhere during or after this call.
    std::lock_guard lock(c->idle);
    if (c->busy) return PLYFRAME_E_BUSY;
  }
  // Taken out first, so that a record logged during the deletion finds no handle instead of one
  // that is half gone.
  Registry::get().remove(c);
  delete c;
  return PLYFRAME_OK;
}

// The pointer leads into c->errmsg, so it is good only until the next call that changes the
// message, such as a setter or a run. While busy a literal is returned instead, because the end of
// the run replaces the message.
const char* plyframe_errmsg(const plyframe_converter* c) {
  if (c == nullptr) return "";
  std::lock_guard lock(c->idle);
  return c->busy ? "" : c->errmsg.c_str();
}

plyframe_status plyframe_set_resolution(plyframe_converter* c, double um) {
  return Setting(c, OutOfRange(limits::kResolution, um), [&](JobSettings& s) { s.resolution = um; });
}
plyframe_status plyframe_set_frame(plyframe_converter* c, int32_t width, int32_t height) {
  std::string refused;
  // The message names both limits, since a frame can keep to the limit per side and still have too
  // many pixels in all.
  if (!plyframe::FrameInRange(width, height))
    refused = "--width/--height " + std::to_string(width) + " x " + std::to_string(height) +
              " is out of range: from 1 up to " + std::to_string(int64_t(limits::kFrameSide.max)) +
              " pixels per side and at most " + std::to_string(limits::kFramePixels) + " pixels";
  return Setting(c, refused, [&](JobSettings& s) {
    s.width = width;
    s.height = height;
  });
}
plyframe_status plyframe_set_skip_center(plyframe_converter* c, int skip) {
  // Flags arrive as C ints: 0 is off and any other value is on.
  return Setting(c, [&](JobSettings& s) { s.skipcenter = skip != 0; });
}
plyframe_status plyframe_set_dimming(plyframe_converter* c, int32_t mode) {
  return Setting(c, OutOfRange(limits::kDimming, mode), [&](JobSettings& s) { s.dimming = mode; });
}
plyframe_status plyframe_set_dim_amount(plyframe_converter* c, double percent) {
  return Setting(c, OutOfRange(limits::kAmount, percent), [&](JobSettings& s) { s.amount = percent; });
}
plyframe_status plyframe_set_dim_wall(plyframe_converter* c, int32_t pixels) {
  return Setting(c, OutOfRange(limits::kWall, pixels), [&](JobSettings& s) { s.wall = pixels; });
}
plyframe_status plyframe_set_dim_skip(plyframe_converter* c, int32_t layers) {
  return Setting(c, OutOfRange(limits::kDimSkip, layers), [&](JobSettings& s) { s.dimskip = layers; });
}
plyframe_status plyframe_set_thickness(plyframe_converter* c, double mm) {
  return Setting(c, OutOfRange(limits::kThickness, mm), [&](JobSettings& s) { s.tickness = mm; });
}
plyframe_status plyframe_set_mirror(plyframe_converter* c, int mirror_x, int mirror_y) {
  return Setting(c, [&](JobSettings& s) {
    s.mirrorX = mirror_x != 0;
    s.mirrorY = mirror_y != 0;
  });
}
plyframe_status plyframe_set_rotate(plyframe_converter* c, int32_t degrees) {
  std::string refused;
  if (!plyframe::IsRotation(degrees)) refused = "--rotate " + std::to_string(degrees) + " is not one of 0, 90, 180, 270";
  return Setting(c, refused, [&](JobSettings& s) { s.rotate = degrees; });
}
plyframe_status plyframe_set_pixel_height(plyframe_converter* c, double micrometres) {
  return Setting(c, OutOfRange(limits::kPixelHeight, micrometres), [&](JobSettings& s) { s.yresolution = micrometres; });
}
plyframe_status plyframe_set_offset(plyframe_converter* c, double x_mm, double y_mm) {
  std::string refused = OutOfRange(limits::kOffset, x_mm);
  // Both values are checked before either is stored, so a bad y leaves the old x in place as well.
  // The message is about the first value that fails. The other setters with several values work
  // the same way.
  if (refused.empty()) refused = OutOfRange(limits::kOffset, y_mm);
  return Setting(c, refused, [&](JobSettings& s) {
    s.offsetX = x_mm;
    s.offsetY = y_mm;
  });
}
plyframe_status plyframe_set_strict_fit(plyframe_converter* c, int strict) {
  return Setting(c, [&](JobSettings& s) { s.strictFit = strict != 0; });
}
plyframe_status plyframe_set_preview(plyframe_converter* c, const char* png_path) {
  // Null is stored as an empty path, which the report takes to mean that no preview was asked for.
  // The text is copied, so the host may free its string.
  return Setting(c, [&](JobSettings& s) { s.preview = png_path ? png_path : ""; });
}
plyframe_status plyframe_set_islands(plyframe_converter* c, int on) {
  return Setting(c, [&](JobSettings& s) { s.islands = on != 0; });
}
plyframe_status plyframe_set_elephant_foot(plyframe_converter* c, double mm, int32_t layers, double min_width_mm) {
  std::string refused = OutOfRange(limits::kElephantFoot, mm);
  if (refused.empty()) refused = OutOfRange(limits::kElephantFootLayers, layers);
  if (refused.empty()) refused = OutOfRange(limits::kElephantFootMinWidth, min_width_mm);
  return Setting(c, refused, [&](JobSettings& s) {
    s.elephantFoot = mm;
    s.elephantFootLayers = layers;
    s.elephantFootMinWidth = min_width_mm;
  });
}
plyframe_status plyframe_set_xy_offset(plyframe_converter* c, double mm) {
  return Setting(c, OutOfRange(limits::kXYOffset, mm), [&](JobSettings& s) { s.xyOffset = mm; });
}
plyframe_status plyframe_set_hole_offset(plyframe_converter* c, double mm) {
  return Setting(c, OutOfRange(limits::kHoleOffset, mm), [&](JobSettings& s) {
    s.holeOffset = mm;
    // Tells a chosen offset of 0 from no choice at all, for which the report derives the value
    // from the XY offset.
    s.holeOffsetGiven = true;
  });
}
plyframe_status plyframe_clear_hole_offset(plyframe_converter* c) {
  // The old number stays in holeOffset; clearing the flag is enough to put it out of use in the
  // report.
  return Setting(c, [&](JobSettings& s) { s.holeOffsetGiven = false; });
}
plyframe_status plyframe_set_xy_scale(plyframe_converter* c, double sx, double sy) {
  std::string refused = OutOfRange(limits::kXYScale, sx);
  if (refused.empty()) refused = OutOfRange(limits::kXYScale, sy);
  return Setting(c, refused, [&](JobSettings& s) {
    s.xyScaleX = sx;
    s.xyScaleY = sy;
  });
}
plyframe_status plyframe_set_aa_gamma(plyframe_converter* c, double gamma) {
  return Setting(c, OutOfRange(limits::kAAGamma, gamma), [&](JobSettings& s) { s.aaGamma = gamma; });
}
plyframe_status plyframe_set_min_grey(plyframe_converter* c, int32_t level) {
  return Setting(c, OutOfRange(limits::kMinGrey, level), [&](JobSettings& s) { s.minGrey = level; });
}
plyframe_status plyframe_set_grey(plyframe_converter* c, int on) {
  return Setting(c, [&](JobSettings& s) { s.grey = on != 0; });
}
plyframe_status plyframe_set_output_dir(plyframe_converter* c, const char* dir) {
  if (dir == nullptr) return PLYFRAME_E_ARGUMENT;
  // Goes to the converter directly, as the mask and progress setters do, because it is not one of
  // the job settings. The folder is not checked here but at the start of each run, so it may still
  // be created in between.
  return Set(c, [&](Converter& v) { v.OutputPath = dir; });
}
plyframe_status plyframe_set_ignore_mask(plyframe_converter* c, int ignore) {
  return Set(c, [&](Converter& v) { v.IgnoreMask = ignore != 0; });
}
plyframe_status plyframe_set_progress(plyframe_converter* c, plyframe_progress_fn fn, void* user) {
  // Both progress setters fill the same Progress member, so the later call replaces the earlier
  // one, and a null function in either removes whichever was set.
  return Set(c, [&](Converter& v) {
    if (fn == nullptr) {
      v.Progress = nullptr;
      return;
    }
    v.Progress = [fn, user](int32_t layer, int32_t done, int32_t count) { fn(user, layer, done, count); };
  });
}
plyframe_status plyframe_set_progress_v2(plyframe_converter* c, plyframe_progress_v2_fn fn, void* user) {
  return Set(c, [&](Converter& v) {
    if (fn == nullptr) {
      v.Progress = nullptr;
      return;
    }
    // Passing c lets one host function serve several handles. The raw pointer cannot outlive its
    // target, because the handle owns the converter that holds this function.
    v.Progress = [fn, user, c](int32_t layer, int32_t done, int32_t count) { fn(user, c, layer, done, count); };
  });
}
plyframe_status plyframe_set_cores(plyframe_converter* c, int32_t cores) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  const std::string refused = OutOfRange(limits::kCores, cores);
  // Does not go through Set, which refuses while busy, since the number of cores may be changed
  // during a run.
  std::lock_guard lock(c->idle);
  return Guard([&] {
    // During a run errmsg is left alone and only the status tells of a bad value. When idle, an
    // empty refused clears the old message.
    if (!c->busy) c->errmsg = refused;
    if (!refused.empty()) return PLYFRAME_E_RANGE;
    c->conv->SetCores(cores);  // a running conversion takes it from its next layer
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_info(plyframe_converter* c, int32_t* layer_count) {
  if (c == nullptr || layer_count == nullptr) return PLYFRAME_E_ARGUMENT;
  {
    std::lock_guard lock(c->idle);
    if (c->busy) return PLYFRAME_E_BUSY;
    // From here busy takes the place of the lock. Info runs with idle free, so a log callback can
    // call functions that lock the handle without a deadlock.
    c->busy = true;
  }
  // Guard is inside, with no early return, so that busy is cleared below even when Info throws;
  // otherwise the handle would refuse every later run. *layer_count is written only when Info
  // returns normally.
  const plyframe_status s = Guard([&] {
    c->conv->Info();
    *layer_count = c->conv->LayerCount;
    return PLYFRAME_OK;
  });
  std::lock_guard lock(c->idle);
  c->busy = false;
  c->conv->kill.store(false);  // a kill made meanwhile had nothing to stop
  c->errmsg.clear();
  return s;
}

plyframe_status plyframe_run(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  {
    std::lock_guard lock(c->idle);
    // The test and the change share one lock, so of two threads that start the same handle one
    // runs and the other gets PLYFRAME_E_BUSY.
    if (c->busy) return PLYFRAME_E_BUSY;
    c->busy = true;
  }
  // A local string, because Run fills it without holding the lock; errmsg itself changes only once
  // the lock is held again.
  std::string why;
  const plyframe_status s = Guard([&] { return Run(c, &why); });
  std::lock_guard lock(c->idle);
  c->busy = false;
  // A kill that came after the run had ended must not stop the next one.
  c->conv->kill.store(false);
  // A swap does not throw, which matters here outside Guard. A run without an error leaves why
  // empty and so clears the old message.
  c->errmsg.swap(why);
  // A run turned away because its layer folder is in use does not count as the last run, so the
  // earlier status stays.
  if (s != PLYFRAME_E_BUSY) c->status = s;
  return s;
}

plyframe_status plyframe_pause(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  // Takes no lock and does not ask whether a run is in progress, so PLYFRAME_OK does not mean that
  // a conversion was paused.
  c->conv->Pause();
  return PLYFRAME_OK;
}
plyframe_status plyframe_resume(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  c->conv->Resume();
  return PLYFRAME_OK;
}

plyframe_status plyframe_kill(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  // Under the lock a kill comes either before the end of the run, which clears the kill flag, or
  // after it, where it gets PLYFRAME_E_IDLE. Either way it does not carry over to the next run.
  std::lock_guard lock(c->idle);
  if (!c->busy) return PLYFRAME_E_IDLE;
  // A request only: the run stops at its next check, also when it has not
  // begun yet, and plyframe_run reports it.
  c->conv->RequestStop();
  return PLYFRAME_OK;
}

plyframe_status plyframe_get_result(const plyframe_converter* c, plyframe_result* out) {
  if (c == nullptr || out == nullptr) return PLYFRAME_E_ARGUMENT;
  std::lock_guard lock(c->idle);
  if (c->busy) return PLYFRAME_E_BUSY;
  return Guard([&] {
    *out = plyframe_result{};
    if (c->outputRefused) {
      // Nothing was read; the refusal is the run's one Error.
      out->errors = 1;
      // -1 says that clipping was not determined, where 0 would read as a finding. The counts not
      // set here stay 0.
      out->clipped = -1;
      return PLYFRAME_OK;
    }
    const plyframe::ConversionResult r = c->conv->Result();
    out->layer_count = r.LayerCount;
    out->layers_written = r.LayersWritten;
    out->layers_missing = r.LayersMissing;
    out->errors = r.Errors;
    out->warnings = r.Warnings;
    // The C structure has an integer here, so the bool is written as 1 or 0.
    out->killed = r.Killed ? 1 : 0;
    out->clipped = r.Clipped;
    out->solid_area_mm2 = r.SolidArea;
    out->volume_mm3 = r.Volume;
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_get_result_v2(const plyframe_converter* c, plyframe_result_v2* out) {
  // The host must fill in size before the call. A size too small to cover the size field itself is
  // refused, because not even that could be written back.
  if (c == nullptr || out == nullptr || out->size < sizeof(out->size)) return PLYFRAME_E_ARGUMENT;
  std::lock_guard lock(c->idle);
  if (c->busy) return PLYFRAME_E_BUSY;
  return Guard([&] {
    plyframe_result_v2 v{};
    v.status = c->status;
    // -1 marks what was not determined, so that 0 can mean that it was looked for and not found.
    v.clipped = v.islands = v.island_layers = -1;
    if (c->outputRefused) {
      v.status_name = "refused";
      v.errors = 1;
    } else {
      const Converter& conv = *c->conv;
      const plyframe::ConversionResult r = conv.Result();
      // The name comes from the conversion and v.status from the last run, so a repaired input has
      // PLYFRAME_OK beside the name for repaired.
      v.status_name = plyframe::StatusName(r.Status);
      v.layer_count = r.LayerCount;
      v.layers_written = r.LayersWritten;
      v.layers_missing = r.LayersMissing;
      v.layers_empty = r.LayersEmpty;
      v.layers_none = r.LayersNone;
      v.errors = r.Errors;
      v.repairs = r.Repairs;
      v.warnings = r.Warnings;
      v.killed = r.Killed ? 1 : 0;
      v.clipped = r.Clipped;
      v.islands = r.Islands;
      v.island_layers = r.IslandLayers;
      v.solid_area_mm2 = r.SolidArea;
      v.volume_mm3 = r.Volume;
      v.model_volume_mm3 = r.ModelVolume;
      v.pixel_width_mm = conv.PixelWidthMM();
      v.pixel_height_mm = conv.PixelHeightMM();
      v.layer_height_mm = conv.LayerHeightMM();
    }
    // As much as the host's structure holds; its size says how much that was.
    const size_t n = std::min(out->size, sizeof v);
    // Set before the copy, which carries it to the host. A host structure of 64 bytes gets the
    // first 64 bytes and size 64; one larger than v gets size lowered to sizeof v, and its bytes
    // beyond that stay as they were.
    v.size = n;
    std::memcpy(out, &v, n);
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_layer_area(const plyframe_converter* c, int32_t layer, double* area_mm2) {
  if (c == nullptr || area_mm2 == nullptr) return PLYFRAME_E_ARGUMENT;
  std::lock_guard lock(c->idle);
  if (c->busy) return PLYFRAME_E_BUSY;
  return Guard([&] {
    // A refused run has no layers of its own, and the converter may still hold those of an earlier
    // run, so it is not asked.
    const std::vector<plyframe::LayerOutcome> layers =
        c->outputRefused ? std::vector<plyframe::LayerOutcome>{} : c->conv->Layers();
    // Layers count from 1: layer 3 is read from index 2, and with 10 layers both 0 and 11 are out
    // of range.
    if (layer < 1 || size_t(layer) > layers.size()) return PLYFRAME_E_RANGE;
    *area_mm2 = layers[size_t(layer - 1)].LitAreaMM2;
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_report_json(plyframe_converter* c, const char** json) {
  if (c == nullptr || json == nullptr) return PLYFRAME_E_ARGUMENT;
  std::lock_guard lock(c->idle);
  if (c->busy) return PLYFRAME_E_BUSY;
  return Guard([&] {
    plyframe::Report r;
    // ReportOf is passed over here because the converter's result does not know of the refusal.
    // Only what is known without reading the input is filled in, and the rest keeps the defaults
    // of Report.
    if (c->outputRefused) {
      // Nothing was read: the refusal is the report's one Error.
      const Converter& v = *c->conv;
      r.input = v.File;
      r.settings = c->settings;
      r.frameWidth = v.PWidth;
      r.frameHeight = v.PHeight;
      // Millimetres to micrometres: 0.05 mm is reported as 50.
      r.pitchXUM = v.PixelWidthMM() * 1000;
      r.pitchYUM = v.PixelHeightMM() * 1000;
      r.layerHeightMM = v.LayerHeightMM();
      r.errors = 1;
      r.errorTexts = {c->refusal};
      r.preview = v.Preview;
    } else {
      r = plyframe::ReportOf(*c->conv, c->settings);
      std::error_code ec;
      r.previewWritten = !r.preview.empty() && std::filesystem::is_regular_file(r.preview, ec);
    }
    r.wallSeconds = c->wallSeconds;
    // Stored in the handle so that the pointer outlives this call. The next report on the same
    // handle replaces the text and makes the earlier pointer invalid, as does plyframe_destroy.
    c->report = plyframe::ReportJson(r);
    *json = c->report.c_str();
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_pack(const char* dir, const char* archive, int32_t zero_pad_layers, char* error,
                              size_t error_size) {
  // Emptied first, so that the buffer holds a terminated string on every return, also after
  // success or an exception.
  if (error != nullptr && error_size > 0) error[0] = '\0';
  if (dir == nullptr || archive == nullptr) return PLYFRAME_E_ARGUMENT;
  return Guard([&] {
    std::string err;
    // A negative zero_pad_layers leaves the image names as they are.
    const plyframe::PackOutcome o = plyframe::PackLayersChecked(dir, archive, &err, zero_pad_layers);
    if (o == plyframe::PackOutcome::Packed) return PLYFRAME_OK;
    if (error != nullptr && error_size > 0) {
      // One byte is kept for the terminator: with an error_size of 8 at most 7 characters are
      // copied and the rest of the message is cut off.
      const size_t n = std::min(err.size(), error_size - 1);
      std::memcpy(error, err.data(), n);
      error[n] = '\0';
    }
    // A refused place is told apart from the other failures: there nothing was written or renamed,
    // while PLYFRAME_E_PACK covers both an unlisted folder and a failed write.
    return o == plyframe::PackOutcome::ArchiveRefused ? PLYFRAME_E_OUTPUT : PLYFRAME_E_PACK;
  });
}

plyframe_status plyframe_set_log_callback(plyframe_log_fn fn, void* user) {
  return Guard([&] {
    if (fn == nullptr) {
      plyframe::Log.SetSink(nullptr);
      return PLYFRAME_OK;
    }
    const LogCallback cb{fn, user};
    plyframe::Log.SetSink([cb](const plyframe::LogRecord& r) {
      // The C side needs terminated strings.
      const std::string levelName(r.levelName), module(r.module), message(r.message), line(r.line),
          time(r.time);
      // The pointers in rec lead into the strings above and die with them when the sink returns,
      // so a host that wants to keep a text must copy it inside the callback.
      plyframe_log_record rec;
      rec.level = r.level;
      rec.level_name = levelName.c_str();
      rec.module = module.c_str();
      rec.layer = r.layer;
      rec.message = message.c_str();
      rec.line = line.c_str();
      rec.time = time.c_str();
      rec.unix_micros =
          std::chrono::duration_cast<std::chrono::microseconds>(r.when.time_since_epoch()).count();
      // Null when the record belongs to no handle. The registry's lock is given back before the
      // callback is called, so a callback that comes back into this API does not find it held.
      rec.converter = Registry::get().find(r.converter);
      cb.fn(cb.user, &rec);
    });
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_set_log_stderr(int on) {
  plyframe::Log.SetPrinting(on != 0);
  return PLYFRAME_OK;
}

}  // extern "C"
