#include "plyframe/converter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <thread>

#include "base/layer_name.h"
#include "base/memory_limit.h"
#include "base/number_text.h"
#include "convert/fit_check.h"
#include "log/log_account.h"
#include "plyframe/log.h"
#include "raster/level_table.h"
#include "render/layer_correction.h"
#include "render/layer_tally.h"
#include "raster/mask.h"
#include "render/preview.h"
#include "render/render.h"
#include "render/worker_pool.h"

namespace plyframe {

// ctlMu_ is held only for short steps, never while waiting for renders or
// calling a host's callback, so the control calls never wait for the run.
void Converter::Pause() {
  // Under the lock: a layer being started either passed its check before
  // (it is in flight) or sees the pause.
  std::lock_guard lk(ctlMu_);
  pause.store(1);
}

void Converter::Resume() {
  {
    std::lock_guard lk(ctlMu_);
    pause.store(0);
    ctlCv_.notify_all();
  }
  renders_->Poke();  // the queued layers may start (outside ctlMu_: the pool asks under it)
}

void Converter::RequestStop() {
  {
    std::lock_guard lk(ctlMu_);
    kill.store(true);
    ctlCv_.notify_all();  // releases a conversion held in pauseEnforce
  }
  stopQueue();
}

void Converter::Kill() {
  std::unique_lock lk(ctlMu_);
  if (!running.load()) return;
  kill.store(true);
  ctlCv_.notify_all();
  lk.unlock();
  stopQueue();
  lk.lock();
  ctlCv_.wait(lk, [&] { return !running.load(); });
}

void Converter::stopQueue() {
  // Of the layers handed over and not yet started, a stop lets the oldest
  // start (it releases a held layer, as it always has), no other: the
  // layers in flight and that one are all a stop waits for.
  renders_->KeepOldestQueued();
  renders_->Poke();
}

Converter::Converter()
    : renders_(std::make_unique<RenderGroup>()), account_(std::make_unique<LogAccount>(this)) {
  // A queued layer starts while the conversion is not paused, or is
  // stopping (a stop releases the layers a pause holds), as one handed to
  // startRender always has.
  renders_->SetStartCheck([this] {
    std::lock_guard lk(ctlMu_);
    return pause.load() != 1 || kill.load();
  });
}
Converter::~Converter() = default;

bool Converter::SliceRender() {
  // Every record of the conversion, here and on its render workers, is
  // also counted in its own account.
  ScopedLogAccount records(account_.get());
  begin();
  bool stopped = false;
  // Memory running out, or any other failure inside the conversion, ends it
  // with an Error; the renders already started still finish below.
  try {
    try {
      stopped = !convert();
    } catch (const std::bad_alloc&) {
      Log.Add("Job", kLogError, "Conversion of", File, "ran out of memory");
    } catch (const std::exception& e) {
      Log.Add("Job", kLogError, "Conversion of", File, "failed:", e.what());
    } catch (...) {
      Log.Add("Job", kLogError, "Conversion of", File, "failed");
    }
  } catch (...) {
    // The record itself could not be made (no memory left).
    failedUnlogged_ = true;
  }
  if (stopped) renders_->KeepOldestQueued();  // also what was handed over as the stop came
  waitRenders();
  done(stopped);
  return !stopped;
}

void Converter::begin() {
  // A stop requested before the start (RequestStop) stays: it stops this run.
  ModelExtent = StartBoundries();
  Clipped = false;
  preview_.reset();
  planes_ = -1;
  outside_ = false;
  tally_ = std::make_shared<LayerTally>();
  if (Islands) tally_->CheckIslands([this](int32_t layer, const IslandReport& r) { reportIslands(layer, r); });
  running.store(true);
  startResult();
}

void Converter::pauseEnforce() {
  std::unique_lock lk(ctlMu_);
  while (pause.load() == 1 && !kill.load()) ctlCv_.wait_for(lk, std::chrono::milliseconds(200));
}

void Converter::done(bool stopped) {
  const FinalRecord fin = finalRecord();
  try {
    if (!stopped) {
      checkSomethingLit();
      warnEmptiedLayers();
    }
    writePreview(fin.module);
  } catch (...) {
    failedUnlogged_ = true;
  }
  try {
    endResult(stopped);
  } catch (...) {
    failedUnlogged_ = true;
  }
  // The final record is written, and the result is complete, before a
  // waiting Kill can see running cleared; the record outside ctlMu_, since a
  // log sink may call Pause or RequestStop.
  try {
    Log.Add(fin.module, fin.level, fin.msg);
  } catch (...) {
  }
  {
    std::lock_guard lk(ctlMu_);
    running.store(false);
    kill.store(false);
  }
  ctlCv_.notify_all();
}

int32_t Converter::resolveCores() {
  int32_t c = cores.load();
  if (c == 0) {
    int32_t n = static_cast<int32_t>(std::thread::hardware_concurrency()) - 2;
    c = n < 1 ? 1 : n;
    cores.store(c);
  }
  return c;
}

namespace {
int32_t scaledSize(int32_t px, float aa) {
  float v = static_cast<float>(px) * aa;
  if (!(v == v)) return 0;  // NaN
  if (v >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
}  // namespace

int32_t Converter::imageWidth() const { return scaledSize(PWidth, AntiAlias); }
int32_t Converter::imageHeight() const { return scaledSize(PHeight, AntiAlias); }

double Converter::pixelHeight() const {
  return Display.YRes > 0 ? Display.YRes * 0.001 : pixelSize;
}

double Converter::PixelWidthMM() const { return XYRes * 0.001 / AntiAlias; }

double Converter::PixelHeightMM() const { return (Display.YRes > 0 ? Display.YRes * 0.001 : XYRes * 0.001) / AntiAlias; }

double Converter::LayerHeightMM() const {
  const double um = SliceThickness() > 0 ? SliceThickness() : LayerHeight;
  return um > 0 && std::isfinite(um) ? um / 1000 : 0;
}

std::string Converter::inputModule() const {
  std::string module;
  const size_t slash = File.find_last_of('/'), dot = File.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    for (char ch : File.substr(dot + 1)) module += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return module;
}

void Converter::checkSomethingLit() const {
  if (!tally_ || outside_) return;  // a model beyond the frame has been reported as such
  bool rendered = false;
  for (const LayerTally::Entry& e : tally_->Entries()) {
    if (!e.rendered) continue;
    if (e.coverage > 0) return;
    rendered = true;
  }
  if (rendered) {
    Log.Add(inputModule(), kLogError, "'" + File + "' describes no solid: no layer has anything lit");
  } else if (renders_->Started() == 0 && account_->Errors() == 0) {
    // Nothing refused it, nothing was drawn and no image is there from
    // before: a flat or empty model.
    const std::vector<bool> present = presentLayers(std::clamp(LayerCount, 0, kMaxLayers));
    if (std::find(present.begin(), present.end(), true) == present.end())
      Log.Add(inputModule(), kLogError, "'" + File + "' describes no solid: it yields no layer");
  }
}

bool Converter::greyPossible(std::string_view module) const {
  if (R != G || G != B) {
    Log.Add(module, kLogError,
            "Greyscale layer images cannot show the layer colour " + std::to_string(R) + "/" + std::to_string(G) +
                "/" + std::to_string(B) + ": --grey needs a grey colour (red = green = blue)");
    return false;
  }
  const size_t n = std::min(size_t(std::max(maskLen, 0)), mask.size()) / 4;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = &mask[4 * i];
    if (px[0] != px[1] || px[1] != px[2]) {
      Log.Add(module, kLogError,
              "Greyscale layer images cannot carry the colour mask (pixel " + std::to_string(i % size_t(std::max(imageWidth(), 1))) +
                  ", " + std::to_string(i / size_t(std::max(imageWidth(), 1))) +
                  " is not grey): --grey needs a grey mask or none");
      return false;
    }
  }
  return true;
}

void Converter::warnEmptiedLayers() const {
  if (!tally_) return;
  const std::vector<LayerTally::Entry> entries = tally_->Entries();
  int32_t first = 0, count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].emptied) continue;
    if (count++ == 0) first = static_cast<int32_t>(i + 1);
  }
  if (count == 0) return;
  Log.Add(inputModule(), kLogWarning,
          "Print corrections removed every lit pixel of layer " + std::to_string(first) +
              (count > 1 ? " (and of " + std::to_string(count - 1) + " more layers)" : std::string()));
}

