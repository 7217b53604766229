// The job among other processes, end to end through the binary: closed
// standard streams, two conversions in one directory, a scratch directory
// that cannot be emptied, archive paths, inputs that could block or read
// long, and SIGTERM / SIGINT.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mesh/threemf_fixture.h"
#include "pack/archive_path.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using namespace plyframe::test;

// layers layers, each an 80-point star (its anti-aliased edges make every
// image a few kilobytes) turned a little further per layer, so that every
// image differs from the others.
std::string StarLayersSlc(int layers, float radius = 4.0f) {
  std::string s = SlcHeader();
  for (int l = 0; l < layers; ++l) {
    Vertices star;
    for (int i = 0; i < 80; ++i) {
      const double a = i * M_PI / 40 + l * 0.01, r = i % 2 ? radius : radius * 0.4;
      star.emplace_back(static_cast<float>(5 + r * std::cos(a)), static_cast<float>(5 + r * std::sin(a)));
    }
    PutLayer(s, 0.1f * float(l + 1), {{star}});
  }
  PutEnd(s);
  return s;
}

// layers layers of one square growing by a step per layer.
std::string SquareLayersSlc(int layers) {
  std::string s = SlcHeader();
  for (int l = 0; l < layers; ++l)
    PutLayer(s, 0.1f * float(l + 1), {{SquareCCW(1, 1, 2 + 0.05f * float(l), 3)}});
  PutEnd(s);
  return s;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

size_t ErrorRecords(const std::string& log) { return CountOf(log, "\"level\":\"Error\""); }

// Entry name -> decompressed bytes; empty when the archive cannot be read.
std::map<std::string, std::string> Entries(const fs::path& zip) {
  std::vector<ZipEntry> entries;
  std::map<std::string, std::string> out;
  if (!ReadZip(zip, &entries)) return out;
  for (auto& e : entries) out[e.name] = std::move(e.bytes);
  return out;
}

// Every entry decodes as a w x h PNG.
void ExpectDecodes(const std::map<std::string, std::string>& entries, uint32_t w, uint32_t h) {
  for (const auto& [name, bytes] : entries) {
    Image img;
    std::string err;
    EXPECT_TRUE(DecodePng(bytes, &img, &err)) << name << ": " << err;
    EXPECT_EQ(img.width, w) << name;
    EXPECT_EQ(img.height, h) << name;
  }
}

// The archive a conversion of these bytes makes on its own.
std::map<std::string, std::string> Reference(const std::string& slc, const std::vector<std::string>& args) {
  TempDir dir;
  WriteFile(dir / "in.slc", slc);
  std::vector<std::string> all = {"-f", "in.slc"};
  all.insert(all.end(), args.begin(), args.end());
  RunPlyframe(dir.path(), all);
  return Entries(dir / "frames.zip");
}

// Polls cond until it holds or the process has ended; false in the latter
// case.  Only a guard against hanging: nothing is asserted about time.
template <class Cond>
bool WaitWhileRunning(pid_t pid, Cond cond) {
  for (;;) {
    if (cond()) return true;
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return cond();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Stops the process and waits until all its threads have stopped.
void Freeze(pid_t pid) {
  ::kill(pid, SIGSTOP);
  int st;
  ::waitpid(pid, &st, WUNTRACED);
}

// A temporary archive with bytes in it: packing is under way.
bool PackingUnderWay(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code sizeEc;
    if (e.path().filename().string().rfind(".zip-", 0) == 0 && e.file_size(sizeEc) > 0 && !sizeEc)
      return true;
  }
  return false;
}

bool HasFileEndingIn(const fs::path& dir, const std::string& suffix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// Files in dir (recursively), relative names.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// How far the process has read into file (the offset of the descriptor it
// holds on it), -1 when it holds none.
int64_t ReadOffset(pid_t pid, const fs::path& file) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code linkEc;
    if (fs::read_symlink(e.path(), linkEc) != file) continue;
    const std::string info = ReadFile(proc + "/fdinfo/" + e.path().filename().string());
    if (info.rfind("pos:", 0) == 0) return std::strtoll(info.c_str() + 4, nullptr, 10);
  }
  return -1;
}

std::function<bool()> DefaultSignals(std::function<bool()> then = {}) {
  return [then] {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    return !then || then();
  };
}

TEST(JobSafetyTest, ClosedStandardStreamsNeverReachALayerImage) {
  // Log lines are written while layer files are open: with the standard
  // error stream closed, the first file opened would take its number.
  const std::string slc = StarLayersSlc(30);
  const std::vector<std::string> args = {"-w", "128", "-e", "128", "-r", "50"};
  const auto reference = Reference(slc, args);
  ASSERT_EQ(reference.size(), 30u);
  const struct {
    const char* name;
    std::vector<int> closed;
  } cases[] = {{"standard error closed", {2}}, {"all three closed", {0, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp / "in.slc", slc);
    std::vector<std::string> all = {"-f", "in.slc"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = RunPlyframe(tmp.path(), all, [&c] {
      for (int fd : c.closed) ::close(fd);
      return true;
    });
    EXPECT_EQ(r.status, 0);
    const auto got = Entries(tmp / "frames.zip");
    ExpectDecodes(got, 128, 128);
    EXPECT_EQ(got, reference);  // byte for byte: no log text inside
  }
}

TEST(JobSafetyTest, SecondConversionInTheDirectoryWaitsForTheFirst) {
  const std::string big = StarLayersSlc(200), small = SquareLayersSlc(40);
  const std::vector<std::string> args = {"-w", "256", "-e", "256", "-r", "50"};
  auto withOutput = [&](const char* in, const char* out) {
    std::vector<std::string> all = {"-f", in, "-o", out};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  const auto refBig = Reference(big, args), refSmall = Reference(small, args);
  ASSERT_EQ(refBig.size(), 200u);
  ASSERT_EQ(refSmall.size(), 40u);

  TempDir tmp, logs;
  WriteFile(tmp / "big.slc", big);
  WriteFile(tmp / "small.slc", small);
  // The first conversion is frozen while it renders, so that the second one
  // certainly starts while the first one holds the directory.
  Started first = StartPlyframe(tmp.path(), withOutput("big.slc", "big.zip"), logs.path(), DefaultSignals());
  ASSERT_TRUE(WaitWhileRunning(first.pid, [&] { return HasFileEndingIn(tmp / "frames", ".png"); }));
  Freeze(first.pid);
  Started second = StartPlyframe(tmp.path(), withOutput("small.slc", "small.zip"), logs.path(), DefaultSignals());
  const bool waiting = WaitWhileRunning(second.pid, [&] { return ReadFile(second.err).find("waiting for it") != std::string::npos; });
  ::kill(first.pid, SIGCONT);
  EXPECT_TRUE(waiting);
  const RunResult r1 = WaitPlyframe(first), r2 = WaitPlyframe(second);

  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(CountOf(r1.stderr_, "Another conversion is running in this directory; waiting for it"), 0u);
  EXPECT_EQ(CountOf(r2.stderr_, "Another conversion is running in this directory; waiting for it"), 1u);
  EXPECT_EQ(CountOf(r2.stderr_, "\"level\":\"Warning\""), 1u) << r2.stderr_;
  EXPECT_EQ(ErrorRecords(r1.stderr_ + r2.stderr_), 0u);
  EXPECT_EQ(CountOf(r1.stderr_ + r2.stderr_, "Exist Layer"), 0u);
  EXPECT_TRUE(Entries(tmp / "big.zip") == refBig);
  EXPECT_TRUE(Entries(tmp / "small.zip") == refSmall);
  EXPECT_FALSE(fs::exists(tmp / "frames"));
}

TEST(JobSafetyTest, HelpDoesNotWaitForNorTouchARunningConversion) {
  TempDir tmp, logs;
  WriteFile(tmp / "big.slc", StarLayersSlc(100));
  Started first = StartPlyframe(tmp.path(), {"-f", "big.slc", "-w", "256", "-e", "256", "-r", "50"},
                                logs.path(), DefaultSignals());
  ASSERT_TRUE(WaitWhileRunning(first.pid, [&] { return HasFileEndingIn(tmp / "frames", ".png"); }));
  Freeze(first.pid);
  const auto before = Listing(tmp / "frames");
  const RunResult help = RunPlyframe(tmp.path(), {"--version"});
  EXPECT_EQ(Listing(tmp / "frames"), before);
  ::kill(first.pid, SIGCONT);
  const RunResult r = WaitPlyframe(first);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.stdout_.find("1.0.1"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Entries(tmp / "frames.zip").size(), 100u);
}

TEST(JobSafetyTest, ScratchDirectoryThatCannotBeEmptiedConvertsNothing) {
  // Stale images of another model that this user cannot delete.  Root may
  // delete anything, so as root the binary runs as the unprivileged user
  // 65534; the root-owned sticky directory needs root to set up.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    fs::perms mode;
    bool needsRoot;
  } cases[] = {
      {"read-only scratch directory", fs::perms(0555), false},
      {"root-owned sticky scratch directory", fs::perms(01777), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    TempDir tmp;
    fs::permissions(tmp.path(), fs::perms(0777));
    WriteFile(tmp / "in.slc", StarLayersSlc(8));
    fs::permissions(tmp / "in.slc", fs::perms(0644));
    fs::create_directory(tmp / "frames");
    for (int n = 1; n <= 5; ++n) WriteFile(tmp / "frames" / (std::to_string(n) + ".png"), "other model");
    fs::permissions(tmp / "frames", c.mode);
    auto r = RunPlyframe(tmp.path(), {"-f", "in.slc", "-w", "64", "-e", "64", "-r", "50"}, [root] {
      if (!root) return true;
      return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    });
    fs::permissions(tmp / "frames", fs::perms(0755));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ErrorRecords(r.stderr_), 1u) << r.stderr_;
    EXPECT_NE(r.stderr_.find("Cannot empty scratch directory frames"), std::string::npos) << r.stderr_;
    EXPECT_EQ(CountOf(r.stderr_, "Extracting Layer"), 0u);
    EXPECT_EQ(CountOf(r.stderr_, "Exist Layer"), 0u);
    EXPECT_FALSE(fs::exists(tmp / "frames.zip"));
    EXPECT_EQ(ReadFile(tmp / "frames" / "1.png"), "other model");
  }
}

TEST(JobSafetyTest, ArchivePaths) {
  // Each -o value with what is made beside the input first, and where the
  // archive lands -- or the Error that is logged before any layer is drawn.
  const std::string longName = std::string(251, 'n') + ".zip";  // 255 bytes
  const struct Case {
    const char* name;
    const char* input;  // "in.slc" (two layers) or an unknown extension (no layers)
    std::string output;
    std::function<void(const fs::path&)> setup;
    std::string archive;  // where the archive must be; empty: none
    std::string error;    // in the one Error record, when archive is empty
  } cases[] = {
      {"plain name", "in.slc", "out", {}, "out.zip", ""},
      {".tar.gz in the file name only", "in.slc", "exports.tar.gz/job.tar.gz",
       [](const fs::path& d) { fs::create_directory(d / "exports.tar.gz"); }, "exports.tar.gz/job.zip", ""},
      {"every .tar.gz of the file name", "in.slc", "a.tar.gz.tar.gz", {}, "a.zip.zip", ""},
      {"255-byte file name", "in.slc", "d/" + longName,
       [](const fs::path& d) { fs::create_directory(d / "d"); }, "d/" + longName, ""},
      {"256-byte file name", "in.slc", "d/n" + longName,
       [](const fs::path& d) { fs::create_directory(d / "d"); }, "", "File name too long"},
      {"inside the scratch directory", "in.slc", "frames/out.zip", {}, "", "inside the scratch directory"},
      {"inside it by another way", "in.slc", "sub/../frames/./out.zip",
       [](const fs::path& d) { fs::create_directory(d / "sub"); }, "", "inside the scratch directory"},
      {"inside it through a link", "in.slc", "link/out.zip",
       [](const fs::path& d) { fs::create_directory_symlink("frames", d / "link"); }, "",
       "inside the scratch directory"},
      {"a directory, by its slash", "in.slc", "outdir/",
       [](const fs::path& d) { fs::create_directory(d / "outdir"); }, "", "names a directory"},
      {"a directory, by name", "in.slc", "outdir.zip",
       [](const fs::path& d) { fs::create_directory(d / "outdir.zip"); }, "", "names a directory"},
      {"the working directory", "in.slc", ".", {}, "", "names a directory"},
      {"no name at all", "in.slc", "", {}, "", "archive name is empty"},
      {"empty archive over a link: the link is replaced, its target kept", "model.STL", "frames.zip",
       [](const fs::path& d) {
         WriteFile(d / "elsewhere.txt", "keep");
         fs::create_symlink("elsewhere.txt", d / "frames.zip");
       },
       "frames.zip", ""},
      {"empty archive over a FIFO", "model.STL", "frames.zip",
       [](const fs::path& d) { ::mkfifo((d / "frames.zip").c_str(), 0644); }, "frames.zip", ""},
      {"layers over a link", "in.slc", "frames.zip",
       [](const fs::path& d) {
         WriteFile(d / "elsewhere.txt", "keep");
         fs::create_symlink("elsewhere.txt", d / "frames.zip");
       },
       "frames.zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp / "in.slc", StarLayersSlc(2));
    if (c.setup) c.setup(tmp.path());
    auto r = RunPlyframe(tmp.path(), {"-f", c.input, "-o", c.output, "-w", "64", "-e", "64", "-r", "50"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(tmp / "frames"));
    if (fs::exists(tmp / "elsewhere.txt")) { EXPECT_EQ(ReadFile(tmp / "elsewhere.txt"), "keep"); }
    if (!c.archive.empty()) {
      // model.STL is refused (the extension is case-sensitive): its one Error
      // names that, and the job still writes the empty archive.
      EXPECT_EQ(ErrorRecords(r.stderr_), std::string(c.input) == "model.STL" ? 1u : 0u) << r.stderr_;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / c.archive)));
      std::vector<ZipEntry> entries;
      EXPECT_TRUE(ReadZip(tmp / c.archive, &entries));
      EXPECT_EQ(entries.size(), std::string(c.input) == "in.slc" ? 2u : 0u);
    } else {
      EXPECT_EQ(ErrorRecords(r.stderr_), 1u) << r.stderr_;
      EXPECT_NE(r.stderr_.find(c.error), std::string::npos) << r.stderr_;
      EXPECT_EQ(CountOf(r.stderr_, "Extracting Layer"), 0u);
    }
    // Nothing else appears: no hidden ".zip", no temporary archive.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      const std::string n = fs::relative(e.path(), tmp.path()).string();
      const bool known = n == "in.slc" || n == c.archive || n == "elsewhere.txt" || n == "link" ||
                         (c.setup && n.find('/') == std::string::npos && fs::is_directory(e.path()));
      EXPECT_TRUE(known) << "unexpected " << n;
    }
  }
}

TEST(JobSafetyTest, StaleTemporaryArchivesOfThisNameAreRemoved) {
  TempDir tmp, logs;
  WriteFile(tmp / "in.slc", StarLayersSlc(2));
  WriteFile(tmp / "big.slc", StarLayersSlc(300, 4.5f));
  // One left by a run killed outright while packing, one a running
  // conversion still holds, one of another archive name, and names of other
  // programs.
  Started killed = StartPlyframe(tmp.path(), {"-f", "big.slc", "-w", "512", "-e", "512", "-r", "20"},
                                 logs.path());
  const bool packing = WaitWhileRunning(killed.pid, [&] { return PackingUnderWay(tmp.path()); });
  ::kill(killed.pid, SIGKILL);
  WaitPlyframe(killed);
  ASSERT_TRUE(packing);
  std::string stale, held, other;
  for (const auto& n : Listing(tmp.path()))
    if (n.rfind(".zip-", 0) == 0) stale = (tmp / n).string();
  ASSERT_FALSE(stale.empty());
  const int heldFd = CreateArchiveTemp((tmp / "frames.zip").string(), &held);
  ::close(CreateArchiveTemp((tmp / "other.zip").string(), &other));
  const std::string staleName = fs::path(stale).filename().string();
  const std::vector<std::string> foreign = {"frames.zip.a1B2c3", staleName + "x", staleName.substr(0, 22) + "abc"};
  for (const auto& n : foreign) WriteFile(tmp / n, "someone else's");
  auto r = RunPlyframe(tmp.path(), {"-f", "in.slc", "-w", "64", "-e", "64", "-r", "50"});
  ::close(heldFd);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other));
  for (const auto& n : foreign) EXPECT_TRUE(fs::exists(tmp / n)) << n;
  EXPECT_EQ(Entries(tmp / "frames.zip").size(), 2u);
}

