// Faults on disk, end to end through the binary: each case must end with exit
// status 0, Error records naming what failed, no layer image cut short under
// its final name (every archive entry decodes in full), no ".tmp" file and no
// scratch directory left behind.
//
// The tests run as root, which ignores permission bits, so the faults are
// made with things root cannot bypass: a file-size limit (RLIMIT_FSIZE), a
// working directory that has been removed, and archive paths whose directory
// is missing or is a regular file.  A log reader that went away (a closed
// pipe on standard error) must not stop the conversion either.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using namespace plyframe::test;

// Layers 1 and 4 are empty (tiny PNGs), layers 2 and 3 hold an 80-point star
// whose anti-aliased edges make PNGs many times larger.
std::string StarsSlc() {
  Vertices star;
  for (int i = 0; i < 80; ++i) {
    const double a = i * M_PI / 40, r = i % 2 ? 4.0 : 1.5;
    star.emplace_back(static_cast<float>(5 + r * std::cos(a)), static_cast<float>(5 + r * std::sin(a)));
  }
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {});
  PutLayer(s, 0.2f, {{star}});
  PutLayer(s, 0.3f, {{star}});
  PutLayer(s, 0.4f, {});
  PutEnd(s);
  return s;
}

std::vector<std::string> Args(const fs::path& input, const std::string& output = "frames.zip") {
  return {"-f", input.string(), "-w", "256", "-e", "256", "-r", "50", "-o", output};
}

