// What the job prints on standard error, end to end: the levels and the two
// formats of --log-level and --log-format, the --progress line on a terminal
// (and nothing of it elsewhere), and a standard error that nobody reads.
#include <gtest/gtest.h>
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using namespace plyframe::test;

constexpr unsigned kHangGuardSeconds = 120;

// One flat JSON object ({"key": string or number, ...}) as key → text (the
// string's content, or the number as written); false when line is not
// exactly one such object.
bool ParseFlatObject(const std::string& line, std::map<std::string, std::string>* out) {
  size_t i = 0;
  auto ws = [&] {
    while (i < line.size() && line[i] == ' ') ++i;
  };
  auto str = [&](std::string* s) {
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (static_cast<unsigned char>(line[i]) < 0x20) return false;
      if (line[i] == '\\') {
        if (++i >= line.size() || std::string_view("\"\\/bfnrtu").find(line[i]) == std::string_view::npos) return false;
        if (line[i] == 'u') i += 4;
      }
      s->push_back(line[i]);
    }
    return i++ < line.size();
  };
  auto num = [&](std::string* s) {
    static const std::regex number(R"(-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?)");
    size_t j = i;
    while (j < line.size() && std::string_view("+-.eE0123456789").find(line[j]) != std::string_view::npos) ++j;
    *s = line.substr(i, j - i);
    i = j;
    return std::regex_match(*s, number);
  };
  ws();
  if (i >= line.size() || line[i++] != '{') return false;
  for (bool first = true;; first = false) {
    ws();
    if (i < line.size() && line[i] == '}' && first) break;
    std::string key, value;
    if (!str(&key)) return false;
    ws();
    if (i >= line.size() || line[i++] != ':') return false;
    ws();
    if (!(i < line.size() && line[i] == '"' ? str(&value) : num(&value))) return false;
    if (!out->emplace(key, value).second) return false;
    ws();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    if (i < line.size() && line[i] == '}') break;
    return false;
  }
  ++i;
  ws();
  return i == line.size();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// A 2 x 2 x 2 mm cube at 0.1 mm: 20 layers, one "Extracting Layer" Notice each.
const std::vector<std::string> kCube = {"-f", "in.stl", "-w", "40", "-e", "30", "-r", "100"};

TEST(LogOutputTest, JsonFormatIsOneObjectPerLineWithTheMessagesNumbersAsFields) {
  TempDir tmp;
  WriteFile(tmp / "in.stl", BinaryStl(Box(0, 0, 0, 2, 2, 2)));
  std::vector<std::string> args = kCube;
  args.insert(args.end(), {"--log-format", "json", "--islands"});
  const auto r = RunPlyframe(tmp.path(), args);
  ASSERT_EQ(r.status, 0);
  static const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d)");
  int extracting = 0, summaries = 0;
  for (const std::string& line : Lines(r.stderr_)) {
    std::map<std::string, std::string> o;
    ASSERT_TRUE(ParseFlatObject(line, &o)) << line;
    EXPECT_TRUE(std::regex_match(o["time"], rfc3339)) << line;
    EXPECT_FALSE(o["level"].empty() || o["module"].empty() || o["msg"].empty()) << line;
    std::smatch m;
    static const std::regex layerMsg(R"(Extracting Layer (\d+) - Z Level ([0-9.]+))");
    if (std::regex_match(o["msg"], m, layerMsg)) {
      ++extracting;
      EXPECT_EQ(o["layer"], m[1].str()) << line;
      EXPECT_EQ(o["zMM"], m[2].str()) << line;
    }
    if (o["msg"].rfind("Summary: ", 0) == 0) {
      ++summaries;
      EXPECT_EQ(o["layersWritten"], "20") << line;
      EXPECT_EQ(o["errors"], "0") << line;
      EXPECT_EQ(o.count("layer"), 0u) << line;
    }
  }
  EXPECT_EQ(extracting, 20);
  EXPECT_EQ(summaries, 1);
}

TEST(LogOutputTest, LogLevelChoosesWhatIsPrintedAndTextStaysAsItWas) {
  static const std::regex textLine(
      R"re(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \{"Layer":"\d+","module":"[^"]*","level":"(\w+)","msg":"[^"]*"\}$)re");
  struct Case {
    const char* level;  // "" : the default
    std::vector<std::string> printed;
  };
  // The unit slip gives a Warning; the mask that is no PNG another; a
  // failing model an Error would end the run early, so none here.
  const std::vector<Case> cases = {
      {"", {"Notice", "Warning"}},
      {"notice", {"Notice", "Warning"}},
      {"warning", {"Warning"}},
      {"error", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir tmp;
    WriteFile(tmp / "in.stl", BinaryStl(Box(0, 0, 0, 2, 2, 2)));
    std::vector<std::string> args = kCube;
    args.insert(args.end(), {"-t", "1.5"});  // above 1 mm: a Warning
    if (*c.level) args.insert(args.end(), {"--log-level", c.level});
    const auto r = RunPlyframe(tmp.path(), args);
    ASSERT_EQ(r.status, 0);
    std::set<std::string> seen;
    for (const std::string& line : Lines(r.stderr_)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, textLine)) << line;
      seen.insert(m[1]);
    }
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()), c.printed) << r.stderr_;
  }
}