void Converter::reportIslands(int32_t layer, const IslandReport& r) const {
  if (r.count == 0) return;
  const double px = PixelWidthMM(), py = PixelHeightMM();
  Log.Add(inputModule(), kLogWarning,
          "Islands on layer " + std::to_string(layer) + ": " + std::to_string(r.count) + " regions, largest " +
              Rounded(double(r.largestPx) * px * py) + " mm2 at (" + Rounded(r.cx * px) + ", " +
              Rounded(r.cy * py) + ") mm");
}

void Converter::warnSizeSlips(const FitExtent& e, std::string_view module) const {
  const double w = e.right - e.left, h = e.bottom - e.top;
  if (!(w >= 0 && h >= 0)) return;
  if (std::max(w, h) < 4 && std::max(w, h) > 0)
    Log.Add(module, kLogWarning, "Model is only " + Rounded(w) + " x " + Rounded(h) + " px at " +
                                     Rounded(pixelSize * 1000) +
                                     " um/px: is the model in metres or inches, or the resolution in millimetres?");
  const double times = std::max(w / std::max(PWidth, 1), h / std::max(PHeight, 1));
  if (times > 100)
    Log.Add(module, kLogWarning, "Model is " + Rounded(std::round(times)) + " times the frame at " +
                                     Rounded(pixelSize * 1000) +
                                     " um/px: is the model in micrometres, or the resolution in millimetres?");
}

