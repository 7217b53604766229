// What a script reads of a job: the status, the exit status it asked for,
// the report on every way out, and numbers that match the images written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "slc/slc_fixture.h"
#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

namespace fs = std::filesystem;

// The value of "key": in a JSON text, as text up to the next ',' or '}'.
std::string Field(const std::string& json, const std::string& key, size_t from = 0) {
  const size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return "<absent>";
  const size_t start = at + key.size() + 4, end = json.find_first_of(",}\n", start);
  return json.substr(start, end - start);
}
double Number(const std::string& json, const std::string& key, size_t from = 0) {
  return std::strtod(Field(json, key, from).c_str(), nullptr);
}

// A box with every facet turned inside out.
std::vector<Tri> Inward(std::vector<Tri> t) {
  for (Tri& x : t) std::swap(x.v[1], x.v[2]);
  return t;
}

std::string TruncatedSlc() {
  std::string s = SlcHeader();
  for (int i = 1; i <= 3; ++i) PutLayer(s, 0.1f * float(i), {{SquareCCW(0, 0, 10, 10)}});
  return s;  // no terminator
}

// Two triangles standing upright, and two lying flat: neither encloses anything.
const std::vector<Tri> kWall = {Tri{{{0, 0, 0}, {10, 0, 0}, {0, 0, 2}}}, Tri{{{10, 0, 0}, {10, 0, 2}, {0, 0, 2}}}};
const std::vector<Tri> kFlat = {Tri{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}}, Tri{{{10, 0, 0}, {10, 10, 0}, {0, 10, 0}}}};