TEST(JobSafetyTest, InputsThatCouldBlockOrReadLongEndAtOnceOrOnSignal) {
  // Refused at once with one Error naming the input, or, for an input that
  // reads long, ended by SIGTERM in the middle of the reading: then the
  // reading stops where it is (a reader that read on would end in its own
  // Error record).  An alarm in the child guards against hangs; nothing is timed.
  const struct Case {
    const char* name;
    const char* input;
    std::function<void(const fs::path&)> setup;
    std::string error;  // the one Error record; empty: SIGTERM while reading
  } cases[] = {
      {"a FIFO as .obj", "in.obj", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "in.obj").c_str(), 0600), 0); },
       "OBJ File Problem: open in.obj: is not a regular file"},
      {"a FIFO as .3mf", "in.3mf", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "in.3mf").c_str(), 0600), 0); },
       "3MF File Problem: open in.3mf: is not a regular file"},
      {"/dev/zero as .obj", "in.obj", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "in.obj"); },
       "OBJ File Problem: open in.obj: is not a regular file"},
      {"a 3MF whose model inflates to a gigabyte, declared as 100 bytes", "in.3mf",
       [](const fs::path& d) { WriteFile(d / "in.3mf", LyingPackage(uint64_t{1} << 30)); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp, logs;
    c.setup(tmp.path());
    if (::testing::Test::HasFatalFailure()) return;
    Started run = StartPlyframe(tmp.path(), {"-f", c.input, "-w", "64", "-e", "64"}, logs.path(),
                                DefaultSignals([] {
                                  ::alarm(120);
                                  return true;
                                }));
    const bool signalled = c.error.empty();
    if (signalled) {
      // Signalled once the reader is a megabyte into the model's compressed data.
      const fs::path input = fs::canonical(tmp / c.input);
      ASSERT_TRUE(WaitWhileRunning(run.pid, [&] { return ReadOffset(run.pid, input) > (1 << 20); }));
      ::kill(run.pid, SIGTERM);
    }
    const RunResult r = WaitPlyframe(run);
    EXPECT_EQ(ErrorRecords(r.stderr_), 1u) << r.stderr_;
    if (signalled) {
      EXPECT_EQ(r.signal, SIGTERM) << r.stderr_;
      EXPECT_NE(r.stderr_.find("stopped by signal 15"), std::string::npos) << r.stderr_;
      EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{c.input});
    } else {
      EXPECT_EQ(r.status, 0) << r.stderr_;
      EXPECT_NE(r.stderr_.find(c.error), std::string::npos) << r.stderr_;
      EXPECT_EQ(Entries(tmp / "frames.zip").size(), 0u);
    }
  }
}

