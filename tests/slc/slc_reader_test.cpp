// SLC header skip, extent pass and Info.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

// Two layers: a 10 x 10 square at the origin, then a square from (-4, 2) to (6, 12).
std::string TwoLayers() {
  std::string s;
  PutLayer(s, 0.1f, {{SquareCCW(0, 0, 10, 10)}});
  PutLayer(s, 0.2f, {{SquareCCW(-4, 2, 6, 12)}});
  PutEnd(s);
  return s;
}

class SlcReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Clear(); }
  // Opens bytes as the converter's input, positioned at the start.
  CaptureSLC& Open(const std::string& bytes) {
    WriteFile(dir_ / "in.slc", bytes);
    slc_.File = (dir_ / "in.slc").string();
    slc_.r = std::make_unique<ByteReader>();
    EXPECT_TRUE(slc_.r->Open(slc_.File, nullptr));
    return slc_;
  }
  TempDir dir_;
  CaptureSLC slc_;
};

TEST_F(SlcReaderTest, HeaderSkipFindsTerminatorWithinLimitAndSkipsSamplingTable) {
  struct Case {
    size_t headerBytes;
    uint8_t tableEntries;
  };
  for (Case c : {Case{0, 1}, Case{2048, 1}, Case{10, 0}, Case{10, 255}, Case{700, 3}}) {
    SCOPED_TRACE(testing::Message() << "header " << c.headerBytes << " table " << int(c.tableEntries));
    std::string bytes = SlcHeader(std::string(c.headerBytes, 'h'), c.tableEntries);
    const uint64_t dataAt = bytes.size();
    ASSERT_EQ(dataAt, c.headerBytes + 3 + 256 + 1 + 16u * c.tableEntries);
    auto& slc = Open(bytes + TwoLayers());
    slc.skipToData();
    EXPECT_EQ(slc.r->Offset(), dataAt);

    Boundries b = StartBoundries();
    EXPECT_TRUE(slc.determineBoundries(b));
    EXPECT_EQ(slc.LayerCount, 2);
    EXPECT_EQ(b.Xmin, -4);
    EXPECT_EQ(b.Xmax, 10);
    EXPECT_EQ(b.Ymin, 0);
    EXPECT_EQ(b.Ymax, 12);
    EXPECT_EQ(b.Zmin, 999999);  // Z is never widened
    EXPECT_EQ(b.Zmax, -999999);
    EXPECT_EQ(LogCapture::Count("Error"), 0);
  }
}

TEST_F(SlcReaderTest, HeaderOf2049BytesIsNotFoundAndReservedBlockStartsAtTheCR) {
  std::string bytes = std::string(2049, 'h') + "\r\n\x1a";
  bytes.append(256, '\0');
  bytes += '\x02';  // the real table count, now read as part of the reserved block
  auto& slc = Open(bytes + TwoLayers());
  slc.skipToData();
  // 2049 header bytes, then 256 "reserved" bytes from the CR on, then the count
  // byte at 2049 + 256, which is a zero of the real reserved block.
  EXPECT_EQ(slc.r->Offset(), 2049u + 256u + 1u);
}