TEST(LogOutputTest, UnknownLevelOrFormatIsAUsageError) {
  TempDir tmp;
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--log-level", "debug"},
                                             std::vector<std::string>{"--log-format", "xml"}}) {
    std::vector<std::string> args = {"-f", "in.stl"};
    args.insert(args.end(), bad.begin(), bad.end());
    const auto r = RunPlyframe(tmp.path(), args);
    EXPECT_NE(r.stdout_.find("Incorrect Usage."), std::string::npos) << r.stdout_;
    EXPECT_FALSE(fs::exists(tmp / "frames.zip"));
  }
  // The usage Error of a command line that cannot be parsed comes in the form asked for.
  const auto r = RunPlyframe(tmp.path(), {"-f", "in.stl", "--log-format", "json", "--widht", "5"});
  std::map<std::string, std::string> o;
  ASSERT_TRUE(ParseFlatObject(Lines(r.stderr_).front(), &o)) << r.stderr_;
  EXPECT_EQ(o["level"], "Error");
  EXPECT_NE(o["msg"].find("did you mean --width?"), std::string::npos) << r.stderr_;
}

// Runs plyframe on a pseudo-terminal and returns everything it printed;
// nothing when no pseudo-terminal can be had.
std::optional<std::string> RunOnTerminal(const fs::path& cwd, const std::vector<std::string>& args) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::alarm(kHangGuardSeconds);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<std::string> copy = args;
    std::string bin = BinaryPath();
    std::vector<char*> argv = {bin.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, size_t(n));
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  return out;
}

TEST(LogOutputTest, ProgressLineOnATerminalOnlyErrorsAndWarningsAboveItThenTheSummary) {
  TempDir tmp;
  WriteFile(tmp / "in.stl", BinaryStl(Box(0, 0, 0, 2, 2, 2)));
  // A pitch above 1000 micrometres: a Warning.
  const std::vector<std::string> args = {"-f", "in.stl", "-w", "40", "-e", "30", "-r", "1500", "--progress"};
  const std::optional<std::string> terminal = RunOnTerminal(tmp.path(), args);
  if (!terminal) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const std::string& out = *terminal;
  EXPECT_NE(out.find("\r\x1b[K"), std::string::npos) << out;
  EXPECT_NE(out.find("layers"), std::string::npos) << out;
  EXPECT_EQ(out.find("Extracting Layer"), std::string::npos) << out;
  EXPECT_NE(out.find("\"level\":\"Warning\""), std::string::npos) << out;
  // The Summary is the last record.
  const size_t summary = out.find("Summary: ");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_EQ(out.find("\"level\"", summary), std::string::npos) << out;
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(tmp / "frames.zip", &entries));
  EXPECT_EQ(entries.size(), 20u);

  // Not on a terminal, --progress changes nothing.
  const auto r = RunPlyframe(tmp.path(), args);
  EXPECT_EQ(r.stderr_.find('\r'), std::string::npos);
  EXPECT_NE(r.stderr_.find("Extracting Layer 20"), std::string::npos);
}

TEST(LogOutputTest, StandardErrorThatNobodyReadsNeitherStallsNorStopsTheJob) {
  TempDir tmp;
  // 2 x 2 x 100 mm at 0.1 mm: 1000 layers, far more log than a pipe holds.
  WriteFile(tmp / "in.stl", BinaryStl(Box(0, 0, 0, 2, 2, 100)));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::vector<std::string> args = kCube;
  args.insert(args.end(), {"--report", "r.json"});
  const Started s = StartPlyframe(tmp.path(), args, tmp.path(), [&] {
    ::alarm(kHangGuardSeconds);
    ::close(pipeFds[0]);
    return ::dup2(pipeFds[1], STDERR_FILENO) == STDERR_FILENO;
  });
  ::close(pipeFds[1]);
  const RunResult r = WaitPlyframe(s);  // the pipe is never read
  ::close(pipeFds[0]);
  EXPECT_EQ(r.status, 0);
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(tmp / "frames.zip", &entries));
  EXPECT_EQ(entries.size(), 1000u);
  const std::string report = ReadFile(tmp / "r.json");
  const size_t at = report.find("\"logLinesDropped\": ");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_GT(std::stoll(report.substr(at + 19)), 0) << report;
}

}  // namespace
}  // namespace plyframe::cli