TEST(OutcomeTest, StatusExitStatusAndReportOnEveryWayOut) {
  std::vector<Tri> open = Box(0, 0, 0, 10, 10, 2);
  open.pop_back();                            // one facet missing
  std::swap(open[3].v[1], open[3].v[2]);      // and one flipped: still printable
  const struct Case {
    const char* name;
    std::string file, bytes;
    std::vector<std::string> args;
    const char* status;  // in the report; "" when no report is written
    int exit;            // with --exit-status
    int entries;         // archive entries; -1: no archive
  } cases[] = {
      {"a whole box", "m.stl", AsciiStl(Box(0, 0, 0, 10, 10, 1)), {}, "ok", 0, 10},
      {"an open box is repaired", "m.stl", BinaryStl(open), {"-t", "0.5"}, "repaired", 0, 4},
      {"a truncated SLC failed", "m.slc", TruncatedSlc(), {}, "failed", 1, 3},
      {"an upper-case extension", "m.STL", AsciiStl(Box(0, 0, 0, 10, 10, 1)), {}, "refused", 1, 0},
      {"a missing input", "gone.stl", "", {}, "refused", 1, 0},
      {"a model beyond the frame, strictly", "m.stl", AsciiStl(Box(0, 0, 0, 300, 10, 1)), {"--strict-fit"},
       "refused", 1, 0},
      {"an archive folder that does not exist", "m.stl", AsciiStl(Box(0, 0, 0, 10, 10, 1)),
       {"-o", "no/such/out.zip"}, "refused", 1, -1},
      {"a mistyped option", "m.stl", AsciiStl(Box(0, 0, 0, 10, 10, 1)), {"--widht", "5"}, "", 2, -1},
      {"a number that is not finite", "m.stl", AsciiStl(Box(0, 0, 0, 10, 10, 1)), {"--offset-x", "nan"}, "", 2, -1},
      {"a wall that encloses nothing", "m.stl", AsciiStl(kWall), {"-t", "0.5"}, "failed", 1, 4},
      {"a flat surface", "m.stl", AsciiStl(kFlat), {}, "refused", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.bytes.empty()) WriteFile(dir / c.file, c.bytes);
    // An earlier run's report must never pass for this one's.
    WriteFile(dir / "r.json", "{\"layersWritten\": 50}");
    std::vector<std::string> args = {"-f", c.file, "--report", "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult plain = RunPlyframe(dir.path(), args);
    EXPECT_EQ(plain.status, 0) << "the exit status is 0 unless asked for";
    args.push_back("--exit-status");
    const RunResult r = RunPlyframe(dir.path(), args);
    EXPECT_EQ(r.status, c.exit) << r.stderr_;
    const std::string json = fs::exists(dir / "r.json") ? ReadFile(dir / "r.json") : "";
    if (*c.status == 0) {
      // Options that cannot be parsed name no report to trust.
      EXPECT_EQ(Field(json, "layersWritten"), "50");
      continue;
    }
    EXPECT_EQ(Field(json, "status"), std::string("\"") + c.status + "\"") << json;
    EXPECT_NE(Field(json, "version"), "<absent>");
    EXPECT_EQ(Field(json, "input"), "\"" + c.file + "\"");
    EXPECT_EQ(Number(json, "repairs") > 0, std::string(c.status) == "repaired") << json;
    EXPECT_EQ(Number(json, "errors") > 0, c.exit == 1) << json;
    if (c.exit == 1) {
      EXPECT_NE(json.find("\"errorTexts\": [\""), std::string::npos) << json;
    }
    std::vector<ZipEntry> entries;
    const bool zip = ReadZip(dir / "frames.zip", &entries);
    EXPECT_EQ(zip ? int(entries.size()) : -1, c.entries);
    EXPECT_FALSE(fs::exists(dir / "frames"));
  }
}

TEST(OutcomeTest, StopBySignalIsReportedAndTheProcessEndsThroughIt) {
  TempDir dir;
  WriteFile(dir / "tall.stl", BinaryStl(Box(0, 0, 0, 10, 10, 60)));
  WriteFile(dir / "r.json", "{\"layersWritten\": 50}");
  Started run = StartPlyframe(dir.path(), {"-f", "tall.stl", "-t", "0.01", "-w", "512", "-e", "512", "-r", "30",
                                           "--report", "r.json", "--exit-status"},
                              dir.path());
  // Stopped once layers are being written.
  for (int i = 0; i < 20000; ++i) {
    std::error_code ec;
    bool any = false;
    for (const auto& e : fs::directory_iterator(dir / "frames", ec)) any = any || e.path().extension() == ".png";
    if (any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(run.pid, SIGTERM);
  const RunResult r = WaitPlyframe(run);
  EXPECT_EQ(r.signal, SIGTERM) << r.stderr_;
  const std::string json = ReadFile(dir / "r.json");
  EXPECT_EQ(Field(json, "status"), "\"stopped\"") << json;
  EXPECT_NE(json.find("stopped by signal 15"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "frames"));
}

// Square millimetres lit in each layer image of the archive, by decoded levels.
std::map<int, double> DecodedAreas(const fs::path& zip, double pitchXMM, double pitchYMM) {
  std::map<int, double> areas;
  std::vector<ZipEntry> entries;
  EXPECT_TRUE(ReadZip(zip, &entries));
  for (const ZipEntry& e : entries) {
    Image img;
    EXPECT_TRUE(DecodePng(e.bytes, &img)) << e.name;
    double levels = 0;
    for (size_t i = 0; i < size_t(img.width) * img.height; ++i) levels += img.rgba[i * 4];
    areas[std::atoi(e.name.c_str())] = levels / 255 * pitchXMM * pitchYMM;
  }
  return areas;
}

// Meshes whose contour areas would mislead: resin and every layer's area in
// the report are those of the images written.
TEST(OutcomeTest, ReportedAreasAreThoseOfTheDecodedImages) {
  std::vector<Tri> edge = Box(0, 0, 0, 10, 10, 10), overlap = Box(0, 0, 0, 10, 10, 10);
  for (const Tri& t : Box(10, 10, 0, 20, 20, 10)) edge.push_back(t);
  for (const Tri& t : Box(5, 2, 0, 15, 12, 10)) overlap.push_back(t);
  // Every facet its own object, corners unshared: loosely stitched.
  std::string loose;
  int n = 1;
  for (const Tri& t : Box(0, 0, 0, 10, 10, 10)) {
    for (const Vertex& v : t.v) loose += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
    loose += "f " + std::to_string(n) + " " + std::to_string(n + 1) + " " + std::to_string(n + 2) + "\n";
    n += 3;
  }
  const struct Case {
    const char* name;
    std::string file, bytes;
    std::vector<std::string> args;
    double resinML;  // the drawn volume
  } cases[] = {
      {"a box wound inward", "m.stl", BinaryStl(Inward(Box(0, 0, 0, 10, 20, 30))), {}, 6.0},
      {"two cubes sharing an edge", "m.stl", BinaryStl(edge), {}, 2.0},
      {"two overlapping shells", "m.stl", BinaryStl(overlap), {}, (100 + 100 - 5 * 8) * 10.0 / 1000},
      {"loosely stitched facets", "m.obj", loose, {}, 1.0},
      {"a bar the frame clips", "m.stl", BinaryStl(Box(0, 0, 0, 250, 20, 1)), {}, 200.0 * 20 * 1 / 1000},
      {"a model pushed off the frame", "m.stl", BinaryStl(Box(0, 0, 0, 10, 10, 10)), {"--offset-x", "200"}, 0},
      {"pixels twice as wide as high", "m.stl", BinaryStl(Box(0, 0, 0, 10, 10, 10)), {"--yresolution", "250"}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / c.file, c.bytes);
    // A 200 x 150 mm frame of 0.5 mm pixels.
    std::vector<std::string> args = {"-f", c.file, "-t", "0.5", "-w", "400", "-e", "300", "-r", "500", "--report", "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunPlyframe(dir.path(), args);
    ASSERT_EQ(r.status, 0);
    const std::string json = ReadFile(dir / "r.json");
    const double px = Number(json, "pitchXUM") / 1000, py = Number(json, "pitchYUM") / 1000;
    const std::map<int, double> decoded = DecodedAreas(dir / "frames.zip", px, py);
    double sum = 0;
    for (const auto& [layer, area] : decoded) {
      sum += area;
      const size_t at = json.find("{\"layer\": " + std::to_string(layer) + ",");
      ASSERT_NE(at, std::string::npos) << layer;
      EXPECT_NEAR(Number(json, "areaMM2", at), area, 1e-3 * area + 1e-9) << "layer " << layer;
    }
    const double resin = sum * 0.5 / 1000;
    EXPECT_NEAR(Number(json, "resinML"), resin, 1e-3 * resin + 1e-12);
    EXPECT_NEAR(resin, c.resinML, 0.01 * c.resinML + 1e-9);
  }
}

}  // namespace
}  // namespace plyframe::test

namespace plyframe::test {
namespace {

// A mesh's layer count rounds up: 1.013 mm at 0.1 mm counts 11 layers, but
// the planes (from a sixth of a layer up) end after 10.  The 11th is none,
// not missing.
TEST(OutcomeTest, TopLayerWithoutAPlaneIsNoneNotMissing) {
  TempDir dir;
  auto c = ConvertBytes(dir, "m.stl", BinaryStl(Box(0, 0, 0, 10, 10, 1.013f)), {"--report", "r.json"});
  ASSERT_TRUE(c.zipOk);
  EXPECT_EQ(c.entries.size(), 10u);
  const std::string json = ReadFile(dir / "r.json");
  EXPECT_EQ(Field(json, "status"), "\"ok\"");
  EXPECT_EQ(Number(json, "layersMissing"), 0);
  EXPECT_EQ(Number(json, "layersNone"), 1);
  EXPECT_NE(json.find("{\"layer\": 11, \"state\": \"none\""), std::string::npos) << json;
  EXPECT_NE(c.run.stderr_.find("0 missing, 0 errors, 0 warnings, 1 none,"), std::string::npos) << c.run.stderr_;
}

}  // namespace
}  // namespace plyframe::test
