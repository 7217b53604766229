// Hostile and mistaken inputs, end to end through the binary: each case must
// end with exit status 0 within a generous bound (a guard against hangs, not
// a speed test), give the records it is expected to give (level and words,
// each exactly once where a count is asked for), the number of layer images
// it is expected to give, and leave nothing but the inputs and the archive.
// Every log line on standard error must be a JSON record in valid UTF-8.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using namespace plyframe::test;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro and Clang through __has_feature, so both are asked. The
// second test is nested because a compiler without __has_feature could not parse it on one line
// with the defined check.
#define PLYFRAME_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLYFRAME_UNDER_ASAN 1
#endif
#endif
#ifndef PLYFRAME_UNDER_ASAN
// Defined as 0 rather than left out, so that the case table can test it with a plain #if.
#define PLYFRAME_UNDER_ASAN 0
#endif

// A hang makes SIGALRM end the child: its status is then not 0.
constexpr unsigned kHangGuardSeconds = 120;

// A 2 mm cube at 0.1 mm layers: 20 layers.
std::string Cube() { return BinaryStl(Box(0, 0, 0, 2, 2, 2)); }

// Growing the file past head adds bytes that read as zero. Where the file system supports holes
// they take no disk space, which is what makes the huge inputs below affordable.
void Sparse(const fs::path& p, const std::string& head, uint64_t size) {
  WriteFile(p, head);
  fs::resize_file(p, size);
}

// A binary STL whose header promises count triangles and whose (sparse) size
// matches, as if every record were there.
void SparseStl(const fs::path& p, uint32_t count) {
  std::string head(80, 'x');
  PutU32(head, count);
  // 80 bytes of header, 4 of count and 50 per triangle. The product must be 64 bits wide: for
  // 4294967295 triangles the size is 214748364834 bytes, far beyond 32 bits.
  Sparse(p, head, 84 + 50 * uint64_t(count));
}

// Every sample, alpha included, is 200. The cases pass colour type 6 for RGBA and 0 for grey
// without alpha.
std::string Mask(uint32_t w, uint32_t h, int colorType) {
  return EncodePngRGBA(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200), colorType);
}

// The program looks for the mask under its working directory, which is the directory of the case.
void MaskFile(const fs::path& dir, const std::string& bytes) {
  fs::create_directories(dir / "public/plates");
  WriteFile(dir / "public/plates/mask.png", bytes);
}

// Walks the text one character at a time. The top bits of the first byte give the length n: 0xEF
// >> 4 is 14, so EF BF BD is one character of 3 bytes. A byte that cannot start a character, such
// as 0xFF, gives 0 and fails, and so does a character cut off by the end of the text.
bool ValidUtf8Text(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Each byte after the first must have the form 10xxxxxx.
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// One expected log record. The level must be equal, while words need only occur somewhere in the
// message.
struct Record {
  const char* level;  // "Error", "Warning", "Notice"
  std::string words;  // found in the message
  int count = 0;      // 0: at least once; otherwise exactly this many times
};

// One run of the program. setup fills the empty directory before it, inChild runs in the child
// process ahead of the program, and the other fields say what must come out. layers 0 still asks
// for an archive, one without entries; -1 asks that there be none.
struct Case {
  const char* name;
  std::function<void(const fs::path& dir)> setup;
  std::vector<std::string> args;
  std::vector<Record> records;
  int layers;                       // archive entries; -1: no archive at all
  std::string inStdout = "";        // text expected on standard output
  std::function<bool()> inChild = {};
};

// Every line of the log, one JSON object each, with the level and message.
std::vector<std::pair<std::string, std::string>> Records(const std::string& err) {
  // The pattern covers the whole line, and the message may hold no double quote. It is static so
  // that it is compiled once and not for every case.
  static const std::regex line(R"re(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \{"Layer":"\d+","module":"[^"]*","level":"(\w+)","msg":"([^"]*)"\}$)re");
  std::vector<std::pair<std::string, std::string>> out;
  size_t from = 0;
  while (from < err.size()) {
    size_t end = err.find('\n', from);
    // A last line without a newline is still checked; from then passes the end and the loop stops.
    if (end == std::string::npos) end = err.size();
    const std::string l = err.substr(from, end - from);
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      out.emplace_back(m[1], m[2]);
    } else {
      // A failure that does not return, so the remaining lines are still read and reported.
      ADD_FAILURE() << "not a log record: " << l;
    }
    from = end + 1;
  }
  return out;
}

