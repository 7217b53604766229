/*
 * Controls a conversion from start to end and works out the frame values its rendering needs.
 * begin opens a run and done closes it; in between, pauseEnforce holds its caller while pause is
 * set, and Kill blocks until done has cleared running. ctlMu_ and ctlCv_ link these threads.
 * prepareFrame sets the offsets and the mask, and startWalk then scales those offsets for
 * anti-aliasing, so the two must run in that order.
 */
#include "plyframe/converter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/memory_limit.h"
#include "plyframe/log.h"
#include "render/mask.h"
#include "render/render.h"
#include "render/worker_pool.h"
#include "render/image.h"

namespace plyframe {

void Converter::Pause() { pause.store(1); }

void Converter::Resume() {
  pause.store(0);
  // Locking after the store closes the gap in which a waiter has read the old pause but does not
  // sleep yet, so the notice reaches it.
  std::lock_guard lk(ctlMu_);
  ctlCv_.notify_all();
}

void Converter::Kill() {
  std::unique_lock lk(ctlMu_);
  kill.store(true);
  ctlCv_.notify_all();  // releases a conversion held in pauseEnforce
  // Returns at once when nothing runs; on the very thread that has to reach done it would wait
  // forever.
  ctlCv_.wait(lk, [&] { return !running.load(); });
}

void Converter::begin() {
  // A stop requested once running is visible must not be cleared here.
  kill.store(false);
  running.store(true);
  startResult();
}

void Converter::pauseEnforce() {
  std::unique_lock lk(ctlMu_);
  while (pause.load() == 1 && !kill.load()) ctlCv_.wait_for(lk, std::chrono::milliseconds(200));
}

void Converter::done(std::string_view module, int8_t level, std::string_view msg) {
  // The final record is written before a waiting Kill can see running cleared.
  {
    const bool killed = kill.load();
    // Looks up the file of each layer, so it runs before ctlMu_ is taken and Kill or Resume need
    // not wait for the disk.
    const int32_t missing = missingLayers();
    std::lock_guard lk(ctlMu_);
    running.store(false);
    kill.store(false);
    Log.Add(module, level, msg);
    endResult(killed, missing);
  }
  ctlCv_.notify_all();
}

int32_t Converter::resolveCores() {
  int32_t c = cores.load();
  // 0 asks for all but two hardware threads, at least one: 8 give 6, while 2 or an unknown count
  // (reported as 0) give 1.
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
  // As a float the limit is 2^31, so any value too large for the cast is caught here; 1001 px at
  // 1.5 gives 1501.5, cut to 1501.
  if (v >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
}  // namespace

int32_t Converter::imageWidth() const { return scaledSize(PWidth, AntiAlias); }
int32_t Converter::imageHeight() const { return scaledSize(PHeight, AntiAlias); }

bool Converter::prepareFrame(std::string_view module, const Boundries& bounds, bool yUp) {
  const auto [x, y] = yUp ? OffsetCalcSTL(AutoCenter, pixelSize, PHeight, PWidth, bounds)
                          : OffsetCalc(AutoCenter, pixelSize, PHeight, PWidth, bounds);
  xOffset = x;
  yOffset = y;
  if (!IgnoreMask) {
    auto [m, len] = LoadMask(module, imageWidth(), imageHeight());
    mask = std::move(m);
    maskLen = len;
  }
  return !stopRequested();
}


void Converter::startRender(std::function<void()> job) {
  WorkerAdd(cores.load());
  StartWorker(std::move(job));
}

Placement Converter::startWalk(bool yUp) {
  resolveCores();
  // Scaled in place, so each call needs fresh offsets from prepareFrame: at AntiAlias 2 an offset
  // of 100 becomes 200, and a second call would make it 400.
  xOffset *= AntiAlias;
  yOffset *= AntiAlias;
  // Every vertex is divided by it in single precision.
  const float scale = static_cast<float>(pixelSize) / AntiAlias;
  return Placement{scale, scale, xOffset, yOffset, yUp};
}

RenderParams Converter::renderParams() const {
  RenderParams p;
  p.width = imageWidth();
  p.height = imageHeight();
  // The span looks into the member mask, so it must not be used after the mask is reloaded.
  if (maskLen > 0) p.mask = std::span<const uint8_t>(mask).first(std::min(size_t(maskLen), mask.size()));
  p.dimmingType = Dimming;
  p.wall = Wall;
  p.dimAmount = DimAmount;
  p.dimSkip = DimSkip;
  return p;
}

bool Converter::frameFits(std::string_view module) const {
  const int32_t w = imageWidth(), h = imageHeight();
  if (w < 1 || h < 1) {
    Log.Add(module, kLogError, "Frame of", w, "x", h, "pixels has no pixel: every layer image is left empty");
    return true;
  }
  const int64_t pixels = int64_t{w} * h;
  if (pixels > RGBAImage::kMaxPixels || w > RGBAImage::kMaxSide || h > RGBAImage::kMaxSide ||
      !FitsInMemory(uint64_t(pixels) * 4)) {
    Log.Add(module, kLogError, "Frame of", w, "x", h, "pixels is too large for a layer image: at most",
            RGBAImage::kMaxPixels, "pixels and", RGBAImage::kMaxSide, "per side");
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
  return OutputPath + "/" + std::to_string(n) + ".png";
}

}  // namespace plyframe