TEST_F(SlcReaderTest, ExtentPassCountsLayersAndWidensXY) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::string data;
    int32_t layers;
    Boundries bounds;
    bool invalidSize;
  };
  auto layers = [](std::initializer_list<std::vector<Contour>> ls) {
    std::string s;
    float z = 0.05f;
    for (const auto& l : ls) PutLayer(s, z += 0.05f, l);
    PutEnd(s);
    return s;
  };
  const Boundries start = StartBoundries();
  std::vector<Case> cases = {
      {"terminator only", layers({}), 0, start, true},
      {"three empty layers", layers({{}, {}, {}}), 3, start, true},
      {"gaps are skipped", layers({{{{{1, 2}, {3, 4}}, 1}}, {{{{5, -6}}, 3}, {{{0, 0}}, 0}}}), 2,
       {0, 5, -6, 4, 999999, -999999}, false},
      {"all negative", layers({{{SquareCCW(-30, -20, -10, -5)}}}), 1, {-30, -10, -20, -5, 999999, -999999}, false},
      {"NaN widens nothing", layers({{{{{nan, nan}}}}}), 1, start, false},
      {"NaN x only", layers({{{{{nan, 7}}}}}), 1, {999999, -999999, 7, 7, 999999, -999999}, false},
      {"boundary without vertices", layers({{{{}, 2}}}), 1, start, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::Clear();
    auto& slc = Open(SlcHeader() + c.data);
    slc.skipToData();
    Boundries b = StartBoundries();
    EXPECT_TRUE(slc.determineBoundries(b));
    EXPECT_EQ(slc.LayerCount, c.layers);
    // Boundries' fields in order: Xmin, Xmax, Ymin, Ymax, Zmin, Zmax.
    EXPECT_EQ(b.Xmin, c.bounds.Xmin);
    EXPECT_EQ(b.Xmax, c.bounds.Xmax);
    EXPECT_EQ(b.Ymin, c.bounds.Ymin);
    EXPECT_EQ(b.Ymax, c.bounds.Ymax);
    EXPECT_EQ(b.Zmin, 999999);
    EXPECT_EQ(b.Zmax, -999999);
    EXPECT_EQ(LogCapture::Count("\"msg\":\"Invalid Size\""), c.invalidSize ? 1 : 0);
    EXPECT_EQ(LogCapture::Count("truncated"), 0);
  }
}

TEST_F(SlcReaderTest, VertexLimitIsOneMillion) {
  for (uint32_t count : {1000000u, 1000001u}) {
    SCOPED_TRACE(count);
    LogCapture::Clear();
    std::string s = SlcHeader();
    PutLayer(s, 0.1f, {{SquareCCW(0, 0, 1, 1)}});
    PutF32(s, 0.2f);
    PutU32(s, 1);
    PutU32(s, count);
    PutU32(s, 0);
    if (count == 1000000u) {
      for (uint32_t i = 0; i < count; ++i) {
        PutF32(s, float(i % 1000) * 0.01f);
        PutF32(s, 2.5f);
      }
      PutEnd(s);
    }  // past the limit nothing after the count is read
    auto& slc = Open(s);
    slc.LayerCount = 7;
    slc.skipToData();
    Boundries b = StartBoundries();
    const bool ok = slc.determineBoundries(b);
    const int tooMany = LogCapture::Count("SLC Layer has too many points, possible SLC format problem");
    if (count == 1000000u) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(slc.LayerCount, 2);
      EXPECT_EQ(b.Xmax, float(999) * 0.01f);
      EXPECT_EQ(tooMany, 0);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(slc.LayerCount, 7);  // not written
      EXPECT_EQ(b.Xmax, 1);          // what was gathered before the bad boundary
      EXPECT_EQ(tooMany, 1);
    }
  }
}

// A three-layer file cut at every kind of place: each pass stops at the end of
// the data, counts the complete layers and reports the truncation once.
struct Cut {
  const char* where;
  size_t at;
  int32_t complete;
};
std::vector<Cut> CutPoints(std::string* whole) {
  std::string s = SlcHeader("-SLCVER 2.0", 2);
  std::vector<Cut> cuts;
  cuts.push_back({"empty file", 0, 0});
  cuts.push_back({"inside header", 5, 0});
  cuts.push_back({"inside reserved block", 100, 0});
  cuts.push_back({"inside sampling table", s.size() - 7, 0});
  cuts.push_back({"before the first layer", s.size(), 0});
  PutLayer(s, 0.1f, {{SquareCCW(0, 0, 10, 10)}, {SquareCW(2, 2, 4, 4)}});
  cuts.push_back({"after layer 1", s.size(), 1});
  cuts.push_back({"inside zLevel", s.size() + 2, 1});
  cuts.push_back({"inside numboundries", s.size() + 6, 1});
  cuts.push_back({"inside numvertices", s.size() + 8 + 1, 1});
  cuts.push_back({"inside numgaps", s.size() + 8 + 6, 1});
  cuts.push_back({"between x and y", s.size() + 16 + 4, 1});
  cuts.push_back({"inside a y", s.size() + 16 + 8 * 3 + 6, 1});
  PutLayer(s, 0.2f, {{SquareCCW(0, 0, 10, 10), 2}});
  cuts.push_back({"inside the gaps", s.size() - 5, 1});
  cuts.push_back({"after layer 2", s.size(), 2});
  PutLayer(s, 0.3f, {});
  cuts.push_back({"inside terminator", s.size() + 6, 3});
  PutEnd(s);
  *whole = s;
  return cuts;
}