bool Converter::prepareFrame(const Boundries& extent, bool yUp, std::string_view module) {
  // The model is turned before it is placed, so centring and the fit check
  // see the turned extent.
  const Boundries bounds =
      TurnBoundries(ScaleBoundries(extent, Corrections.ScaleX, Corrections.ScaleY), Display.Turns(), yUp);
  const auto offsets = [&](double p) {
    return yUp ? OffsetCalcSTL(AutoCenter, p, PHeight, PWidth, bounds)
               : OffsetCalc(AutoCenter, p, PHeight, PWidth, bounds);
  };
  auto [x, y] = offsets(pixelSize);
  const double py = pixelHeight();
  if (py != pixelSize) y = offsets(py).second;
  if (AutoCenter == 0 && Display.Turns() != 0 && extent.Xmin <= extent.Xmax && extent.Ymin <= extent.Ymax) {
    // Placed as it lies, the model turns about the centre of its own extent
    // and so stays where it lies; turned about its origin it would swing
    // off the frame.  The placement moves by c - turn(c) model millimetres.
    const double cx = (double(extent.Xmin) + extent.Xmax) / 2, cy = (double(extent.Ymin) + extent.Ymax) / 2;
    float tx = static_cast<float>(cx), ty = static_cast<float>(cy);
    Placement::Turn(tx, ty, Display.Turns(), yUp);
    x += static_cast<float>((cx - tx) / pixelSize);
    y += static_cast<float>((yUp ? -1 : 1) * (cy - ty) / py);
  }
  // The shift is in the written image (after the mirrors that Placement
  // applies last), to the right and upward.
  if (Display.OffsetX != 0) x += static_cast<float>((Display.MirrorX ? -1 : 1) * Display.OffsetX / pixelSize);
  if (Display.OffsetY != 0) y += static_cast<float>((Display.MirrorY ? 1 : -1) * Display.OffsetY / py);
  xOffset = x;
  yOffset = y;
  ModelExtent = extent;
  if (!Preview.empty()) preview_ = std::make_shared<PreviewCanvas>(imageWidth(), imageHeight());
  if (bounds.Xmin <= bounds.Xmax && bounds.Ymin <= bounds.Ymax) {
    const FitExtent e = PlacedExtent(bounds, pixelSize, py, xOffset, yOffset, yUp, Display.MirrorX,
                                     Display.MirrorY, PWidth, PHeight);
    if (preview_) {
      // The canvas covers the placed model too; image pixels are frame
      // pixels times AntiAlias.
      const double aa = AntiAlias;
      preview_ = std::make_shared<PreviewCanvas>(imageWidth(), imageHeight(), e.left * aa, e.top * aa,
                                                 e.right * aa, e.bottom * aa);
    }
    warnSizeSlips(e, module);
    const std::string msg = FitMessage(e, PWidth, PHeight, pixelSize * 1000, py * 1000);
    if (!msg.empty()) {
      Clipped = true;
      Log.Add(module, Display.StrictFit ? -2 : -1, msg);
      if (Display.StrictFit) return false;
      outside_ = EntirelyOutside(e, PWidth, PHeight);
      if (outside_) Log.Add(module, kLogWarning, "Model lies entirely outside the frame: every layer is blank");
    }
  }
  if (preview_ && tally_->CheckingIslands())
    tally_->WatchIslands([p = preview_](int32_t layer, const IslandReport& r) { p->MarkIslands(layer, r); });
  if (!IgnoreMask) {
    auto [m, len] = LoadMask(module, imageWidth(), imageHeight());
    mask = std::move(m);
    maskLen = len;
  }
  if (Corrections.Grey && !greyPossible(module)) return false;
  return !stopRequested();
}


void Converter::startRender(std::function<void()> job) {
  // Layers are prepared up to as many ahead as may render at once: a render
  // that ends takes the next one itself instead of waiting for this thread.
  const int32_t c = cores.load();
  renders_->Submit(c, std::move(job), size_t(std::max(c, 0)) + 1);
}

void Converter::waitRenders() {
  try {
    renders_->StartQueued(cores.load(), false);
  } catch (...) {
    // No memory to hand a layer over: the rest are left out (and no later
    // conversion finds them); the renders already started still finish.
    renders_->StartQueued(cores.load(), true);
  }
  renders_->Wait();
}

