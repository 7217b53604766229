// The C API over the converters, the log and packing.  Every entry point
// catches whatever the C++ side throws and turns it into a status.
#include "plyframe/plyframe_c.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "api/job_settings.h"
#include "plyframe/plyframe.h"
#include "plyframe/version.h"

struct plyframe_converter {
  std::unique_ptr<plyframe::Converter> conv;
  std::atomic<bool> busy{false};  // plyframe_run is in progress
  // Held while a call from another thread checks that no run is in progress
  // and reads or changes the converter, and while a run marks itself busy:
  // a run cannot start between such a check and its use.
  mutable std::mutex idle;
};

namespace {

using plyframe::Converter;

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

// Applies a setting unless the converter runs.
template <class F>
plyframe_status Set(plyframe_converter* c, F&& f) noexcept {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  std::lock_guard lock(c->idle);
  if (c->busy.load()) return PLYFRAME_E_BUSY;
  return Guard([&] {
    f(*c->conv);
    return PLYFRAME_OK;
  });
}

struct LogCallback {
  plyframe_log_fn fn;
  void* user;
};

}  // namespace

extern "C" {

const char* plyframe_strerror(plyframe_status status) {
  switch (status) {
    case PLYFRAME_OK: return "success";
    case PLYFRAME_STOPPED: return "conversion stopped";
    case PLYFRAME_E_ARGUMENT: return "invalid argument";
    case PLYFRAME_E_EXTENSION: return "file name does not end in .stl, .3mf, .obj, .slc or .svg";
    case PLYFRAME_E_BUSY: return "a conversion is running";
    case PLYFRAME_E_IDLE: return "no conversion is running";
    case PLYFRAME_E_PACK: return "archive could not be written";
    case PLYFRAME_E_MEMORY: return "out of memory";
    case PLYFRAME_E_INTERNAL: return "internal error";
    case PLYFRAME_E_REFUSED: return "input refused: nothing was converted";
    case PLYFRAME_E_FAILED: return "conversion failed: Error records were logged";
  }
  return "unknown status";
}

const char* plyframe_version(void) { return PLYFRAME_VERSION; }

plyframe_status plyframe_create(const char* file, plyframe_converter** out) {
  if (file == nullptr || out == nullptr) return PLYFRAME_E_ARGUMENT;
  *out = nullptr;
  return Guard([&] {
    auto conv = plyframe::MakeConverter(plyframe::FileExtension(file));
    if (!conv) return PLYFRAME_E_EXTENSION;
    // The command line's defaults.
    plyframe::JobSettings settings;
    settings.file = file;
    plyframe::ApplySettings(settings, conv.get(), "C API");
    auto* c = new plyframe_converter;
    c->conv = std::move(conv);
    *out = c;
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_destroy(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_OK;
  {
    std::lock_guard lock(c->idle);
    if (c->busy.load()) return PLYFRAME_E_BUSY;
  }
  delete c;
  return PLYFRAME_OK;
}

plyframe_status plyframe_set_resolution(plyframe_converter* c, double um) {
  if (!std::isfinite(um)) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) { v.XYRes = um; });
}
plyframe_status plyframe_set_frame(plyframe_converter* c, int32_t width, int32_t height) {
  return Set(c, [&](Converter& v) {
    v.PWidth = width;
    v.PHeight = height;
  });
}
plyframe_status plyframe_set_skip_center(plyframe_converter* c, int skip) {
  return Set(c, [&](Converter& v) { v.AutoCenter = skip ? 0 : 1; });
}
plyframe_status plyframe_set_dimming(plyframe_converter* c, int32_t mode) {
  return Set(c, [&](Converter& v) { v.Dimming = static_cast<uint8_t>(static_cast<uint32_t>(mode) & 0xFF); });
}
plyframe_status plyframe_set_dim_amount(plyframe_converter* c, double percent) {
  if (!std::isfinite(percent)) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) { v.DimAmount = plyframe::DimAmountFromPercent(percent); });
}
plyframe_status plyframe_set_dim_wall(plyframe_converter* c, int32_t pixels) {
  return Set(c, [&](Converter& v) { v.Wall = pixels; });
}
plyframe_status plyframe_set_dim_skip(plyframe_converter* c, int32_t layers) {
  return Set(c, [&](Converter& v) { v.DimSkip = static_cast<uint32_t>(layers); });
}
plyframe_status plyframe_set_thickness(plyframe_converter* c, double mm) {
  if (!std::isfinite(mm)) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) {
    if (auto* stl = dynamic_cast<plyframe::STL*>(&v)) stl->Thickness = mm * 1000;
  });
}
plyframe_status plyframe_set_mirror(plyframe_converter* c, int mirror_x, int mirror_y) {
  return Set(c, [&](Converter& v) {
    v.Display.MirrorX = mirror_x != 0;
    v.Display.MirrorY = mirror_y != 0;
  });
}
plyframe_status plyframe_set_rotate(plyframe_converter* c, int32_t degrees) {
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) { v.Display.Rotate = degrees; });
}
plyframe_status plyframe_set_pixel_height(plyframe_converter* c, double micrometres) {
  if (!std::isfinite(micrometres) || micrometres < 0) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) { v.Display.YRes = micrometres; });
}
plyframe_status plyframe_set_offset(plyframe_converter* c, double x_mm, double y_mm) {
  if (!std::isfinite(x_mm) || !std::isfinite(y_mm)) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) {
    v.Display.OffsetX = x_mm;
    v.Display.OffsetY = y_mm;
  });
}
plyframe_status plyframe_set_strict_fit(plyframe_converter* c, int strict) {
  return Set(c, [&](Converter& v) { v.Display.StrictFit = strict != 0; });
}
plyframe_status plyframe_set_preview(plyframe_converter* c, const char* png_path) {
  return Set(c, [&](Converter& v) { v.Preview = png_path ? png_path : ""; });
}
plyframe_status plyframe_set_output_dir(plyframe_converter* c, const char* dir) {
  if (dir == nullptr) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) { v.OutputPath = dir; });
}
plyframe_status plyframe_set_ignore_mask(plyframe_converter* c, int ignore) {
  return Set(c, [&](Converter& v) { v.IgnoreMask = ignore != 0; });
}
plyframe_status plyframe_set_progress(plyframe_converter* c, plyframe_progress_fn fn, void* user) {
  return Set(c, [&](Converter& v) {
    if (fn == nullptr) {
      v.Progress = nullptr;
      return;
    }
    v.Progress = [fn, user](int32_t layer, int32_t done, int32_t count) { fn(user, layer, done, count); };
  });
}
plyframe_status plyframe_set_cores(plyframe_converter* c, int32_t cores) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  c->conv->SetCores(cores);
  return PLYFRAME_OK;
}