TEST_F(SlcReaderTest, TruncatedFileEndsThePassWithCompleteLayersCounted) {
  std::string whole;
  for (const Cut& c : CutPoints(&whole)) {
    SCOPED_TRACE(c.where);
    LogCapture::Clear();
    auto& slc = Open(whole.substr(0, c.at));
    slc.skipToData();
    Boundries b = StartBoundries();
    EXPECT_FALSE(slc.determineBoundries(b));
    EXPECT_TRUE(slc.truncated);
    EXPECT_EQ(slc.LayerCount, c.complete);
    EXPECT_EQ(LogCapture::Count("SLC file is truncated"), 1);
  }
}

TEST_F(SlcReaderTest, HugeCountsAreConsumedAsData) {
  // 4 billion boundaries, 4 billion gaps: read until the data ends, nothing
  // is sized from them.
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {{SquareCCW(0, 0, 1, 1)}});
  PutF32(s, 0.2f);
  PutU32(s, 0xFFFFFFFEu);
  PutU32(s, 3);
  PutU32(s, 0xFFFFFFFFu);
  for (int i = 0; i < 3; ++i) {
    PutF32(s, 50);
    PutF32(s, 50);
  }
  s.append(1000, '\0');
  auto& slc = Open(s);
  slc.skipToData();
  Boundries b = StartBoundries();
  EXPECT_FALSE(slc.determineBoundries(b));
  EXPECT_EQ(slc.LayerCount, 1);
  EXPECT_EQ(LogCapture::Count("SLC file is truncated"), 1);
}

TEST_F(SlcReaderTest, AStopEndsThePassWithoutATruncationRecord) {
  // Many layers of one large square boundary each; the stop is asked before
  // every read of the file and answers yes from its third question on.
  std::string s = SlcHeader();
  Vertices big;
  for (int i = 0; i < 20000; ++i) big.emplace_back(float(i % 100), float(i / 100));
  for (int l = 0; l < 20; ++l) PutLayer(s, 0.1f * float(l + 1), {{big}});
  PutEnd(s);
  auto& slc = Open(s);
  int asked = 0;
  slc.r->SetStop([&] { return ++asked >= 3; });
  slc.LayerCount = -1;
  slc.skipToData();
  Boundries b = StartBoundries();
  EXPECT_FALSE(slc.determineBoundries(b));
  EXPECT_TRUE(slc.r->Stopped());
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(slc.LayerCount, -1);  // not written
  EXPECT_EQ(LogCapture::Count("\"level\":\"Error\""), 0);
}

TEST_F(SlcReaderTest, InfoSetsLayerCountAndPixelSizeAndClosesTheFile) {
  WriteFile(dir_ / "part.slc", SlcHeader() + TwoLayers());
  SLC slc;
  slc.File = (dir_ / "part.slc").string();
  slc.XYRes = 50;
  slc.Info();
  EXPECT_EQ(slc.LayerCount, 2);
  EXPECT_DOUBLE_EQ(slc.pixelSize, 0.05);
  EXPECT_EQ(slc.r, nullptr);
  EXPECT_EQ(LogCapture::Count("Error"), 0);
}

TEST_F(SlcReaderTest, InfoOnMissingFileLogsSlcProblemAndLeavesLayerCount) {
  SLC slc;
  slc.File = (dir_ / "missing.slc").string();
  slc.XYRes = 100;
  slc.LayerCount = 4;
  slc.Info();
  EXPECT_EQ(slc.LayerCount, 4);
  EXPECT_DOUBLE_EQ(slc.pixelSize, 0.1);
  EXPECT_EQ(LogCapture::Count("\"msg\":\"SLC Problem open "), 1);
  EXPECT_EQ(LogCapture::Count("Error"), 1);
}

}  // namespace
}  // namespace plyframe::test
