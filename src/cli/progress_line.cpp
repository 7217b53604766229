/*
 * Builds the progress text and hands it to the log as its status line. Phase and Layers store
 * their values under mu_ and then call show, which reads them and so must run with mu_ held. Text
 * depends on its arguments alone.
 */
#include "cli/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plyframe/log.h"

namespace plyframe::cli {

namespace {

// "42s", "3m05s", "1h02m".
std::string Duration(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 reads "1m00s" and not "60s".
  const long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s < 60) std::snprintf(buf, sizeof buf, "%lds", s);
  else if (s < 3600) std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, s / 60 % 60);
  return buf;
}

}  // namespace

bool ProgressLine::Shown() { return ::isatty(STDERR_FILENO) == 1; }

std::string ProgressLine::Text(const std::string& phase, int32_t done, int32_t count, double elapsedSeconds) {
  std::string line = phase;
  if (count > 0) {
    char buf[96];
    // The percentage is cut, not rounded: 199 of 200 shows 99%, and 100% appears only once done
    // reaches count.
    const double part = std::clamp(double(done) / count, 0.0, 1.0);
    std::snprintf(buf, sizeof buf, ": %d/%d layers %3d%%", done, count, int(part * 100));
    line += buf;
  }
  line += ", " + Duration(elapsedSeconds);
  // Assumes the remaining layers take as long as the finished ones: 50 of 200 after 30 s gives 30
  // * 150 / 50 = 90, "1m30s left". Requiring done > 0 also avoids dividing by zero.
  if (count > 0 && done > 0 && done < count)
    line += ", " + Duration(elapsedSeconds * (count - done) / done) + " left";
  return line;
}

void ProgressLine::Phase(const std::string& phase) {
  std::lock_guard lk(mu_);
  phase_ = phase;
  show(true);
}

void ProgressLine::Layers(int32_t done, int32_t count) {
  std::lock_guard lk(mu_);
  done_ = done;
  count_ = count;
  // The last layer skips the throttle, or the line could stay short of the full count.
  show(done == count);
}

void ProgressLine::Clear() { Log.SetStatusLine(""); }

void ProgressLine::show(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // A skipped redraw loses nothing, since the values are already stored for the next one.
  if (!force && now - shown_ < std::chrono::milliseconds(100)) return;
  shown_ = now;
  Log.SetStatusLine(Text(phase_, done_, count_, std::chrono::duration<double>(now - started_).count()));
}

}  // namespace plyframe::cli
