// Slips at the command line: mistyped options get the nearest name, values in
// the wrong unit get a Warning naming the likely one, settings come from a
// config file, and jobs with scratch directories of their own run side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

namespace fs = std::filesystem;

struct Slip {
  const char* name;
  std::vector<std::string> args;
  const char* record;  // level and message text that must appear
  int exit;            // with --exit-status
};

TEST(UsageTest, SlipsAndTyposNameWhatWasMeant) {
  const Slip cases[] = {
      {"a mistyped option", {"--widht", "800"}, R"("Error","msg":"Incorrect Usage. )", 2},
      {"its nearest name", {"--widht", "800"}, "unknown option --widht; did you mean --width?", 2},
      {"a far-off name", {"--zzzzzzzzz"}, "unknown option --zzzzzzzzz\"", 2},
      {"a value that is no number", {"--offset-x", "nan"}, "--offset-x: Value nan is not a finite number", 2},
      {"millimetres for micrometres", {"-r", "0.022"},
       R"("Warning","msg":"Option --resolution value 0.022 is below 1 micrometre per pixel; it takes micrometres: 0.022 mm would be 22")",
       0},
      {"micrometres for millimetres", {"-t", "50"},
       R"("Warning","msg":"Option --tickness value 50 is above 1 mm; it takes millimetres: 50 um would be 0.05")",
       1},  // and a 1 mm part yields no layer
      {"a model of a few pixels", {"-r", "20000"}, "Model is only 0.5 x 0.5 px at 20000 um/px", 0},
      {"a model of hundreds of frames", {"-r", "0.02"}, "Model is 463 times the frame at 0.02 um/px", 0},
  };
  for (const Slip& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "m.stl", BinaryStl(Box(0, 0, 0, 10, 10, 1)));
    std::vector<std::string> args = {"-f", "m.stl", "--exit-status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunPlyframe(dir.path(), args);
    EXPECT_EQ(r.status, c.exit) << r.stderr_;
    EXPECT_NE(r.stderr_.find(c.record), std::string::npos) << r.stderr_;
    if (c.exit == 2) {
      EXPECT_NE(r.stdout_.find("Incorrect Usage."), std::string::npos);
    }
  }
}

TEST(UsageTest, ConfigFileGivesLongOptionsAndTheCommandLineWins) {
  const struct {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    const char* expect;  // in --print-config's output, or in the usage error
    int exit;
  } cases[] = {
      {"values, a flag and comments", "# printer A\nresolution = 50  # fine\nmirror-x = yes\n\nwidth=800\n", {},
       "resolution = 50\nwidth = 800\n", 0},
      {"a flag", "mirror-x = true\n", {}, "mirror-x = true\n", 0},
      {"the command line overrides", "resolution = 50\n", {"-r", "75"}, "resolution = 75\n", 0},
      {"an unknown name", "resolution = 50\nwidht = 3\n", {}, "config p.cfg line 2: unknown option widht; did you mean width?", 2},
      {"a line without a value", "mirror-x\n", {}, "config p.cfg line 1: expected name = value", 2},
      {"a flag that is not true or false", "mirror-x = maybe\n", {}, "line 1: mirror-x takes true or false, not maybe", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "p.cfg", c.config);
    std::vector<std::string> args = {"--config", "p.cfg", "-f", "m.stl", "--print-config", "--exit-status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunPlyframe(dir.path(), args);
    EXPECT_EQ(r.status, c.exit) << r.stderr_;
    EXPECT_NE((r.stdout_ + r.stderr_).find(c.expect), std::string::npos) << r.stdout_ << r.stderr_;
    EXPECT_FALSE(fs::exists(dir / "frames.zip")) << "--print-config converts nothing";
  }
  // What --print-config prints reads back as the same settings.
  TempDir dir;
  WriteFile(dir / "p.cfg", "resolution = 50\nmirror-y = on\nrotate = 90\n");
  const RunResult first = RunPlyframe(dir.path(), {"--config", "p.cfg", "-f", "m.stl", "--print-config"});
  WriteFile(dir / "again.cfg", first.stdout_);
  const RunResult again = RunPlyframe(dir.path(), {"--config", "again.cfg", "--print-config"});
  EXPECT_EQ(again.stdout_, first.stdout_);
}

TEST(UsageTest, JobsWithScratchDirectoriesOfTheirOwnRunSideBySide) {
  TempDir dir;
  for (const char* m : {"a", "b", "c"})
    WriteFile(dir / (std::string(m) + ".stl"), BinaryStl(Box(0, 0, 0, 10, 10, 5)));
  // Three jobs in one working directory at once, each with its own scratch
  // directory: none waits for another, each archive holds its own layers.
  std::vector<Started> jobs;
  for (const char* m : {"a", "b", "c"})
    jobs.push_back(StartPlyframe(dir.path(),
                                 {"-f", std::string(m) + ".stl", "-t", "0.05", "--scratch", std::string("s-") + m,
                                  "-o", m, "--report", std::string(m) + ".json"},
                                 dir.path()));
  for (const Started& s : jobs) {
    const RunResult r = WaitPlyframe(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderr_.find("waiting for it"), std::string::npos) << r.stderr_;
  }
  for (const char* m : {"a", "b", "c"}) {
    std::vector<ZipEntry> entries;
    ASSERT_TRUE(ReadZip(dir / (std::string(m) + ".zip"), &entries));
    EXPECT_EQ(entries.size(), 100u);
    EXPECT_FALSE(fs::exists(dir / (std::string("s-") + m)));
    EXPECT_NE(ReadFile(dir / (std::string(m) + ".json")).find("\"status\": \"ok\""), std::string::npos);
  }
  // A folder of the user's is never taken for scratch.
  fs::create_directory(dir / "mine");
  WriteFile(dir / "mine" / "notes.txt", "keep");
  for (const std::string& scratch : {std::string("mine"), std::string("."), std::string(".."), dir.path().string()}) {
    const RunResult r = RunPlyframe(dir.path(), {"-f", "a.stl", "--scratch", scratch, "--exit-status"});
    EXPECT_EQ(r.status, 1) << scratch;
    EXPECT_NE(r.stderr_.find("Scratch problem"), std::string::npos) << r.stderr_;
  }
  EXPECT_EQ(ReadFile(dir / "mine" / "notes.txt"), "keep");
}

}  // namespace
}  // namespace plyframe::test