// Sets RLIMIT_FSIZE (bytes) in the child; SIGXFSZ keeps the disposition asked
// for, the binary must survive either way.
std::function<bool()> FileSizeLimit(rlim_t bytes, bool ignoreSigxfsz) {
  return [bytes, ignoreSigxfsz] {
    ::signal(SIGXFSZ, ignoreSigxfsz ? SIG_IGN : SIG_DFL);
    rlimit rl{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
  };
}

std::vector<std::string> TmpFilesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".tmp") out.push_back(e.path().string());
  return out;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(JobFaultsTest, FailedWritesAreReportedAndLeaveNoPartialImage) {
  // A fault-free run gives the sizes the limits are chosen from.
  std::map<std::string, uint64_t> size;
  {
    TempDir ref;
    WriteFile(ref / "in.slc", StarsSlc());
    ASSERT_EQ(RunPlyframe(ref.path(), Args(ref / "in.slc")).status, 0);
    std::vector<ZipEntry> entries;
    ASSERT_TRUE(ReadZip(ref / "frames.zip", &entries));
    for (auto& e : entries) size[e.name] = e.size;
    ASSERT_EQ(size.size(), 4u);
  }
  const uint64_t small = std::max(size["1.png"], size["4.png"]);
  const uint64_t big = std::min(size["2.png"], size["3.png"]);
  // Room below the limits for the log lines the child writes to its stderr file.
  ASSERT_GT(big, 4 * small + 4096) << "the star layers no longer encode large enough for this test";

  const struct Case {
    const char* name;
    std::function<bool()> (*setup)(const fs::path& dir, uint64_t small, uint64_t big);
    std::string output;
    std::vector<std::string> errors;         // each in some Error record
    std::vector<std::string> entries;        // entries of frames.zip; empty: no archive
    int errorRecords = -1;                   // how many Error records; -1: not counted
    bool renders = true;                     // false: no layer may have been started
  } cases[] = {
      // The first layer that does not fit stops the conversion: one Error
      // names it, the reason and the layers lost, and no archive is made of
      // an incomplete print.  Which star layer fails first depends on the
      // order the workers finish in.
      {"star layers over the file-size limit, SIGXFSZ ignored",
       [](const fs::path&, uint64_t, uint64_t b) { return FileSizeLimit(b - 1, true); },
       "frames.zip",
       {"Cannot write layer image frames/", "File too large; conversion stopped,", "of 4 layers not written"},
       {},
       1},
      {"star layers over the file-size limit, SIGXFSZ default",
       [](const fs::path&, uint64_t, uint64_t b) { return FileSizeLimit(b - 1, false); },
       "frames.zip",
       {"Cannot write layer image frames/", "File too large; conversion stopped,"},
       {},
       1},
      {"every layer fits, the archive does not",
       [](const fs::path&, uint64_t s, uint64_t b) { return FileSizeLimit(b + s, false); },
       "frames.zip",
       {"Archive problem", "frames.zip", "File too large"},
       {},
       1},
      {"working directory removed: no scratch directory, nothing converted",
       [](const fs::path& dir, uint64_t, uint64_t) -> std::function<bool()> {
         const std::string gone = (dir / "gone").string();
         fs::create_directory(gone);
         return [gone] { return ::chdir(gone.c_str()) == 0 && ::rmdir(gone.c_str()) == 0; };
       },
       "frames.zip",
       {"Cannot create scratch directory frames"},
       {},
       1,
       false},
      {"standard error is a pipe nobody reads: the log is lost, nothing else",
       [](const fs::path&, uint64_t, uint64_t) -> std::function<bool()> {
         return [] {
           int p[2];
           if (::pipe(p) != 0) return false;
           ::close(p[0]);
           return ::dup2(p[1], 2) == 2 && ::close(p[1]) == 0;
         };
       },
       "frames.zip",
       {},
       {"1.png", "2.png", "3.png", "4.png"}},
      // Known before rendering: one Error, and no layer is drawn for nothing.
      {"archive directory missing",
       [](const fs::path&, uint64_t, uint64_t) { return std::function<bool()>(); },
       "no/such/dir/out.zip",
       {"Archive problem", "no/such/dir/out.zip", "No such file or directory"},
       {},
       1,
       false},
      {"archive directory is a regular file",
       [](const fs::path&, uint64_t, uint64_t) { return std::function<bool()>(); },
       "in.slc/out.zip",
       {"Archive problem", "in.slc/out.zip", "Not a directory"},
       {},
       1,
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp / "in.slc", StarsSlc());
    auto r = RunPlyframe(tmp.path(), Args(tmp / "in.slc", c.output), c.setup(tmp.path(), small, big));
    EXPECT_EQ(r.status, 0) << r.stderr_;
    for (const std::string& e : c.errors) {
      bool found = false;
      size_t from = 0;
      while (!found) {
        const size_t at = r.stderr_.find(e, from);
        if (at == std::string::npos) break;
        const size_t lineStart = r.stderr_.rfind('\n', at) + 1;
        const size_t lineEnd = r.stderr_.find('\n', at);
        found = r.stderr_.substr(lineStart, lineEnd - lineStart).find("\"level\":\"Error\"") != std::string::npos;
        from = at + 1;
      }
      EXPECT_TRUE(found) << "no Error record with \"" << e << "\" in:\n" << r.stderr_;
    }
    if (c.errorRecords >= 0) { EXPECT_EQ(CountOf(r.stderr_, "\"level\":\"Error\""), c.errorRecords) << r.stderr_; }
    if (!c.renders) { EXPECT_EQ(CountOf(r.stderr_, "Extracting Layer"), 0u) << r.stderr_; }
    EXPECT_FALSE(fs::exists(tmp / "frames"));
    EXPECT_EQ(TmpFilesUnder(tmp.path()), std::vector<std::string>{});

    std::vector<ZipEntry> entries;
    if (c.entries.empty()) {
      EXPECT_FALSE(fs::exists(tmp / "frames.zip"));
    } else {
      ASSERT_TRUE(ReadZip(tmp / "frames.zip", &entries));
      std::vector<std::string> names;
      for (const ZipEntry& e : entries) {
        names.push_back(e.name);
        Image img;
        std::string err;
        EXPECT_TRUE(DecodePng(e.bytes, &img, &err)) << e.name << ": " << err;
        EXPECT_EQ(img.width, 256u);
        EXPECT_EQ(img.height, 256u);
      }
      EXPECT_EQ(names, c.entries);
    }
    // Nothing but the input and the archive is left.
    for (auto& e : fs::directory_iterator(tmp.path())) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "in.slc" || n == "frames.zip") << "left behind: " << n;
    }
  }
}

}  // namespace
}  // namespace plyframe::cli
