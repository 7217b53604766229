/*
 * Turns each added message into one JSON record and sends it to the printer, the counters, the
 * kept list and the sink. AddMessage is the centre: it cleans the texts, compares the record with
 * the last one to hold back repeats, prints it, counts Errors, repairs and Warnings for the
 * process and for the thread's account, and stores it with its time. The logfmt functions write
 * single values as text. mu_ guards the kept list and the repeat state, textsMu_ the error texts,
 * and sinkMu_ the sink.
 */
#include "plyframe/log.h"

#include "log/log_internal.h"
#include "log/log_account.h"
#include "log/log_printer.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "log/utf8.h"

namespace plyframe {

memLog Log;

namespace {
// Process-wide, like the log; never destroyed, so that threads still
// printing while the process exits find it.
LogPrinter& Printer() {
  static LogPrinter* const p = new LogPrinter;
  return *p;
}
}  // namespace

void memLog::SetPrintLevel(int8_t level) { Printer().SetLevel(level); }
void memLog::SetPrintFormat(LogFormat format) { Printer().SetFormat(format); }
void memLog::SetStatusLine(const std::string& line) { Printer().SetStatusLine(line); }
uint64_t memLog::DroppedLines() const { return Printer().Dropped(); }

namespace logfmt {

void Append(std::string& out, std::string_view v) { out.append(v); }
void Append(std::string& out, const char* v) { out.append(v ? v : ""); }
void Append(std::string& out, const std::string& v) { out.append(v); }
void Append(std::string& out, bool v) { out.append(v ? "true" : "false"); }
// Character types are written as numbers, not letters: 'A' comes out as 65.
void Append(std::string& out, char v) { Append(out, static_cast<long long>(v)); }
void Append(std::string& out, signed char v) { Append(out, static_cast<long long>(v)); }
void Append(std::string& out, unsigned char v) { Append(out, static_cast<unsigned long long>(v)); }
void Append(std::string& out, long long v) {
  // A 64-bit integer needs at most 20 characters; to_chars adds no terminator, so r.ptr marks the
  // end.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void Append(std::string& out, unsigned long long v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {
// Shortest round-trip digits in the 'g' layout with the exponent form from 1e+06 up and
// large values and -4 for small ones ("%v" of a float).
template <class F>
void AppendFloat(std::string& out, F v) {
  if (std::isnan(v)) { out += "NaN"; return; }
  if (std::isinf(v)) { out += v > 0 ? "+Inf" : "-Inf"; return; }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same value. The
  // digits and the exponent are then laid out anew: 1234.5 arrives as 1.2345e+03 and is split into
  // "12345" and 3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  // s looks like [-]d[.ddd]e[+-]xx
  size_t epos = s.find('e');
  std::string_view mant = s.substr(0, epos);
  int exp = 0;
  // from_chars rejects a leading plus, so it is stepped over; a minus is left for it to read.
  std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  bool neg = mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  if (v == 0) {
    exp = 0;
    digits.resize(1);
  }
  if (neg) out += '-';
  // 1500000 has exponent 6 and becomes 1.5e+06, while 150000 stays plain; 0.0001 stays plain and
  // 0.00001 becomes 1e-05.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) { out += '.'; out.append(digits, 1); }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  int nd = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    // 0.00125 has digits "125" and exponent -3, so two zeros go between the point and the digits.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= nd) {
    out += digits;
    // Zeros fill the places up to the point: 1200 has digits "12" and exponent 3, so two are
    // added.
    out.append(static_cast<size_t>(exp + 1 - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exp + 1));
  }
}
}  // namespace

void Append(std::string& out, float v) { AppendFloat(out, v); }
void Append(std::string& out, double v) { AppendFloat(out, v); }

}  // namespace logfmt

std::string_view LevelName(int8_t level) {
  switch (level) {
    case kLogError: return "Error";
    case kLogWarning: return "Warning";
    case kLogNotice: return "Notice";
    case kLogDebug: return "Debug";
    default: return "Info";
  }
}

