#include "plyframe/converter.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "plyframe/log.h"

namespace plyframe {

void Converter::Pause() { pause.store(1); }

void Converter::Resume() {
  pause.store(0);
  std::lock_guard lk(ctlMu_);
  ctlCv_.notify_all();
}

void Converter::Kill() {
  std::unique_lock lk(ctlMu_);
  kill.store(true);
  ctlCv_.notify_all();  // releases a conversion held in pauseEnforce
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

bool Converter::layerImageExists(const std::string& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  return !ec && size > 0;
}

std::string Converter::layerFile(int32_t n) const {
  return OutputPath + "/" + std::to_string(n) + ".png";
}

}  // namespace plyframe
