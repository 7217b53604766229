// SVG documents through the plyframe binary: the archive's layer images,
// pixel by pixel, and what the log says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "svg/svg_fixture.h"

namespace plyframe::test {
namespace {

Converted Convert(const TempDir& dir, const std::string& bytes, std::vector<std::string> args = {}) {
  return ConvertBytes(dir, "part.svg", bytes, std::move(args));
}

// Pixels whose colour differs from the expectation, over the whole image.
template <class Want>
int WrongPixels(const Image& img, Want want) {
  int wrong = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      for (int ch = 0; ch < 3; ++ch) wrong += img.at(x, y, ch) != want(x, y);
  return wrong;
}

// A 10 x 10 mm square with a 3 x 3 mm hole at x 2-5, y 5-8 (Y down) on
// layers 1 and 2, the hole given first on layer 2; layer 3 the square alone.
std::string SquareWithHole() {
  const std::string square = Poly("0,0 10,0 10,10 0,10"), hole = Poly("2,5 5,5 5,8 2,8", "fill: black");
  return SvgDoc("<g id=\"layer1\">" + square + hole + "</g>\n<g id=\"layer2\">" + hole + square +
                "</g>\n<g id=\"layer3\">" + square + "</g>\n");
}

TEST(SvgEndToEnd, SquareWithHoleAtOneMillimetrePerPixel) {
  TempDir dir;
  Converted c = Convert(dir, SquareWithHole(), {"-r", "1000", "-w", "40", "-e", "30"});
  EXPECT_EQ(c.run.status, 0);
  ASSERT_TRUE(c.zipOk);
  ASSERT_EQ(c.entries.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / "frames"));
  EXPECT_NE(c.run.stderr_.find("SVG Converted"), std::string::npos) << c.run.stderr_;
  EXPECT_EQ(c.run.stderr_.find("Error"), std::string::npos) << c.run.stderr_;

  // Centred in 40 x 30: the square covers columns 15-24 and rows 10-19; the
  // document's Y grows downward, so the hole is columns 17-19, rows 15-17.
  for (int layer = 1; layer <= 3; ++layer) {
    SCOPED_TRACE(layer);
    const ZipEntry* e = FindEntry(c.entries, std::to_string(layer) + ".png");
    ASSERT_NE(e, nullptr);
    Image img;
    ASSERT_TRUE(DecodePng(e->bytes, &img));
    ASSERT_EQ(img.width, 40u);
    ASSERT_EQ(img.height, 30u);
    EXPECT_EQ(WrongPixels(img, [&](uint32_t x, uint32_t y) {
                const bool square = x >= 15 && x < 25 && y >= 10 && y < 20;
                const bool hole = layer < 3 && x >= 17 && x < 20 && y >= 15 && y < 18;
                return square && !hole ? 255 : 0;
              }),
              0);
  }
}

TEST(SvgEndToEnd, WithoutCentringDocumentMillimetresArePixels) {
  TempDir dir;
  Converted c = Convert(dir, SvgDoc("<g>" + Poly("3,4 9,4 9,7 3,7") + "</g>"),
                        {"-r", "1000", "-w", "12", "-e", "10", "-s"});
  ASSERT_TRUE(c.zipOk);
  ASSERT_EQ(c.entries.size(), 1u);
  Image img;
  ASSERT_TRUE(DecodePng(c.entries[0].bytes, &img));
  EXPECT_EQ(WrongPixels(img, [](uint32_t x, uint32_t y) {
              return x >= 3 && x < 9 && y >= 4 && y < 7 ? 255 : 0;
            }),
            0);
}

TEST(SvgEndToEnd, BrokenDocumentGivesItsCompleteLayersAndAnError) {
  // Cut inside layer 3's square, and inside its hole: either way layer 3 is
  // not drawn (no square without its hole) and counts as missing.
  const std::string square = Poly("0,0 10,0 10,10 0,10"), hole = Poly("2,5 5,5 5,8 2,8", "fill: black");
  const std::string whole = SvgDoc("<g id=\"layer1\">" + square + hole + "</g>\n<g id=\"layer2\">" + hole + square +
                                   "</g>\n<g id=\"layer3\">" + square + hole + "</g>\n");
  const size_t layer3 = whole.find("<g id=\"layer3\">");
  const size_t hole3 = whole.find("<polygon", whole.find("<polygon", layer3) + 1);
  for (size_t cut : {layer3 + 30, hole3 + 30}) {
    SCOPED_TRACE(cut);
    TempDir dir;
    Converted c = Convert(dir, whole.substr(0, cut), {"-r", "1000", "-w", "40", "-e", "30"});
    EXPECT_EQ(c.run.status, 0);
    ASSERT_TRUE(c.zipOk);
    EXPECT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(FindEntry(c.entries, "3.png"), nullptr);
    EXPECT_NE(c.run.stderr_.find("SVG Parse Error at line"), std::string::npos) << c.run.stderr_;
    EXPECT_NE(c.run.stderr_.find("SVG Converted"), std::string::npos);
    EXPECT_NE(c.run.stderr_.find("Summary: 2 layers written, 1 missing"), std::string::npos) << c.run.stderr_;
  }
}

TEST(SvgEndToEnd, MissingFileGivesTwoErrorsAndNoImage) {
  TempDir dir;
  RunResult run = RunPlyframe(dir.path(), {"-f", "absent.svg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.stderr_.find("SVG Problem open absent.svg"), std::string::npos) << run.stderr_;
  EXPECT_NE(run.stderr_.find("SVG File Problem open absent.svg"), std::string::npos);
  std::vector<ZipEntry> entries;
  if (ReadZip(dir / "frames.zip", &entries)) {
    EXPECT_TRUE(entries.empty());
  }
}

TEST(SvgEndToEnd, TheExampleConverts) {
  TempDir dir;
  const auto example = SourceDir() / "examples" / "square_with_hole.svg";
  ASSERT_TRUE(std::filesystem::exists(example));
  RunResult run = RunPlyframe(dir.path(), {"-f", example.string(), "-r", "1000", "-w", "64", "-e", "48"});
  EXPECT_EQ(run.status, 0);
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(dir / "frames.zip", &entries));
  ASSERT_EQ(entries.size(), 5u);
  // Every layer: the 20 x 20 mm square centred (columns 22-41, rows 14-33)
  // with its 8 x 8 mm hole in the middle (columns 28-35, rows 20-27).
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    Image img;
    ASSERT_TRUE(DecodePng(e.bytes, &img));
    EXPECT_EQ(WrongPixels(img, [](uint32_t x, uint32_t y) {
                const bool square = x >= 22 && x < 42 && y >= 14 && y < 34;
                const bool hole = x >= 28 && x < 36 && y >= 20 && y < 28;
                return square && !hole ? 255 : 0;
              }),
              0);
  }
  EXPECT_NE(run.stderr_.find("SVG Converted"), std::string::npos);
}

}  // namespace
}  // namespace plyframe::test