// The result can stand between JSON quotes as it is. Clean a text only once: a second pass would
// double its backslashes again.
std::string CleanMessage(std::string_view raw) {
  // Invalid UTF-8 (file names, text from input files) becomes U+FFFD first.
  const std::string msg = ValidUtf8(raw);
  std::string out;
  out.reserve(msg.size());
  // Read as unsigned, the bytes of multi-byte characters are 0x80 or more and pass through; as
  // negative chars they would fall under the control-character test.
  for (unsigned char c : msg) {
    switch (c) {
      case '"': out += '\''; break;
      case '\r': break;
      case '\n': out += "\xE2\x86\xB5"; break;  // ↵
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

namespace {
struct LocalTime {
  std::tm tm{};
  long micros = 0;
};
LocalTime At(std::chrono::system_clock::time_point now) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  LocalTime t;
  t.micros = static_cast<long>(us % 1000000);
  // Division rounds toward zero, so a time before 1970 leaves a negative rest: -1 microsecond
  // becomes second -1 plus 999999.
  if (t.micros < 0) { t.micros += 1000000; --secs; }
  localtime_r(&secs, &t.tm);
  return t;
}

// The record's JSON object as it is printed and kept; its texts are clean.
std::string RecordObject(int32_t layer, std::string_view module, std::string_view levelName, std::string_view msg) {
  std::string line;
  line.reserve(64 + module.size() + msg.size());
  line += "{\"Layer\":\"";
  line += std::to_string(layer);
  line += "\",\"module\":\"";
  line += module;
  line += "\",\"level\":\"";
  line += levelName;
  line += "\",\"msg\":\"";
  line += msg;
  line += "\"}";
  return line;
}

// A kept entry: "YYYY-MM-DD HH:MM:SS[.fraction] " and the record, the
// fraction's trailing zeros dropped.
std::string KeptEntry(std::chrono::system_clock::time_point when, const std::string& record) {
  const LocalTime t = At(when);
  char stamp[80];
  int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.tm.tm_year + 1900,
                        t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec);
  std::string entry(stamp, static_cast<size_t>(n));
  if (t.micros != 0) {
    char frac[16];
    // The leading zeros carry the value: 1500 microseconds print as "001500" and are kept as
    // "0015".
    std::snprintf(frac, sizeof frac, "%06ld", t.micros);
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    entry += '.';
    entry += f;
  }
  entry += ' ';
  entry += record;
  return entry;
}
}  // namespace

// Clears the texts only. The counters run on for the whole process, so a run takes their values at
// its start and subtracts them at its end.
void memLog::StartErrorTexts() {
  std::lock_guard lk(textsMu_);
  errorTexts_.clear();
}

std::vector<std::string> memLog::ErrorTexts() const {
  std::lock_guard lk(textsMu_);
  return errorTexts_;
}

void memLog::AddMessage(std::string_view module, int8_t level, std::string_view rawMsg, bool repair) {
  std::string_view levelName = LevelName(level);
  std::string msg = CleanMessage(rawMsg);

  uint32_t dupNow;
  std::string last;
  int32_t layer;
  {
    // The repeat state is copied, so that cleaning, formatting and printing run without mu_.
    std::shared_lock lk(mu_);
    dupNow = dup;
    last = lastLog;
    layer = LayerID;
  }

  const std::string cleanModule = CleanMessage(module);
  // The record holds the layer but no time, so the same message on the same layer counts as a
  // repeat whenever it comes, and on another layer as new.
  std::string line = RecordObject(layer, cleanModule, levelName, msg);
  std::string emit = line;
  bool isNew = line != last;
  if (!isNew) {
    ++dupNow;
    // dup is 0 for the first record, so the first three of a run are kept and the fourth is
    // replaced by the notice. From the fifth on the method returns before anything is printed,
    // counted or stored, and dup stays at 3 until a different record arrives.
    if (dupNow == 3) {
      emit = RecordObject(layer, "Logging", "Info", "Suppressing duplicate logs");
    } else if (dupNow > 3) {
      return;
    }
  } else {
    dupNow = 0;
  }

  const auto when = std::chrono::system_clock::now();
  const bool suppression = !isNew && dupNow == 3;
  if (print_.load()) {
    // The notice is filtered by the level of the message it replaces, though it is shown as Info.
    Printer().Print(level, suppression ? "Info" : levelName, suppression ? "Logging" : std::string_view(cleanModule),
                    suppression ? "Suppressing duplicate logs" : std::string_view(msg), emit, when);
  }
  std::string entry = KeptEntry(when, emit);

  if (!suppression && level == -2) {
    if (repair) {
      repairs_.fetch_add(1);
    } else {
      errors_.fetch_add(1);
      std::lock_guard lk(textsMu_);
      if (errorTexts_.size() < kErrorTexts) errorTexts_.push_back(msg);
    }
  }
  if (!suppression && level == -1) warnings_.fetch_add(1);
  LogAccount* const account = CurrentLogAccount();
  if (account && !suppression) {
    try {
      account->Count(level, msg, repair);
    } catch (...) {
      // No memory for the text: the record is still counted in the process.
    }
  }
  // With a sink, storing and handing over happen under sinkMu_, so the sink
  // sees the records in the order in which they are kept.
  std::unique_lock<std::recursive_mutex> sinkLock;
  // The mutex is recursive, so a sink may itself add records or call SetSink on this thread
  // without a deadlock. Without a sink this lock is skipped.
  if (hasSink_.load()) sinkLock = std::unique_lock(sinkMu_);
  // Sharing ownership keeps the function alive when the sink replaces itself during its own call.
  const std::shared_ptr<const LogSink> sink = sinkLock.owns_lock() ? sink_ : nullptr;
  // entry is moved into logs below, so the sink's views need a copy of their own; they are valid
  // only during the call.
  const std::string kept = sink ? entry : std::string();
  {
    std::unique_lock lk(mu_);
    dup = dupNow;
    // The notice is not stored as lastLog, so further repeats still match the message itself.
    if (isNew) lastLog = std::move(line);
    // One entry goes before one is added, so the list levels off at 101 entries.
    if (logs.size() > 100) logs.erase(logs.begin());
    logs.push_back(std::move(entry));
  }
  if (!sink) return;

  LogRecord rec;
  rec.level = level;
  rec.layer = layer;
  rec.converter = account ? account->Owner() : nullptr;
  rec.when = when;
  // The first blank follows the date and the second the time; without a fraction timeLen is 19.
  const size_t timeLen = kept.find(' ', kept.find(' ') + 1);  // date, blank, time
  rec.time = std::string_view(kept).substr(0, timeLen);
  rec.line = std::string_view(kept).substr(timeLen + 1);
  if (suppression) {
    rec.levelName = "Info";
    rec.module = "Logging";
    rec.message = "Suppressing duplicate logs";
  } else {
    rec.levelName = levelName;
    rec.module = cleanModule;
    rec.message = msg;
  }
  try {
    (*sink)(rec);
  } catch (...) {
    // A failing sink loses its record; the log itself never fails.
  }
}

void memLog::SetSink(LogSink sink) {
  // A sink call on another thread holds sinkMu_ until it ends, so once this returns the old sink
  // is no longer running there. An empty function removes the sink.
  std::lock_guard lk(sinkMu_);
  sink_ = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  hasSink_.store(sink_ != nullptr);
}

std::string memLog::Display() {
  std::shared_lock lk(mu_);
  std::string out;
  for (size_t i = 0; i < logs.size(); ++i) {
    if (i) out += '\n';
    out += logs[i];
  }
  return out;
}

}  // namespace plyframe
