// How the log prints its records on standard error: which levels, in which
// form (today's "date time {JSON}" text, or one bare JSON object per line),
// a status line kept below them on a terminal, and never blocking for long
// on a standard error that nobody reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "plyframe/log.h"

namespace plyframe {

class LogPrinter {
 public:
  // How long one record may wait for standard error before it and, until the
  // stream drains, every later record are dropped (and counted).
  static constexpr int kWaitMillis = 1000;

  // Prints one record when its level is printed.  text is the record's JSON
  // object as the log keeps it.
  void Print(int8_t level, std::string_view levelName, std::string_view module, std::string_view msg,
             std::string_view text, std::chrono::system_clock::time_point when);

  void SetLevel(int8_t level) { level_.store(level); }
  int8_t Level() const { return level_.load(); }
  void SetFormat(LogFormat f) { format_.store(f); }
  // Shown below the printed records and redrawn after each, when standard
  // error is a terminal; empty removes it.
  void SetStatusLine(const std::string& line);
  uint64_t Dropped() const { return dropped_.load(); }

 private:
  // Writes bytes to standard error, waiting at most kWaitMillis for room.
  void write(const std::string& bytes);

  std::atomic<int8_t> level_{kLogNotice};
  std::atomic<LogFormat> format_{LogFormat::Text};
  std::atomic<uint64_t> dropped_{0};
  std::mutex mu_;            // one line at a time, whole
  bool stuck_ = false;       // under mu_: standard error did not drain in time
  std::string status_;       // under mu_
  int terminal_ = -1;        // under mu_: -1 not yet known
};

// The record as one JSON object for --log-format json: "time" (RFC 3339),
// "level", "module", "msg", and the numbers the message states ("layer",
// "zMM", "islands", "areaMM2", "xMM", "yMM", "layersWritten", ...).
std::string JsonRecord(std::string_view levelName, std::string_view module, std::string_view msg,
                       std::chrono::system_clock::time_point when);

}  // namespace plyframe