TEST(JobSafetyTest, SignalStopsTheJobAndLeavesNothingBehind) {
  enum Phase { kRendering, kPacking, kPacked };
  const struct {
    const char* name;
    int sig;
    Phase when;
  } cases[] = {
      {"SIGTERM while rendering", SIGTERM, kRendering},
      {"SIGINT while rendering", SIGINT, kRendering},
      {"SIGHUP while rendering", SIGHUP, kRendering},
      {"SIGTERM while packing", SIGTERM, kPacking},
      {"SIGTERM once the archive is complete", SIGTERM, kPacked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp, logs;
    WriteFile(tmp / "in.slc", StarLayersSlc(300, 4.5f));
    WriteFile(tmp / "frames.zip", "the archive of an earlier run");
    auto phase = [&] {
      switch (c.when) {
        case kRendering: return HasFileEndingIn(tmp / "frames", ".png");
        case kPacking: return PackingUnderWay(tmp.path());
        case kPacked: {
          std::ifstream in(tmp / "frames.zip", std::ios::binary);
          char head[2] = {};
          return in.read(head, 2) && head[0] == 'P' && head[1] == 'K';
        }
      }
      return false;
    };
    RunResult r;
    bool hit = false;
    // The process is frozen the moment the phase shows, so the signal
    // certainly arrives in it; should the phase have ended in that moment
    // the run is repeated.
    for (int attempt = 0; attempt < 10 && !hit; ++attempt) {
      if (c.when == kPacked) WriteFile(tmp / "frames.zip", "the archive of an earlier run");
      Started run = StartPlyframe(tmp.path(), {"-f", "in.slc", "-w", "512", "-e", "512", "-r", "20"},
                                  logs.path(), DefaultSignals());
      const bool seen = WaitWhileRunning(run.pid, phase);
      Freeze(run.pid);
      siginfo_t info{};
      const bool alive = ::waitid(P_PID, run.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
      hit = seen && alive && phase();
      ::kill(run.pid, c.sig);
      ::kill(run.pid, SIGCONT);
      r = WaitPlyframe(run);
    }
    ASSERT_TRUE(hit) << r.stderr_;
    EXPECT_EQ(r.signal, c.sig);
    // No scratch directory, no temporary file.
    EXPECT_EQ(Listing(tmp.path()), (std::vector<std::string>{"frames.zip", "in.slc"}));
    if (c.when == kPacked) {
      // Too late to stop anything: the new archive is complete and kept, and said so.
      EXPECT_EQ(ErrorRecords(r.stderr_), 0u) << r.stderr_;
      EXPECT_NE(r.stderr_.find("signal 15 arrived after the archive was complete; it is kept"), std::string::npos);
      EXPECT_EQ(Entries(tmp / "frames.zip").size(), 300u);
      continue;
    }
    EXPECT_EQ(ErrorRecords(r.stderr_), 1u) << r.stderr_;
    EXPECT_NE(r.stderr_.find("stopped by signal " + std::to_string(c.sig)), std::string::npos) << r.stderr_;
    // The earlier archive as it was.
    EXPECT_EQ(ReadFile(tmp / "frames.zip"), "the archive of an earlier run");
  }
}

}  // namespace
}  // namespace plyframe::cli