plyframe_status plyframe_info(plyframe_converter* c, int32_t* layer_count) {
  if (layer_count == nullptr) return PLYFRAME_E_ARGUMENT;
  return Set(c, [&](Converter& v) {
    v.Info();
    *layer_count = v.LayerCount;
  });
}

plyframe_status plyframe_run(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
  {
    std::lock_guard lock(c->idle);
    if (c->busy.load()) return PLYFRAME_E_BUSY;
    c->busy.store(true);
  }
  const plyframe_status s = Guard([&] {
    if (!c->conv->SliceRender()) return PLYFRAME_STOPPED;
    switch (c->conv->Result().Status) {
      case plyframe::ConversionStatus::Ok:
      case plyframe::ConversionStatus::Repaired: return PLYFRAME_OK;
      case plyframe::ConversionStatus::Refused: return PLYFRAME_E_REFUSED;
      case plyframe::ConversionStatus::Failed: return PLYFRAME_E_FAILED;
      case plyframe::ConversionStatus::Stopped: return PLYFRAME_STOPPED;
    }
    return PLYFRAME_E_INTERNAL;
  });
  c->busy.store(false);
  return s;
}

plyframe_status plyframe_pause(plyframe_converter* c) {
  if (c == nullptr) return PLYFRAME_E_ARGUMENT;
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
  if (!c->busy.load()) return PLYFRAME_E_IDLE;
  // A run that has not yet marked itself running would clear the request
  // when it starts: wait for the mark (or the run's end).
  while (c->busy.load() && !c->conv->running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (c->busy.load()) c->conv->Kill();
  return PLYFRAME_OK;
}

plyframe_status plyframe_get_result(const plyframe_converter* c, plyframe_result* out) {
  if (c == nullptr || out == nullptr) return PLYFRAME_E_ARGUMENT;
  std::lock_guard lock(c->idle);
  if (c->busy.load()) return PLYFRAME_E_BUSY;
  return Guard([&] {
    const plyframe::ConversionResult r = c->conv->Result();
    out->layer_count = r.LayerCount;
    out->layers_written = r.LayersWritten;
    out->layers_missing = r.LayersMissing;
    out->errors = r.Errors;
    out->warnings = r.Warnings;
    out->killed = r.Killed ? 1 : 0;
    out->clipped = r.Clipped;
    out->solid_area_mm2 = r.SolidArea;
    out->volume_mm3 = r.Volume;
    return PLYFRAME_OK;
  });
}

plyframe_status plyframe_pack(const char* dir, const char* archive, int32_t zero_pad_layers, char* error,
                              size_t error_size) {
  if (error != nullptr && error_size > 0) error[0] = '\0';
  if (dir == nullptr || archive == nullptr) return PLYFRAME_E_ARGUMENT;
  return Guard([&] {
    if (zero_pad_layers >= 0) plyframe::ZeroPadLayers(dir, zero_pad_layers);
    std::string err;
    if (plyframe::PackLayers(dir, archive, &err)) return PLYFRAME_OK;
    if (error != nullptr && error_size > 0) {
      const size_t n = std::min(err.size(), error_size - 1);
      std::memcpy(error, err.data(), n);
      error[n] = '\0';
    }
    return PLYFRAME_E_PACK;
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
