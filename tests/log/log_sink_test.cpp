// A host's log sink and the muting of standard error.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plyframe/log.h"

namespace plyframe {
namespace {

// Records what the sink receives as the stored entries look ("time line").
struct Collected {
  // Guards the vectors while several threads may be logging. The first test reads them without it,
  // which is sound only because its threads are joined by then.
  std::mutex mu;
  std::vector<std::string> entries;
  std::vector<std::string> modules, levelNames, messages;
  // The lambda keeps a pointer to this object, so the object must neither move nor end while the
  // sink is installed.
  void Install() {
    Log.SetSink([this](const LogRecord& r) {
      std::lock_guard lk(mu);
      entries.push_back(std::string(r.time) + " " + std::string(r.line));
      modules.emplace_back(r.module);
      levelNames.emplace_back(r.levelName);
      messages.emplace_back(r.message);
    });
  }
  // Detaches the sink before the vectors are destroyed, also when a failed ASSERT leaves the test
  // early.
  ~Collected() { Log.SetSink(nullptr); }
};

// Copies the entries under the read lock, so the comparison works on a snapshot.
std::vector<std::string> Stored() {
  Log.RLock();
  std::vector<std::string> out = Log.logs;
  Log.RUnlock();
  return out;
}

TEST(LogSinkTest, SinkReceivesExactlyTheKeptRecordsFromSeveralThreads) {
  Collected got;
  got.Install();
  // Runs of identical records (cut short) interleaved with other threads'.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // i / 6 gives runs of six equal messages, and t keeps the threads' messages apart. How many
      // records survive depends on the interleaving.
      for (int i = 0; i < 150; ++i) Log.Add("Sink", static_cast<int8_t>(1 + t % 2), "thread", t, "run", i / 6);
    });
  for (auto& th : threads) th.join();
  // One deterministic run of five: three records, then the suppression record.
  for (int i = 0; i < 5; ++i) Log.Add("Sink", 1, "same \"quoted\"\nrecord");

  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 101u);
  ASSERT_GE(got.entries.size(), stored.size());
  // The store holds only the latest 101 entries while the sink has seen more, so just the end of
  // what the sink collected can be compared.
  const std::vector<std::string> tail(got.entries.end() - static_cast<long>(stored.size()), got.entries.end());
  EXPECT_EQ(tail, stored);

  const size_t n = got.entries.size();
  // Indexes n - 4 to n - 2 are the three kept records and n - 1 is the suppression record. Double
  // quotes arrive as single ones and the line feed as U+21B5.
  for (size_t k = n - 4; k < n - 1; ++k) {
    EXPECT_EQ(got.modules[k], "Sink");
    EXPECT_EQ(got.levelNames[k], "Debug");
    EXPECT_EQ(got.messages[k], "same 'quoted'\xE2\x86\xB5record");
  }
  EXPECT_EQ(got.modules[n - 1], "Logging");
  EXPECT_EQ(got.levelNames[n - 1], "Info");
  EXPECT_EQ(got.messages[n - 1], "Suppressing duplicate logs");
}

TEST(LogSinkTest, SinkMayLogItselfAndRemovedSinkGetsNothing) {
  Collected got;
  // The nested Add calls this sink again on the same thread, so it must come before mu is taken:
  // std::mutex is not recursive. That order also puts "inner" ahead of "outer" in messages.
  Log.SetSink([&](const LogRecord& r) {
    if (r.message == "outer") Log.Add("Sink", 1, "inner");
    std::lock_guard lk(got.mu);
    got.messages.emplace_back(r.message);
  });
  Log.Add("Sink", 1, "outer");
  Log.SetSink(nullptr);
  Log.Add("Sink", 1, "after");
  EXPECT_EQ(got.messages, (std::vector<std::string>{"inner", "outer"}));
  const auto stored = Stored();
  ASSERT_GE(stored.size(), 3u);
  // The store has the opposite order: "outer" was stored before its sink call added "inner", and
  // "after" is the last entry.
  EXPECT_NE(stored[stored.size() - 3].find("\"outer\""), std::string::npos);
  EXPECT_NE(stored[stored.size() - 2].find("\"inner\""), std::string::npos);
}

TEST(LogSinkTest, MutingStopsPrintingButKeepsAndCountsRecords) {
  // The counters run on across tests, so only the differences from these starting values mean
  // anything.
  const uint64_t errors = Log.ErrorCount(), warnings = Log.WarningCount();
  Log.SetPrinting(false);
  testing::internal::CaptureStderr();
  Log.Add("Mute", -2, "muted error");
  Log.Add("Mute", -1, "muted warning");
  const std::string muted = testing::internal::GetCapturedStderr();
  Log.SetPrinting(true);
  testing::internal::CaptureStderr();
  Log.Add("Mute", -2, "printed error");
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(muted, "");
  EXPECT_NE(printed.find("printed error"), std::string::npos);
  EXPECT_NE(Log.Display().find("muted warning"), std::string::npos);
  EXPECT_EQ(Log.ErrorCount() - errors, 2u);
  EXPECT_EQ(Log.WarningCount() - warnings, 1u);
  // A duplicate run counts its kept records, not the suppression record.
  for (int i = 0; i < 6; ++i) Log.Add("Mute", -2, "again");
  // Six equal errors keep three, and 2 + 3 = 5.
  EXPECT_EQ(Log.ErrorCount() - errors, 5u);
}

}  // namespace
}  // namespace plyframe
