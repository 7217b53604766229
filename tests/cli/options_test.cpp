/*
 * Checks the way from a command line to a model record in two halves. Parse feeds arguments to
 * ParseOptions and returns its outcome, while ApplySettings is tested on Options filled in by
 * hand, so a conversion error cannot be mistaken for a parsing one.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <memory>

#include "plyframe/slc.h"
#include "plyframe/stl.h"

namespace plyframe::cli {
namespace {

// The results fit 255 * (100 - amount) / 100, cut toward zero and kept to one byte: 10 gives
// 229.5, so 229; 101 gives -2.55, then -2, which wraps to 254.
TEST(OptionsTest, DimAmountFormulaWrapsOutsideZeroToHundred) {
  const struct {
    double amount;
    int expected;
  } cases[] = {{0, 255}, {10, 229}, {50, 127}, {99, 2}, {100, 0}, {101, 254}, {-1, 1}, {1e300, 0}};
  for (const auto& c : cases) EXPECT_EQ(DimAmountFromPercent(c.amount), c.expected) << c.amount;
}

// Narrowing wraps instead of clamping: dimming 257 becomes 1 and dimskip -1 the largest 32-bit
// value. Tickness is scaled by 1000, so 0.05 becomes 50.
TEST(OptionsTest, OptionsLandInTheRecord) {
  Options o;
  o.file = "part.stl";
  o.resolution = 50;
  o.width = 2560;
  o.height = 1440;
  o.skipcenter = true;
  o.dimming = 257;
  o.amount = 50;
  o.wall = 3;
  o.dimskip = -1;
  o.tickness = 0.05;
  STL stl;
  ApplySettings(o, &stl);
  EXPECT_EQ(stl.File, "part.stl");
  EXPECT_EQ(stl.XYRes, 50);
  EXPECT_EQ(stl.PWidth, 2560);
  EXPECT_EQ(stl.PHeight, 1440);
  EXPECT_EQ(stl.AutoCenter, 0);
  EXPECT_EQ(stl.Dimming, 1);
  EXPECT_EQ(stl.DimAmount, 127);
  EXPECT_EQ(stl.Wall, 3);
  EXPECT_EQ(stl.DimSkip, 0xFFFFFFFFu);
  EXPECT_DOUBLE_EQ(stl.Thickness, 50.0);
  // Untouched defaults.
  EXPECT_EQ(stl.OutputPath, "frames");
  EXPECT_EQ(stl.AntiAlias, 1.0f);
  EXPECT_EQ(stl.R, 255);
  EXPECT_EQ(stl.cores.load(), 0);

  Options d;  // defaults, no skipcenter
  SLC slc;
  ApplySettings(d, &slc);
  EXPECT_EQ(slc.AutoCenter, 1);
  EXPECT_EQ(slc.PWidth, 1920);
  EXPECT_EQ(slc.PHeight, 1080);
  EXPECT_EQ(slc.XYRes, 100);
  EXPECT_EQ(slc.DimAmount, 255);
}

// The argv pointers refer into args, so the program name must be inserted before they are taken.
// Captured output is dropped to keep help text out of the test log.
ParseOutcome Parse(std::vector<std::string> args, Options* o) {
  args.insert(args.begin(), "plyframe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  ParseOutcome r = ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
  testing::internal::GetCapturedStdout();
  return r;
}

// The stray word after -z is tolerated, whereas help as a bare word ends the run early.
TEST(OptionsTest, ParsesShortLongAndEqualsForms) {
  Options o;
  ASSERT_EQ(Parse({"-f", "a.svg", "--width=800", "-e", "600", "--tickness", "0.025", "-z", "extra"}, &o),
            ParseOutcome::Run);
  EXPECT_EQ(o.file, "a.svg");
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_DOUBLE_EQ(o.tickness, 0.025);
  EXPECT_TRUE(o.zeropadding);

  const std::vector<std::vector<std::string>> bad = {{"-w", "abc"}, {"--amount", "x"}, {"--bogus"}};
  for (const auto& b : bad) {
    Options x;
    EXPECT_EQ(Parse(b, &x), ParseOutcome::BadUsage) << b[0];
  }
  const std::vector<std::vector<std::string>> done = {{"-h"}, {"--version"}, {"help"}};
  for (const auto& d : done) {
    Options x;
    EXPECT_EQ(Parse(d, &x), ParseOutcome::Done) << d[0];
  }
}

}  // namespace
}  // namespace plyframe::cli
