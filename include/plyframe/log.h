// The process-wide memory log.
//
// Every subsystem reports through Log.Add(module, level, values...).  A record
// becomes one JSON line {"Layer","module","level","msg"}; levels 0 and below
// are printed on standard error after the local date and time, every record is
// kept in memory (the latest 101), and a run of identical records is cut short
// after its third repeat.  Add never fails and is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plyframe {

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

class memLog {
 public:
  // Builds, de-duplicates, prints and stores one record.
  template <class... Args>
  void Add(std::string_view module, int8_t level, const Args&... values) {
    std::string msg;
    (logfmt::AddValue(msg, values), ...);
    AddMessage(module, level, msg);
  }
  // The stored entries, oldest first, joined by line feeds.
  std::string Display();

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }

  // Steps after message building: clean-up, JSON line, duplicate check, print, store.
  void AddMessage(std::string_view module, int8_t level, std::string_view msg);

  std::vector<std::string> logs;  // stored entries, never more than 101
  std::string lastLog;            // last line that counted as new
  uint32_t dup = 0;               // repeats of lastLog in a row
  int32_t LayerID = 0;            // written into every line's "Layer" field
  // Records added at level -2 (Error) and -1 (Warning), repeats included.
  std::atomic<uint64_t> Errors{0}, Warnings{0};

 private:
  std::shared_mutex mu_;
};

// The one log of the process.
extern memLog Log;

// Level names and the message clean-up, exposed for tests.
std::string_view LevelName(int8_t level);
// Double quote to single quote, CR removed, LF to "↵", then JSON escaping of
// backslashes and the remaining control characters.
std::string CleanMessage(std::string_view msg);

}  // namespace plyframe
