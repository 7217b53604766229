// What a host shows after a run through the C API: the size-versioned
// result, each layer's drawn area and the report, which is the command
// line's for the same file and settings.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "plyframe/plyframe_c.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

// count layers, each a 10 mm square.
std::string SquaresSlc(int count) {
  std::string s = SlcHeader();
  for (int i = 1; i <= count; ++i) PutLayer(s, 0.1f * float(i), {{SquareCCW(0, 0, 10, 10)}});
  PutEnd(s);
  return s;
}

plyframe_converter* Create(const TempDir& dir, const std::string& slc) {
  WriteFile(dir / "in.slc", slc);
  std::filesystem::create_directory(dir / "frames");
  plyframe_converter* c = nullptr;
  EXPECT_EQ(plyframe_create((dir / "in.slc").c_str(), &c), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_output_dir(c, (dir / "frames").c_str()), PLYFRAME_OK);
  EXPECT_EQ(plyframe_set_ignore_mask(c, 1), PLYFRAME_OK);
  return c;
}

// Lines of a report that differ between a library run and the command
// line's job: the archive and the wall time.
std::vector<std::string> ReportLines(const std::string& json) {
  std::vector<std::string> out;
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"archive\"") == std::string::npos && line.find("\"wallSeconds\"") == std::string::npos)
      out.push_back(line);
  return out;
}

TEST(CApiResult, ResultV2LayerAreaAndReportAreTheCommandLinesFigures) {
  TempDir dir;
  plyframe_converter* c = Create(dir, SquaresSlc(3));
  ASSERT_EQ(plyframe_set_islands(c, 1), PLYFRAME_OK);
  ASSERT_EQ(plyframe_run(c), PLYFRAME_OK);

  plyframe_result_v2 r;
  r.size = sizeof r;
  ASSERT_EQ(plyframe_get_result_v2(c, &r), PLYFRAME_OK);
  EXPECT_EQ(r.size, sizeof r);
  EXPECT_EQ(r.status, PLYFRAME_OK);
  EXPECT_STREQ(r.status_name, "ok");
  EXPECT_EQ(r.layer_count, 3);
  EXPECT_EQ(r.layers_written, 3);
  EXPECT_EQ(r.layers_missing + r.layers_empty + r.layers_none + r.errors + r.repairs, 0);
  EXPECT_EQ(r.islands, 0);  // checked (-1 otherwise): every square stands on the one below
  EXPECT_EQ(r.island_layers, 0);
  EXPECT_NEAR(r.solid_area_mm2, 300, 0.5);  // three 10 mm squares at 0.1 mm per pixel
  EXPECT_NEAR(r.volume_mm3, 30, 0.05);      // at the default 0.1 mm layer height
  EXPECT_DOUBLE_EQ(r.pixel_width_mm, 0.1);
  double area = 0;
  EXPECT_EQ(plyframe_layer_area(c, 2, &area), PLYFRAME_OK);
  EXPECT_NEAR(area, 100, 0.2);
  EXPECT_EQ(plyframe_layer_area(c, 0, &area), PLYFRAME_E_RANGE);
  EXPECT_EQ(plyframe_layer_area(c, 4, &area), PLYFRAME_E_RANGE);
  EXPECT_EQ(plyframe_layer_area(c, 1, nullptr), PLYFRAME_E_ARGUMENT);

  // A host built against a shorter structure gets its own fields only.
  struct Older {
    size_t size;
    plyframe_status status;
    const char* status_name;
    int32_t layer_count;
    int32_t sentinel;
  } older;
  older.size = offsetof(Older, sentinel);
  older.sentinel = 12345;
  ASSERT_EQ(plyframe_get_result_v2(c, reinterpret_cast<plyframe_result_v2*>(&older)), PLYFRAME_OK);
  EXPECT_EQ(older.size, offsetof(Older, sentinel));
  EXPECT_EQ(older.layer_count, 3);
  EXPECT_EQ(older.sentinel, 12345);
  older.size = 1;
  EXPECT_EQ(plyframe_get_result_v2(c, reinterpret_cast<plyframe_result_v2*>(&older)), PLYFRAME_E_ARGUMENT);

  // The report is the command line's for the same file and settings.
  const char* json = nullptr;
  ASSERT_EQ(plyframe_report_json(c, &json), PLYFRAME_OK);
  const RunResult cli = RunPlyframe(dir.path(), {"-f", (dir / "in.slc").string(), "--islands", "--report", "r.json"});
  ASSERT_EQ(cli.status, 0);
  EXPECT_EQ(ReportLines(json), ReportLines(ReadFile(dir / "r.json")));
  EXPECT_NE(std::string(json).find("\"archive\": null"), std::string::npos) << json;

  // An output folder refused: a refused report with its one Error.
  ASSERT_EQ(plyframe_set_output_dir(c, (dir / "gone").c_str()), PLYFRAME_OK);
  ASSERT_EQ(plyframe_run(c), PLYFRAME_E_OUTPUT);
  r.size = sizeof r;
  ASSERT_EQ(plyframe_get_result_v2(c, &r), PLYFRAME_OK);
  EXPECT_EQ(r.status, PLYFRAME_E_OUTPUT);
  EXPECT_STREQ(r.status_name, "refused");
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(plyframe_layer_area(c, 1, &area), PLYFRAME_E_RANGE);
  ASSERT_EQ(plyframe_report_json(c, &json), PLYFRAME_OK);
  EXPECT_NE(std::string(json).find("\"status\": \"refused\""), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("gone"), std::string::npos) << json;
  EXPECT_EQ(plyframe_destroy(c), PLYFRAME_OK);
}

}  // namespace
}  // namespace plyframe::test
