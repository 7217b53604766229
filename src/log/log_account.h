// The records of one conversion.  Every record added on a thread that works
// for a conversion -- its own thread while SliceRender runs, and its render
// workers while they render its layers -- is counted in that conversion's
// account as well as in the process-wide log, so that two conversions running
// at once in one process each count only their own Errors and Warnings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plyframe {

class Converter;

class LogAccount {
 public:
  // Error texts kept per run, in order (the later ones are only counted).
  static constexpr size_t kKeptErrors = 20;

  explicit LogAccount(const Converter* owner = nullptr) : owner_(owner) {}
  LogAccount(const LogAccount&) = delete;
  LogAccount& operator=(const LogAccount&) = delete;

  // Back to no records (the start of a run).
  void Reset();
  // Error (-2) records other than repairs, repairs (memLog::AddRepair) and
  // Warning (-1) records the log kept for this account; the
  // duplicate-suppression record counts as none.
  uint64_t Errors() const { return errors_.load(); }
  uint64_t Repairs() const { return repairs_.load(); }
  uint64_t Warnings() const { return warnings_.load(); }
  // The messages of the first kKeptErrors Error records (repairs aside), as
  // the log cleaned them.
  std::vector<std::string> ErrorTexts() const;
  // The converter whose records these are (handed to log sinks).
  const Converter* Owner() const { return owner_; }

  // The log's call for every record it keeps on a thread of this account.
  void Count(int8_t level, std::string_view message, bool repair);

 private:
  const Converter* const owner_;
  std::atomic<uint64_t> errors_{0}, repairs_{0}, warnings_{0};
  mutable std::mutex textsMu_;
  std::vector<std::string> texts_;
};

// The account the calling thread's records go to; null when it works for no
// conversion.
LogAccount* CurrentLogAccount();

// Sends the calling thread's records to account (null: to none) while it
// lives, then restores the one before.
class ScopedLogAccount {
 public:
  explicit ScopedLogAccount(LogAccount* account);
  ~ScopedLogAccount();
  ScopedLogAccount(const ScopedLogAccount&) = delete;
  ScopedLogAccount& operator=(const ScopedLogAccount&) = delete;

 private:
  LogAccount* const before_;
};

}  // namespace plyframe