TEST(HostileInputsTest, EveryCaseEndsWithARecordInBoundedTime) {
  // A small frame keeps each conversion short. Cases about the frame size give their own options
  // instead of going through with().
  const std::vector<std::string> small = {"-w", "40", "-e", "30", "-r", "100"};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), small.begin(), small.end());
    return a;
  };
  // Always writes in.stl. The cases run with in.STL, model or in.ply name a file that is not
  // written, so the records they expect are about the name alone.
  auto cube = [](const fs::path& d) { WriteFile(d / "in.stl", Cube()); };
  // The returned function runs later, from the table, so it keeps its own copy of name. ASSERT_EQ
  // only leaves that function; the loop below has to notice the failure itself.
  auto fifo = [](const std::string& name) {
    return [name](const fs::path& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0); };
  };

  // Most layer counts follow from the 2 mm cube: 20 at 0.1 mm, 4 at 0.5 mm. Values that wrap are
  // taken modulo the size of their type: 4294967336 is 2^32 + 40 and becomes 40, 258 is 256 + 2
  // and becomes 2. An ignored mask does not stop the conversion, so those cases still expect 20
  // layers.
  const std::vector<Case> cases = {
      // ---- Crashes and endless runs.
      {"a triangle count of 2^32 - 1 in a sparse file", [](const fs::path& d) { SparseStl(d / "in.stl", 0xFFFFFFFFu); },
       with({"-f", "in.stl"}),
       {{"Error", "STL mesh of 4294967295 triangles needs", 1}, {"Warning", "no layer was produced", 1}}, 0},
#if !PLYFRAME_UNDER_ASAN  // the sanitizer's shadow memory needs the address space
      {"a table beyond the address-space limit", [](const fs::path& d) { SparseStl(d / "in.stl", 20000000); },
       with({"-f", "in.stl"}), {{"Error", "STL mesh of 20000000 triangles needs", 1}}, 0, "",
       [] {
         // 512 MiB of address space, while the file alone is 84 + 50 * 20000000 = 1000000084
         // bytes. The limit is set in the child, so the test process keeps its own.
         rlimit rl{rlim_t{512} << 20, rlim_t{512} << 20};
         return ::setrlimit(RLIMIT_AS, &rl) == 0;
       }},
#endif
      {"an SLC of zeros (one empty layer per 8 bytes)", [](const fs::path& d) { Sparse(d / "in.slc", "", uint64_t{1} << 30); },
       with({"-f", "in.slc"}), {{"Error", "SLC file has more than 100000 layers", 1}}, 0},
      {"an SVG of 100 001 empty groups",
       [](const fs::path& d) {
         std::string s = "<svg>";
         // One group more than the limit of 100000 layers.
         for (int i = 0; i < 100001; ++i) s += "<g/>";
         WriteFile(d / "in.svg", s + "</svg>");
       },
       with({"-f", "in.svg"}), {{"Error", "SVG document has more than 100000 layers", 1}}, 0},
      {"a FIFO as .stl", fifo("in.stl"), with({"-f", "in.stl"}), {{"Error", "in.stl: is not a regular file", 1}}, 0},
      {"a FIFO as .slc", fifo("in.slc"), with({"-f", "in.slc"}), {{"Error", "in.slc: is not a regular file", 1}}, 0},
      {"a FIFO as .svg", fifo("in.svg"), with({"-f", "in.svg"}), {{"Error", "SVG File Problem", 1}}, 0},
      {"a FIFO as the mask",
       [&](const fs::path& d) {
         // The model has to be there as well, since the FIFO only takes the place of the mask.
         cube(d);
         fs::create_directories(d / "public/plates");
         ASSERT_EQ(::mkfifo((d / "public/plates/mask.png").c_str(), 0600), 0);
       },
       with({"-f", "in.stl"}), {{"Warning", "is ignored: open public/plates/mask.png: is not a regular file", 1}}, 20},

      // ---- Silent outcomes made audible.
      {"an upper-case extension", cube, with({"-f", "in.STL"}),
       {{"Error", "'.STL' is not converted; extensions are case-sensitive: use .stl", 1}}, 0},
      {"no extension", cube, with({"-f", "model"}), {{"Error", "'model' has no extension", 1}}, 0},
      {"another extension", cube, with({"-f", "in.ply"}), {{"Error", "'.ply' is not converted: use .stl, .3mf, .obj, .slc or .svg", 1}}, 0},
      {"a thickness above the model", cube, with({"-f", "in.stl", "-t", "1e9"}), {{"Warning", "no layer was produced", 1}}, 0},
      {"--thickness names -t too", cube, with({"-f", "in.stl", "--thickness", "0.5"}), {}, 4},
      {"a frame width of 0", cube, {"-f", "in.stl", "-w", "0", "-e", "30"},
       {{"Error", "Frame of 0 x 30 pixels has no pixel", 1}}, 20},
      {"a frame too large for an image", cube, {"-f", "in.stl", "-w", "100000", "-e", "100000"},
       {{"Error", "Frame of 100000 x 100000 pixels is too large", 1}}, 0},
      {"a width that wraps", cube, {"-f", "in.stl", "-w", "4294967336", "-e", "30"},
       {{"Warning", "Option --width value 4294967336 is used as 40", 1}}, 20},
      {"a dimming amount that wraps", cube, with({"-f", "in.stl", "-d", "2", "-a", "1e308"}),
       {{"Warning", "Option --amount value 1e+308 is outside 0 to 100: dimmed pixels keep brightness 0 of 255", 1}}, 20},
      {"wall, skip and dimming values that wrap", cube,
       with({"-f", "in.stl", "-l", "4294967295", "-i", "-1", "-d", "258"}),
       {{"Warning", "Option --wall value 4294967295 is used as 0", 1},
        {"Warning", "Option --dimskip value -1 is used as 0", 1},
        {"Warning", "Option --dimming value 258 is used as 2", 1}},
       20},
      {"a mask in use", [&](const fs::path& d) { cube(d); MaskFile(d, Mask(40, 30, 6)); }, with({"-f", "in.stl"}),
       {{"Notice", "Mask public/plates/mask.png in use: 40 x 30 pixels", 1}}, 20},
      {"a mask of another size", [&](const fs::path& d) { cube(d); MaskFile(d, Mask(30, 40, 6)); }, with({"-f", "in.stl"}),
       {{"Warning", "of 30 x 40 pixels does not match the frame of 40 x 30 pixels", 1}}, 20},
      {"a grey mask without alpha", [&](const fs::path& d) { cube(d); MaskFile(d, Mask(40, 30, 0)); }, with({"-f", "in.stl"}),
       {{"Warning", "is ignored: it is grey without alpha", 1}}, 20},
      {"a mask that is no PNG", [&](const fs::path& d) { cube(d); MaskFile(d, "GIF89a not a png"); }, with({"-f", "in.stl"}),
       {{"Warning", "is ignored: it is not a PNG image", 1}}, 20},
      {"a misspelt option", cube, {"-f", "in.stl", "--widht", "5"}, {{"Error", "Incorrect Usage.", 1}}, -1,
       "Incorrect Usage."},
      {"a malformed number", cube, {"-f", "in.stl", "-t", "abc"}, {{"Error", "Incorrect Usage.", 1}}, -1,
       "Incorrect Usage."},
      {"a model named without -f", cube, {"in.stl"}, {{"Error", "the model file is given with -f/--file", 1}}, -1,
       "STL / SLC / SVG file to parse"},
      {"an SVG that holds no element before its parse error", [](const fs::path& d) { WriteFile(d / "in.svg", "\x89PNG\r\n"); },
       with({"-f", "in.svg"}), {{"Error", "SVG Parse Error", 1}, {"Warning", "no layer was produced", 1}}, 0},
      {"an SVG that is a directory", [](const fs::path& d) { fs::create_directory(d / "in.svg"); }, with({"-f", "in.svg"}),
       {{"Error", "SVG File Problem", 1}}, 0},
      {"a file name that is not UTF-8", {}, with({"-f", "in\xFF\xC3.stl"}),
       {{"Error", "in\xEF\xBF\xBD\xEF\xBF\xBD.stl: No such file or directory", 1}}, 0},
  };

  for (const Case& c : cases) {
    // Adds the name of the case to each failure reported during this pass.
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (c.setup) c.setup(tmp.path());
    // A fatal failure inside setup returns only from setup, so the test is ended here rather than
    // run on half-made inputs.
    if (::testing::Test::HasFatalFailure()) return;
    // The paths present before the run, to tell inputs from leftovers afterwards.
    std::vector<fs::path> before;
    for (auto& e : fs::recursive_directory_iterator(tmp.path())) before.push_back(e.path());

    auto r = RunPlyframe(tmp.path(), c.args, [&c] {
      ::alarm(kHangGuardSeconds);
      // A false result reports that the limit could not be set. Cases without inChild need only
      // the alarm.
      return !c.inChild || c.inChild();
    });
    EXPECT_EQ(r.status, 0) << r.stderr_;
    EXPECT_TRUE(ValidUtf8Text(r.stderr_)) << r.stderr_;
    const auto records = Records(r.stderr_);
    // Only the listed records are counted; others in the log are allowed as long as they are well
    // formed.
    for (const Record& want : c.records) {
      int n = 0;
      for (const auto& [level, msg] : records)
        if (level == want.level && msg.find(want.words) != std::string::npos) ++n;
      if (want.count > 0) {
        EXPECT_EQ(n, want.count) << want.level << " \"" << want.words << "\" in:\n" << r.stderr_;
      } else {
        EXPECT_GT(n, 0) << want.level << " \"" << want.words << "\" in:\n" << r.stderr_;
      }
    }
    if (!c.inStdout.empty()) {
      EXPECT_NE(r.stdout_.find(c.inStdout), std::string::npos) << r.stdout_;
    }

    if (c.layers < 0) {
      EXPECT_FALSE(fs::exists(tmp / "frames.zip"));
    } else {
      // Reading the archive is fatal on failure, because the entry count means nothing without it.
      std::vector<ZipEntry> entries;
      ASSERT_TRUE(ReadZip(tmp / "frames.zip", &entries)) << r.stderr_;
      EXPECT_EQ(int(entries.size()), c.layers) << r.stderr_;
      EXPECT_FALSE(fs::exists(tmp / "frames"));
      // The archive joins the allowed paths only where one is expected.
      before.push_back(tmp / "frames.zip");
    }
    // Nothing else is left (a run that stops at the options leaves the empty
    // scratch directory, as it always has).
    for (auto& e : fs::recursive_directory_iterator(tmp.path())) {
      // Only the directory itself is passed over. A file inside it has another path and is still
      // reported.
      if (c.layers < 0 && e.path() == tmp / "frames") continue;
      EXPECT_NE(std::find(before.begin(), before.end(), e.path()), before.end()) << "left behind: " << e.path();
    }
  }
}

}  // namespace
}  // namespace plyframe::cli
