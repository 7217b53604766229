// Opening inputs that cannot block, renaming into place and the memory limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "base/memory_limit.h"
#include "base/regular_file.h"
#include "base/rename_into_place.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(OpenRegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir tmp;
  test::WriteFile(tmp / "model.stl", "solid x\n");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);  // open() would block on a FIFO without a writer
  fs::create_directory(tmp / "dir");
  fs::create_symlink(tmp / "model.stl", tmp / "link");
  struct Case {
    std::string path;
    bool opens;
    const char* reason;  // part of the error when refused
  } cases[] = {
      {(tmp / "model.stl").string(), true, ""},
      {(tmp / "link").string(), true, ""},  // a link to a regular file is followed
      {(tmp / "fifo").string(), false, "is not a regular file"},
      {"/dev/zero", false, "is not a regular file"},
      {(tmp / "dir").string(), false, "Is a directory"},
      {(tmp / "missing").string(), false, "No such file"},
  };
  for (const Case& c : cases) {
    std::string err;
    const int fd = OpenRegularFile(c.path, &err);
    EXPECT_EQ(fd >= 0, c.opens) << c.path << ": " << err;
    if (fd >= 0) {
      char b[5];
      EXPECT_EQ(::read(fd, b, 5), 5) << "the descriptor reads blocking again";
      ::close(fd);
    } else {
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_NE(err.find(c.path), std::string::npos) << err;
    }
  }
}

TEST(RenameIntoPlace, ReplacesTheTargetOrLeavesNeitherName) {
  TempDir tmp;
  test::WriteFile(tmp / "a.tmp", "new");
  test::WriteFile(tmp / "a", "old");
  std::string err;
  ASSERT_TRUE(RenameIntoPlace((tmp / "a.tmp").string(), (tmp / "a").string(), &err)) << err;
  EXPECT_EQ(test::ReadFile(tmp / "a"), "new");
  EXPECT_FALSE(fs::exists(tmp / "a.tmp"));

  // Into a folder that does not exist: the temporary goes too.
  test::WriteFile(tmp / "b.tmp", "x");
  EXPECT_FALSE(RenameIntoPlace((tmp / "b.tmp").string(), (tmp / "no" / "b").string(), &err));
  EXPECT_NE(err.find("b.tmp"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(tmp / "b.tmp"));
}

TEST(MemoryLimit, BoundsWhatFits) {
  const uint64_t limit = MemoryLimit();
  ASSERT_GT(limit, 0u);
  EXPECT_TRUE(FitsInMemory(0));
  EXPECT_TRUE(FitsInMemory(limit));
  if (limit != std::numeric_limits<uint64_t>::max()) {
    EXPECT_FALSE(FitsInMemory(limit + 1));
  }
  EXPECT_FALSE(FitsInMemory(std::numeric_limits<uint64_t>::max() - 1));
}

}  // namespace
}  // namespace plyframe
