// The fit check and the job's account of a conversion, end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::cli {
namespace {

namespace fs = std::filesystem;
using namespace plyframe::test;

// The closing quote of the message is left off, so a caller can match just the start of a message;
// one that wants the whole text ends msg with an escaped quote.
std::string Record(const std::string& module, const std::string& level, const std::string& msg) {
  return "\"module\":\"" + module + "\",\"level\":\"" + level + "\",\"msg\":\"" + msg;
}

// Sizes are checked in pixels at 100 um/px unless -r is given: 200 mm becomes 2000 px, which
// overhangs a 1920 x 1080 frame by 80 px across and 920 px down, so 40 and 460 px are cut per
// side. The last two cases sit exactly at the limit: 192 x 108 mm is 1920 x 1080 px and stops
// fitting once turned by 90 degrees, while 108 x 192 mm turns into an exact fit that even
// --strict-fit accepts.
TEST(FitCheckJobTest, TooLargeOffCentreAndAbsurdModelsAreReported) {
  const struct {
    std::vector<Tri> mesh;
    std::vector<std::string> args;
    std::string record;  // expected, up to the end of the message text given
    bool layers;         // layer images expected
  } cases[] = {
      {Box(0, 0, 0, 200, 200, 0.2f), {},
       Record("STL", "Warning",
              "Model exceeds the frame: 2000 x 2000 px at 100 um/px on a 1920 x 1080 frame; cut 40 px (4 mm) "
              "left and right, 460 px (46 mm) top and bottom\""),
       true},
      {Box(0, 0, 0, 200, 200, 0.2f), {"--strict-fit"},
       Record("STL", "Error", "Model exceeds the frame: 2000 x 2000 px"), false},
      // Centred on its own origin and placed from it: half hangs off the left
      // and bottom edges.
      {Box(-10, -10, 0, 10, 10, 0.2f), {"-s"},
       Record("STL", "Warning",
              "Model exceeds the frame: 200 x 200 px at 100 um/px on a 1920 x 1080 frame; cut 100 px (10 mm) "
              "left, 100 px (10 mm) bottom\""),
       true},
      {Box(0, 0, 0, 20, 20, 0.2f), {"-r", "1e-9"},
       Record("STL", "Warning", "Model exceeds the frame: 2e+13 x 2e+13 px at 1e-09 um/px"), true},
      {Box(-1e30f, -1e30f, 0, 1e30f, 1e30f, 0.2f), {"-s"},
       Record("STL", "Warning", "Model exceeds the frame: 2e+31 x 2e+31 px at 100 um/px"), true},
      {Box(0, 0, 0, 192, 108, 0.2f), {"--rotate", "90"}, Record("STL", "Warning", "Model exceeds"), true},
      {Box(0, 0, 0, 108, 192, 0.2f), {"--rotate", "90", "--strict-fit"}, "", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Converted r = ConvertBytes(dir, "m.stl", AsciiStl(c.mesh), c.args);
    // Two cases share the label -s and two share --rotate; the stderr printed with a failed record
    // check tells them apart.
    const std::string what = c.args.empty() ? "default" : c.args[0];
    // No case passes --exit-status, so even the strict refusal ends with 0 and has to be
    // recognised by its record and the empty archive.
    EXPECT_EQ(r.run.status, 0) << what;
    ASSERT_TRUE(r.zipOk) << what;
    if (c.record.empty()) {
      // Searching for an empty record would succeed on any output, so the fitting case checks that
      // the warning is absent instead.
      EXPECT_EQ(r.run.stderr_.find("Model exceeds"), std::string::npos) << what << r.run.stderr_;
    } else {
      EXPECT_NE(r.run.stderr_.find(c.record), std::string::npos) << what << r.run.stderr_;
    }
    EXPECT_EQ(!r.entries.empty(), c.layers) << what;
  }
}

// The volume of examples/part.stl: a 20 x 20 x 5 mm plate less a 32-gon hole
// of circumradius 4 mm.
TEST(SummaryTest, NoticeAndReportCarryTheConversionsNumbers) {
  TempDir dir;
  fs::copy_file(SourceDir() / "examples" / "part.stl", dir / "part.stl");
  auto r = RunPlyframe(dir.path(), {"-f", "part.stl", "--report", "job.json", "-o", "out"});
  ASSERT_EQ(r.status, 0);
  // A regular n-gon of circumradius R has area n/2 * R^2 * sin(2 pi / n), here about 49.94 mm2.
  // That leaves 350.06 mm2 of plate, times 5 mm and divided by 1000 about 1.750 ml.
  const double analytic = (400 - 0.5 * 32 * 16 * std::sin(2 * M_PI / 32)) * 5 / 1000;  // ml
  EXPECT_NE(r.stderr_.find(Record("Job", "Notice",
                                  "Summary: 50 layers written, 0 missing, 0 errors, 0 warnings, extent 20 x 20 x "
                                  "5 mm, clipped no, resin 1.75")),
            std::string::npos)
      << r.stderr_;
  EXPECT_NE(r.stderr_.find("archive out.zip " + std::to_string(fs::file_size(dir / "out.zip")) + " bytes"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "job.json.tmp"));
  const std::string json = ReadFile(dir / "job.json");
  // Reads the first value of key at or after from; the 4 skips two quotes, the colon and the
  // space. A missing key yields NAN, which also fails whatever comparison the caller makes.
  auto number = [&](const std::string& key, size_t from = 0) {
    size_t at = json.find("\"" + key + "\": ", from);
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
  };
  EXPECT_EQ(number("layersWritten"), 50);
  EXPECT_EQ(number("layersMissing"), 0);
  EXPECT_EQ(number("errors"), 0);
  EXPECT_NEAR(number("resinML"), analytic, analytic * 0.01);
  // Every layer has the same cross-section, so ml * 1000 / 5 mm, or analytic * 200, gives its
  // area; analytic * 2 is 1% of that.
  EXPECT_NEAR(number("largestLayerMM2"), analytic * 200, analytic * 2);
  EXPECT_EQ(number("bytes"), double(fs::file_size(dir / "out.zip")));
  EXPECT_NE(json.find("\"clipped\": false"), std::string::npos);
  EXPECT_NE(json.find("\"name\": \"out.zip\""), std::string::npos);
  // Every layer's area, in layer order.
  size_t at = 0;
  for (int n = 1; n <= 50; ++n) {
    // Carrying at forward makes the search fail if layers are out of order, and the comma keeps
    // layer 1 from matching layer 10.
    at = json.find("{\"layer\": " + std::to_string(n) + ",", at);
    ASSERT_NE(at, std::string::npos) << n;
    EXPECT_NEAR(number("areaMM2", at), analytic * 200, analytic * 2) << n;
  }
  EXPECT_EQ(json.find("{\"layer\": 51,"), std::string::npos);
  // A JSON parser accepts it, when one is at hand.
  if (std::system("python3 -c '' 2>/dev/null") == 0) {
    const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + (dir / "job.json").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST(SummaryTest, ReportThatCannotBeWrittenIsRefusedBeforeAnythingIsRendered) {
  TempDir dir;
  auto c = ConvertBytes(dir, "m.stl", AsciiStl(Box(0, 0, 0, 10, 10, 0.3f)), {"--report", "no/such/dir/r.json"});
  EXPECT_EQ(c.run.status, 0);
  // The match stops at the colon, leaving the reason that follows unchecked.
  EXPECT_NE(c.run.stderr_.find(Record("Job", "Error", "Report problem create no/such/dir/r.json:")), std::string::npos)
      << c.run.stderr_;
  EXPECT_EQ(c.run.stderr_.find("Extracting Layer"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "frames.zip"));
}

}  // namespace
}  // namespace plyframe::cli
