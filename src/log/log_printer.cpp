/*
 * Writes log records to standard error as text or JSON lines and keeps a status line below them.
 * Print builds the line and, under mu_, hands it to write, which waits a limited time for room and
 * otherwise drops the rest. For JSON, JsonRecord also searches the message for known phrases and
 * adds the numbers beside them as fields, so a change in the wording of a message can make its
 * field disappear.
 */
#include "log/log_printer.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace plyframe {

namespace {

// The number that starts at s[i] ("12", "-0.5", "3.25e+01"); its length, 0
// when there is none.
size_t NumberAt(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  const size_t digits = j;
  while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
  // A sign with nothing numeric after it is no number.
  if (j == digits) return 0;
  // An e counts as an exponent only before a digit or a sign, so "3errors" still yields 3.
  if (j + 1 < s.size() && (s[j] == 'e' || s[j] == 'E') &&
      (std::isdigit(static_cast<unsigned char>(s[j + 1])) || s[j + 1] == '-' || s[j + 1] == '+')) {
    ++j;
    if (s[j] == '-' || s[j] == '+') ++j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  }
  return j - i;
}

struct Field {
  std::string key, value;
};

// The number right after phrase (blanks between), once; appended as key.
void After(std::string_view msg, std::string_view phrase, const char* key, std::vector<Field>& out) {
  // An occurrence without a number is passed over and the search goes on, so a phrase may first
  // appear in plain words.
  for (size_t at = msg.find(phrase); at != std::string_view::npos; at = msg.find(phrase, at + 1)) {
    size_t i = at + phrase.size();
    while (i < msg.size() && msg[i] == ' ') ++i;
    if (const size_t n = NumberAt(msg, i)) {
      out.push_back({key, std::string(msg.substr(i, n))});
      return;
    }
  }
}

// The number right before phrase (one blank between), once.
void Before(std::string_view msg, std::string_view phrase, const char* key, std::vector<Field>& out) {
  for (size_t at = msg.find(phrase); at != std::string_view::npos; at = msg.find(phrase, at + 1)) {
    // There must be room for at least one character and the blank before the phrase.
    if (at < 2 || msg[at - 1] != ' ') continue;
    size_t b = at - 1;
    while (b > 0 && msg[b - 1] != ' ' && msg[b - 1] != '(') --b;
    const size_t n = NumberAt(msg, b);
    // The whole word has to be the number: "(3 missing" gives 3, but "12px missing" gives nothing.
    if (n > 0 && b + n == at - 1) {
      out.push_back({key, std::string(msg.substr(b, n))});
      return;
    }
  }
}

std::string Rfc3339(std::chrono::system_clock::time_point when) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  long micros = static_cast<long>(us % 1000000);
  if (micros < 0) micros += 1000000, --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The offset in seconds becomes minutes, and its sign is printed apart from hours and minutes:
  // -12600 gives -210 and so "-03:30".
  const long off = tm.tm_gmtoff / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, off < 0 ? '-' : '+',
                (off < 0 ? -off : off) / 60, (off < 0 ? -off : off) % 60);
  return buf;
}

}  // namespace

// The texts are inserted without escaping, so they must already have been through CleanMessage.
std::string JsonRecord(std::string_view levelName, std::string_view module, std::string_view msg,
                       std::chrono::system_clock::time_point when) {
  std::vector<Field> f;
  if (msg.rfind("Summary: ", 0) != 0) {
    // "Extracting Layer 12", "Exist Layer 3 Detected", "Issue on layer  7", "Islands on layer 4:".
    After(msg, "Layer ", "layer", f);
    // Tried only when the first form found nothing, so that "layer" does not appear twice in the
    // object.
    if (f.empty()) After(msg, "on layer ", "layer", f);
    After(msg, "Z Level", "zMM", f);
    Before(msg, "regions", "islands", f);
    After(msg, "largest ", "areaMM2", f);
    // "mm2 at (12.5, 30)" gives xMM 12.5 and yMM 30; both searches start at this phrase, so
    // earlier brackets and commas do not count.
    if (const size_t at = msg.find("mm2 at ("); at != std::string_view::npos) {
      After(msg.substr(at), "(", "xMM", f);
      if (const size_t comma = msg.find(", ", at); comma != std::string_view::npos)
        After(msg.substr(comma), ",", "yMM", f);
    }
  } else {
    Before(msg, "layers written", "layersWritten", f);
    Before(msg, "missing", "layersMissing", f);
    Before(msg, "errors", "errors", f);
    Before(msg, "warnings", "warnings", f);
    Before(msg, "repairs", "repairs", f);
    After(msg, "resin ", "resinML", f);
    After(msg, "largest layer ", "largestLayerMM2", f);
  }
  std::string j = "{\"time\":\"" + Rfc3339(when) + "\",\"level\":\"" + std::string(levelName) + "\",\"module\":\"" +
                  std::string(module) + "\",\"msg\":\"" + std::string(msg) + "\"";
  // JSON allows no leading plus on a number, so it is cut off.
  for (const Field& x : f) j += ",\"" + x.key + "\":" + (x.value[0] == '+' ? x.value.substr(1) : x.value);
  return j + "}";
}

void LogPrinter::Print(int8_t level, std::string_view levelName, std::string_view module, std::string_view msg,
                       std::string_view text, std::chrono::system_clock::time_point when) {
  // Higher levels are more detailed: with the limit at -1, Warnings (-1) and Errors (-2) pass.
  if (level > level_.load()) return;
  std::string line;
  if (format_.load() == LogFormat::Json) {
    line = JsonRecord(levelName, module, msg, when);
  } else {
    const std::time_t secs = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    line = stamp;
    line += text;
  }
  line += '\n';
  // The line is built before locking; the lock is held through the write so that records and the
  // status line do not mix.
  std::lock_guard lk(mu_);
  if (!status_.empty()) line = "\r\x1b[K" + line + status_;  // the record above, the status line below it
  write(line);
}

void LogPrinter::SetStatusLine(const std::string& line) {
  std::lock_guard lk(mu_);
  // A negative terminal_ means not asked yet. When standard error is no terminal, status_ stays
  // empty and Print adds no control sequences.
  if (terminal_ < 0) terminal_ = ::isatty(STDERR_FILENO) ? 1 : 0;
  if (terminal_ == 0 || line == status_) return;
  // A status line never wraps: it is cut to the terminal's usual width.
  status_ = line.substr(0, 79);
  write("\r\x1b[K" + status_);
}

void LogPrinter::write(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    pollfd pfd{STDERR_FILENO, POLLOUT, 0};
    // Once standard error has not drained in time, records are dropped
    // without waiting until it takes one again.
    const int ready = ::poll(&pfd, 1, stuck_ ? 0 : kWaitMillis);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (pfd.revents & (POLLERR | POLLNVAL))) {
      // Only a timeout sets stuck_; the next call then polls with no wait, so a blocked reader
      // costs the full delay once and not for each record.
      if (ready == 0) stuck_ = true;
      dropped_.fetch_add(1);
      return;
    }
    stuck_ = false;
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      // Both cases go back to poll, which limits the wait for a full pipe.
      if (errno == EINTR || errno == EAGAIN) continue;
      dropped_.fetch_add(1);
      return;
    }
    // write may take only part of the bytes; the loop goes on with the rest.
    p += n;
    left -= size_t(n);
  }
}

}  // namespace plyframe
