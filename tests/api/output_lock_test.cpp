#include "plyframe/output_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plyframe/log.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using plyframe::test::TempDir;

TEST(OutputLockTest, LocksOfOneDirectoryExcludeEachOther) {
  TempDir tmp;
  fs::create_directory(tmp / "b");
  const std::string frames = (tmp / "frames").string();
  std::string err;
  OutputLock first, second, other;
  EXPECT_EQ(first.TryAcquire(frames, &err), OutputLock::Result::Locked);
  // The lock is on the directory around the scratch directory, whatever the
  // spelling of its path; another directory is not affected.
  EXPECT_EQ(second.TryAcquire(frames + "/", &err), OutputLock::Result::Busy);
  EXPECT_EQ(other.TryAcquire((tmp / "b" / "frames").string(), &err), OutputLock::Result::Locked);
  EXPECT_EQ(second.TryAcquire((tmp / "." / "frames").string(), &err), OutputLock::Result::Busy);

  // Acquire waits with one Warning, and gives up when told to stop.
  int polls = 0;
  EXPECT_FALSE(second.Acquire(frames, [&] { return ++polls > 3; }, "Lock test"));
  const std::string log = Log.Display();
  size_t warnings = 0;
  for (size_t at = log.find("Lock test"); at != std::string::npos; at = log.find("Lock test", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_NE(log.find("Another conversion is running in this directory; waiting for it"), std::string::npos);

  first.Release();
  EXPECT_TRUE(second.Acquire(frames));
  EXPECT_TRUE(second.Held());

  EXPECT_EQ(OutputLock().TryAcquire((tmp / "missing" / "frames").string(), &err), OutputLock::Result::Failed);
  EXPECT_NE(err.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace plyframe
