/*
 * Checks what a run leaves behind: exit status, text on both output streams, and files in the
 * working directory. Each run gets a fresh temporary directory, so nothing found there can come
 * from another case. The last test skips the program and calls the renaming step directly on
 * images it has just written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pack/zero_padding.h"
#include "plyframe/version.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using plyframe::test::ReadZip;
using plyframe::test::RunPlyframe;
using plyframe::test::TempDir;
using plyframe::test::WriteFile;
using plyframe::test::ZipEntry;

// The stale image is planted first, so the folder checks show that it is emptied yet kept even
// with nothing to convert.
TEST(JobTest, NoArgumentsShowsHelpAndLeavesAnEmptyScratchDirectory) {
  TempDir tmp;
  fs::create_directory(tmp / "frames");
  WriteFile(tmp / "frames" / "old.png", "stale");
  auto r = RunPlyframe(tmp.path(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stdout_.find("STL / SLC / SVG file to parse"), std::string::npos);
  EXPECT_NE(r.stdout_.find("--tickness"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(tmp / "frames"));
  EXPECT_TRUE(fs::is_empty(tmp / "frames"));
  EXPECT_FALSE(fs::exists(tmp / "frames.zip"));
}

// A usage error still ends with status 0 here because --exit-status is not given.
TEST(JobTest, MalformedOptionIsIncorrectUsageWithStatusZero) {
  TempDir tmp;
  auto r = RunPlyframe(tmp.path(), {"-f", "a.stl", "-w", "wide"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stdout_.find("Incorrect Usage."), std::string::npos);
  EXPECT_NE(r.stdout_.find("Output frame width (default: 1920)"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "frames.zip"));
}

TEST(JobTest, VersionReportsNameAndNumber) {
  TempDir tmp;
  auto r = RunPlyframe(tmp.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stdout_.find("plyframe"), std::string::npos);
  EXPECT_NE(r.stdout_.find(PLYFRAME_VERSION), std::string::npos);
}

// Extensions match by exact case, and a dot in a folder name does not count, so dir.stl/model has
// none. The output name follows the same case rule: frames.zip is kept, while FRAMES.ZIP gains a
// second ending.
TEST(JobTest, UnknownExtensionGivesAnEmptyArchiveNamedAfterOutput) {
  const struct {
    const char* file;
    const char* output;
    const char* archive;
  } cases[] = {{"model.STL", "frames.zip", "frames.zip"},
               {"model.Stl", "layers", "layers.zip"},
               {"model", "out.tar.gz", "out.zip"},
               {"dir.stl/model", "FRAMES.ZIP", "FRAMES.ZIP.zip"}};
  for (const auto& c : cases) {
    TempDir tmp;
    auto r = RunPlyframe(tmp.path(), {"-f", c.file, "-o", c.output});
    EXPECT_EQ(r.status, 0);
    std::vector<ZipEntry> entries;
    std::string err;
    // An unreadable archive could leave entries empty and pass the next check, so the test stops
    // here.
    ASSERT_TRUE(ReadZip(tmp / c.archive, &entries, &err)) << c.file << ": " << err;
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(fs::exists(tmp / "frames")) << c.file;
  }
}

// The parent folders do not exist, so the failure shows in the record that names the path, not in
// the status.
TEST(JobTest, ArchiveThatCannotBeCreatedIsAnErrorRecord) {
  TempDir tmp;
  auto r = RunPlyframe(tmp.path(), {"-f", "x.unknown", "-o", "no/such/dir/out.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stderr_.find("\"level\":\"Error\""), std::string::npos) << r.stderr_;
  EXPECT_NE(r.stderr_.find("no/such/dir/out.zip"), std::string::npos) << r.stderr_;
  EXPECT_FALSE(fs::exists(tmp / "frames"));
}

// The width comes from the larger of the count and the highest number present: count 12 gives
// 01.png, and count 9 with ten images also needs two digits.
TEST(JobTest, ZeroPaddingRenamesToTheWidthOfTheHighestLayer) {
  const struct {
    int count;
    int present;  // images 1..present exist
    std::vector<std::string> expected;
  } cases[] = {
      {9, 9, {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "8.png", "9.png"}},
      {12, 3, {"01.png", "02.png", "03.png"}},
      {100, 2, {"001.png", "002.png"}},
      // An image beyond the counted layers still gets the common width.
      {9, 10, {"01.png", "02.png", "03.png", "04.png", "05.png", "06.png", "07.png", "08.png", "09.png", "10.png"}},
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (int n = 1; n <= c.present; ++n) WriteFile(tmp / (std::to_string(n) + ".png"), "x");
    ZeroPadLayerNames(tmp.path().string(), c.count);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, and equal widths make text order match layer order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected) << c.count;
  }
}

}  // namespace
}  // namespace plyframe::cli
