// The process-wide memory log.
//
// Every subsystem reports through Log.Add(module, level, values...).  A record
// becomes one JSON line {"Layer","module","level","msg"}; levels 0 and below
// are printed on standard error after the local date and time, every record is
// kept in memory (the latest 101), and a run of identical records is cut short
// after its third repeat.  Add never fails and is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plyframe {

// Record levels (8-bit signed numbers; hosts may know them by number).  Any
// other value is stored as "Info"; records at kLogNotice and below are
// printed on standard error.
enum LogLevel : int8_t {
  kLogError = -2,    // "Error"
  kLogWarning = -1,  // "Warning"
  kLogNotice = 0,    // "Notice"
  kLogDebug = 1,     // "Debug"
};

namespace logfmt {
// Textual form of one value, as a "%v" placeholder gives it: decimal numbers
// (floats in shortest round-trip form), strings as they are, lists as their
// elements separated by blanks inside square brackets.
void Append(std::string& out, std::string_view v);
void Append(std::string& out, const char* v);
void Append(std::string& out, const std::string& v);
void Append(std::string& out, bool v);
void Append(std::string& out, char v);
void Append(std::string& out, signed char v);
void Append(std::string& out, unsigned char v);
void Append(std::string& out, long long v);
void Append(std::string& out, unsigned long long v);
void Append(std::string& out, float v);
void Append(std::string& out, double v);
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char>)
void Append(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>)
    Append(out, static_cast<long long>(v));
  else
    Append(out, static_cast<unsigned long long>(v));
}
template <class T>
void Append(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    Append(out, v[i]);
  }
  out += ']';
}

// Appends one value to a message under construction: a separating blank when
// the message is not empty, then the value's text stripped of '[', ']' and
// blanks at both ends.
template <class T>
void AddValue(std::string& msg, const T& v) {
  std::string text;
  Append(text, v);
  if (!msg.empty()) msg += ' ';
  size_t b = 0, e = text.size();
  auto strip = [](char c) { return c == '[' || c == ']' || c == ' '; };
  while (b < e && strip(text[b])) ++b;
  while (e > b && strip(text[e - 1])) --e;
  msg.append(text, b, e - b);
}
}  // namespace logfmt

// One record as the log keeps it, handed to a host's log sink.  The views
// are valid only during the call.
struct LogRecord {
  int8_t level = 0;            // the caller's level (it decides the printing)
  std::string_view levelName;  // "Error", "Warning", "Notice", "Debug", "Info"
  std::string_view module;     // the caller's module ("Logging" for the suppression record)
  int32_t layer = 0;           // the "Layer" field
  std::string_view message;    // the cleaned message text
  std::string_view line;       // the JSON line as kept
  std::string_view time;       // the local time as kept, e.g. "2025-01-31 14:05:09.25"
  std::chrono::system_clock::time_point when;
};
using LogSink = std::function<void(const LogRecord&)>;

class memLog {
 public:
  // Builds, de-duplicates, prints and stores one record.
  template <class... Args>
  void Add(std::string_view module, int8_t level, const Args&... values) {
    std::string msg;
    (logfmt::AddValue(msg, values), ...);
    AddMessage(module, level, msg);
  }
  // An Error record that reports a repair the conversion made (a broken
  // contour closed, loose triangles recovered): printed and kept like any
  // Error record, but counted by RepairCount, not ErrorCount.
  template <class... Args>
  void AddRepair(std::string_view module, const Args&... values) {
    std::string msg;
    (logfmt::AddValue(msg, values), ...);
    AddMessage(module, kLogError, msg, true);
  }
  // The stored entries, oldest first, joined by line feeds.
  std::string Display();

  // Hands every record that the log keeps to sink, in the order in which they
  // are kept: the same records as the memory window (the suppression record
  // of a duplicate run too, nothing for the repeats dropped after it).  The
  // sink runs on the thread that added the record, one call at a time; it may
  // add records itself.  An empty sink removes it.
  void SetSink(LogSink sink);
  // Printing on standard error: on by default.  Off, records are still kept
  // and handed to the sink.
  void SetPrinting(bool on) { print_.store(on); }
  // Error (-2) records other than repairs, repairs and Warning (-1) records
  // kept since the process started (the suppression record counts as none).
  uint64_t ErrorCount() const { return errors_.load(); }
  uint64_t RepairCount() const { return repairs_.load(); }
  uint64_t WarningCount() const { return warnings_.load(); }
  // The messages of the first kErrorTexts Error records (repairs aside) kept
  // since the last StartErrorTexts.
  static constexpr size_t kErrorTexts = 20;
  void StartErrorTexts();
  std::vector<std::string> ErrorTexts() const;

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }

  // Steps after message building: clean-up, JSON line, duplicate check, print, store.
  void AddMessage(std::string_view module, int8_t level, std::string_view msg, bool repair = false);

  std::vector<std::string> logs;  // stored entries, never more than 101
  std::string lastLog;            // last line that counted as new
  uint32_t dup = 0;               // repeats of lastLog in a row
  int32_t LayerID = 0;            // written into every line's "Layer" field

 private:
  std::shared_mutex mu_;
  std::atomic<bool> print_{true};
  std::atomic<uint64_t> errors_{0}, repairs_{0}, warnings_{0};
  mutable std::mutex textsMu_;
  std::vector<std::string> errorTexts_;  // guarded by textsMu_
  // Serialises sink calls with the storing, so the sink sees the kept order.
  std::recursive_mutex sinkMu_;
  std::shared_ptr<const LogSink> sink_;  // guarded by sinkMu_
  std::atomic<bool> hasSink_{false};
};

// The one log of the process.
extern memLog Log;

}  // namespace plyframe
