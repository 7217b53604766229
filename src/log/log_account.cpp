/*
 * Counts records per conversion through a thread-local pointer: ScopedLogAccount sets it for its
 * thread, and the log reads it with CurrentLogAccount and calls Count.
 */
#include "log/log_account.h"

namespace plyframe {

namespace {
thread_local LogAccount* currentAccount = nullptr;
}  // namespace

void LogAccount::Reset() {
  std::lock_guard lk(textsMu_);
  errors_.store(0);
  repairs_.store(0);
  warnings_.store(0);
  texts_.clear();
}

std::vector<std::string> LogAccount::ErrorTexts() const {
  std::lock_guard lk(textsMu_);
  return texts_;
}

void LogAccount::Count(int8_t level, std::string_view message, bool repair) {
  if (level == -1) warnings_.fetch_add(1);
  if (level != -2) return;
  if (repair) {
    repairs_.fetch_add(1);
    return;
  }
  // Taken before the counter rises, so that Reset cannot fall between the count and its text.
  std::lock_guard lk(textsMu_);
  errors_.fetch_add(1);
  if (texts_.size() < kKeptErrors) texts_.emplace_back(message);
}

LogAccount* CurrentLogAccount() { return currentAccount; }

// Scopes nest, so they must end in reverse order on the thread that opened them.
ScopedLogAccount::ScopedLogAccount(LogAccount* account) : before_(currentAccount) { currentAccount = account; }
ScopedLogAccount::~ScopedLogAccount() { currentAccount = before_; }

}  // namespace plyframe