Placement Converter::startWalk(bool yUp) {
  resolveCores();
  xOffset *= AntiAlias;
  yOffset *= AntiAlias;
  // Every vertex is divided by it in single precision.
  const float scale = static_cast<float>(pixelSize) / AntiAlias;
  const float scaleY = static_cast<float>(pixelHeight()) / AntiAlias;
  Placement p{scale, scaleY, xOffset, yOffset, yUp};
  p.turns = Display.Turns();
  p.mirrorX = Display.MirrorX;
  p.mirrorY = Display.MirrorY;
  p.mirrorWidth = static_cast<float>(imageWidth());
  p.mirrorHeight = static_cast<float>(imageHeight());
  const Boundries& e = ModelExtent;
  if (Corrections.Scaled() && e.Xmin <= e.Xmax && e.Ymin <= e.Ymax) {
    p.modelScaleX = static_cast<float>(Corrections.ScaleX);
    p.modelScaleY = static_cast<float>(Corrections.ScaleY);
    p.modelCentreX = static_cast<float>((double(e.Xmin) + e.Xmax) / 2);
    p.modelCentreY = static_cast<float>((double(e.Ymin) + e.Ymax) / 2);
  }
  return p;
}

RenderParams Converter::renderParams() const {
  RenderParams p;
  p.width = imageWidth();
  p.height = imageHeight();
  if (maskLen > 0) {
    // Once per conversion, shared by every layer; without it (memory
    // short) every layer is refused.
    p.mask = MaskRuns::Build(std::span<const uint8_t>(mask).first(std::min(size_t(maskLen), mask.size())),
                             p.width, p.height);
    p.maskMissing = !p.mask;
  }
  p.dimmingType = Dimming;
  p.wall = Wall;
  p.dimAmount = DimAmount;
  p.dimSkip = DimSkip;
  p.tally = tally_.get();
  p.preview = preview_.get();
  const PrintCorrections& c = Corrections;
  if (c.Geometric()) {
    auto k = std::make_shared<LayerCorrection>();
    k->pixelWidthMM = PixelWidthMM();
    k->pixelHeightMM = PixelHeightMM();
    k->outerMM = c.OuterOffsetMM();
    k->holeMM = c.HoleGrowthMM();
    k->footMM = c.ElephantFootMM;
    k->footLayers = c.ElephantFootLayers;
    k->footMinWidthMM = c.ElephantFootMinWidthMM;
    p.correction = std::move(k);
  }
  if (c.Levels()) p.levels = std::make_shared<LevelTable>(R, G, B, c.AAGamma, c.MinGrey);
  p.grey = c.Grey;
  return p;
}

void Converter::writePreview(std::string_view module) {
  if (Preview.empty()) return;
  std::string err;
  try {
    // A conversion that ended before its frame was prepared shows the empty frame.
    if (!preview_) preview_ = std::make_shared<PreviewCanvas>(imageWidth(), imageHeight());
    PreviewCaption caption;
    caption.mmPerPixelX = PixelWidthMM();
    caption.layers = std::max(LayerCount, 0);
    caption.heightMM = caption.layers * LayerHeightMM();
    caption.islands = tally_ && tally_->CheckingIslands();
    // The resin as the summary gives it: the drawn coverage of every layer.
    if (tally_) {
      double coverage = 0;
      for (const LayerTally::Entry& e : tally_->Entries())
        if (e.rendered && e.written) coverage += e.coverage;
      caption.resinML = coverage * PixelWidthMM() * PixelHeightMM() * LayerHeightMM() / 1000;
    }
    if (preview_->Write(Preview, caption, &err)) return;
  } catch (const std::bad_alloc&) {
    err = "out of memory";
  }
  Log.Add(module, kLogError, "Cannot write preview", Preview + ":", err);
}

bool Converter::frameFits(std::string_view module) const {
  const int32_t w = imageWidth(), h = imageHeight();
  if (w < 1 || h < 1) {
    Log.Add(module, kLogError, "Frame of", w, "x", h, "pixels has no pixel: every layer image is left empty");
    return true;
  }
  const int64_t pixels = int64_t{w} * h;
  if (!FrameWithinLimits(w, h) || !FitsInMemory(uint64_t(pixels) * 4)) {
    Log.Add(module, kLogError, "Frame of", w, "x", h, "pixels is too large for a layer image: at most",
            kMaxFramePixels, "pixels and", kMaxFrameSide, "per side");
    return false;
  }
  return true;
}

bool Converter::layerImageExists(const std::string& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  return !ec && size > 0;
}

std::string Converter::layerFile(int32_t n) const {
  return OutputPath + "/" + LayerFileName(n);
}

}  // namespace plyframe
