// The --progress line: layers done of the total, percent, elapsed time, time
// left and the phase, kept below the printed records when standard error is a
// terminal.  Redrawn at most every tenth of a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace plyframe::cli {

class ProgressLine {
 public:
  // Whether standard error is a terminal (the line is shown only there).
  static bool Shown();

  explicit ProgressLine(std::chrono::steady_clock::time_point started) : started_(started) {}

  // "reading", "slicing and rendering", "packing": shown at once.
  void Phase(const std::string& phase);
  // A layer was written: done of count so far.  Throttled.
  void Layers(int32_t done, int32_t count);
  // Removes the line.
  void Clear();

  // The line for a moment of the job (exposed for tests).
  static std::string Text(const std::string& phase, int32_t done, int32_t count, double elapsedSeconds);

 private:
  void show(bool force);

  const std::chrono::steady_clock::time_point started_;
  std::mutex mu_;
  std::string phase_;
  int32_t done_ = 0, count_ = 0;
  std::chrono::steady_clock::time_point shown_{};
};

}  // namespace plyframe::cli
