// The report and the preview, end to end: a path that would overwrite the
// input, the archive, a layer or the other output, or that lies where the
// scratch directory is removed, is refused before anything is rendered;
// whatever sits at a name the job might once have used for a temporary (a
// link, a FIFO) is never written through nor waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using namespace plyframe::test;

// A hang makes SIGALRM end the child: its status is then not 0.
constexpr unsigned kHangGuardSeconds = 120;

struct Case {
  const char* name;
  std::function<void(const fs::path& dir)> setup;  // after the model is written
  std::vector<std::string> args;                   // after -f in.stl
  std::string error;                               // "" when the run converts
};

TEST(OutputPathsTest, OutputsNeverOverwriteTheJobsFilesNorFollowWhatSitsAtTheirNames) {
  const std::string model = BinaryStl(Box(0, 0, 0, 2, 2, 2));
  const auto scratch = [](const fs::path& d) { fs::create_directory(d / "frames"); };
  const std::vector<Case> cases = {
      {"a preview named as a layer", scratch, {"--preview", "frames/1.png"}, "lies inside the scratch directory"},
      {"a report inside the scratch directory", scratch, {"--report", "frames/r.json"},
       "lies inside the scratch directory"},
      {"a report over the archive", {}, {"--report", "frames.zip"}, "is the same file as the archive"},
      {"a report over the input", {}, {"--report", "in.stl"}, "is the same file as the input"},
      {"a preview over the input", {}, {"--preview", "in.stl"}, "is the same file as the input"},
      {"one path for both", {}, {"--report", "o.out", "--preview", "o.out"}, "is the same file as the"},
      {"a report that is a directory", [](const fs::path& d) { fs::create_directory(d / "dir"); },
       {"--report", "dir"}, "names a directory"},
      {"a report in a missing folder", {}, {"--report", "no/r.json"}, "No such file or directory"},
      {"a FIFO as the report", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "r.json").c_str(), 0600), 0); },
       {"--report", "r.json"}, "is not a regular file"},
      {"links and FIFOs at the names of old temporaries",
       [](const fs::path& d) {
         fs::create_symlink("victim", d / "r.json.tmp");
         fs::create_symlink("victim", d / "p.png.tmp");
         ASSERT_EQ(::mkfifo((d / "r.json.out").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo((d / "p.png.out").c_str(), 0600), 0);
       },
       {"--report", "r.json", "--preview", "p.png"}, ""},
      {"links at the outputs' own names are replaced, not followed",
       [](const fs::path& d) {
         fs::create_symlink("victim", d / "r.json");
         fs::create_symlink("victim2", d / "p.png");
       },
       {"--report", "r.json", "--preview", "p.png"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp / "in.stl", model);
    WriteFile(tmp / "victim", "untouched");
    WriteFile(tmp / "victim2", "untouched");
    if (c.setup) c.setup(tmp.path());
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> args = {"-f", "in.stl", "-w", "40", "-e", "30", "-r", "100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunPlyframe(tmp.path(), args, [] {
      ::alarm(kHangGuardSeconds);
      return true;
    });
    EXPECT_EQ(r.status, 0) << r.stderr_;
    EXPECT_EQ(ReadFile(tmp / "in.stl"), model);
    EXPECT_EQ(ReadFile(tmp / "victim"), "untouched");
    EXPECT_EQ(ReadFile(tmp / "victim2"), "untouched");
    std::vector<ZipEntry> entries;
    if (!c.error.empty()) {
      EXPECT_NE(r.stderr_.find(c.error), std::string::npos) << r.stderr_;
      // Refused before anything was rendered.
      EXPECT_EQ(r.stderr_.find("Layer 1 "), std::string::npos) << r.stderr_;
      EXPECT_FALSE(ReadZip(tmp / "frames.zip", &entries) && !entries.empty());
      continue;
    }
    ASSERT_TRUE(ReadZip(tmp / "frames.zip", &entries)) << r.stderr_;
    EXPECT_EQ(entries.size(), 20u);
    for (const char* out : {"r.json", "p.png"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / out))) << out;
    }
    Image preview;
    EXPECT_TRUE(DecodePng(ReadFile(tmp / "p.png"), &preview));
    EXPECT_EQ(ReadFile(tmp / "r.json").front(), '{');
    // Nothing of the job's temporaries is left.
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
    }
  }
}

}  // namespace
}  // namespace plyframe::cli
