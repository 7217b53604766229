// Strict decimal text and layer image names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/decimal_text.h"
#include "base/layer_name.h"

namespace plyframe {
namespace {

TEST(ParseDecimal, AcceptsWholeNumbersOnlyAndFlagsTheNonFinite) {
  struct Case {
    const char* text;
    DecimalResult want;
    double value;  // when Ok
  } cases[] = {
      {"1.5", DecimalResult::Ok, 1.5},
      {"-2", DecimalResult::Ok, -2},
      {"+3.25e+01", DecimalResult::Ok, 32.5},
      {".5", DecimalResult::Ok, 0.5},
      {"1e-400", DecimalResult::Ok, 0},  // underflow: a zero
      {"-1e-400", DecimalResult::Ok, -0.0},
      {"", DecimalResult::Malformed, 0},
      {"+", DecimalResult::Malformed, 0},
      {"+-1", DecimalResult::Malformed, 0},
      {"1.5x", DecimalResult::Malformed, 0},
      {" 1", DecimalResult::Malformed, 0},
      {"0x10", DecimalResult::Malformed, 0},
      {"1,5", DecimalResult::Malformed, 0},
      {"nan", DecimalResult::NotFinite, 0},
      {"inf", DecimalResult::NotFinite, 0},
      {"1e400", DecimalResult::NotFinite, 0},
  };
  for (const Case& c : cases) {
    // 99 is none of the expected values, so a refused text that still wrote to the output shows up
    // below.
    double v = 99;
    EXPECT_EQ(ParseDecimal<double>(c.text, &v), c.want) << c.text;
    if (c.want == DecimalResult::Ok) {
      EXPECT_EQ(v, c.value) << c.text;
      // -0.0 == 0.0 holds, so only the sign bit tells the result of -1e-400 from that of 1e-400.
      EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    } else {
      EXPECT_EQ(v, 99) << c.text << " changed the output";
    }
  }
  float f = 0;
  // The range is that of the requested type: the largest float is about 3.4028e38, so 3.4e38 still
  // fits.
  EXPECT_EQ(ParseDecimal<float>("1e39", &f), DecimalResult::NotFinite);  // beyond float, not double
  EXPECT_EQ(ParseDecimal<float>("3.4e38", &f), DecimalResult::Ok);
}

TEST(ParseUnsigned, WholeTextWithinTheType) {
  uint8_t v = 0;
  EXPECT_TRUE(ParseUnsigned<uint8_t>("255", &v));
  EXPECT_EQ(v, 255);
  // 256 is one above the largest uint8_t. A leading plus is refused here, although ParseDecimal
  // takes one.
  for (const char* bad : {"256", "-1", "+1", "", "1 ", "x"}) EXPECT_FALSE(ParseUnsigned<uint8_t>(bad, &v)) << bad;
}

TEST(LayerName, NamesAndNumbersRoundTripAndOtherNamesAreNotLayers) {
  EXPECT_EQ(LayerFileName(1), "1.png");
  EXPECT_EQ(LayerFileName(100000), "100000.png");
  for (int64_t n : {1, 9, 10, 12345, 2147483647}) EXPECT_EQ(LayerNumberOf(LayerFileName(n)), n);
  // 0 can mean "not a layer" because layer numbers start at 1. Refusing 01.png keeps one name for
  // each number, and 12345678901 is refused although an int64_t could hold it.
  for (const char* other : {"0.png", "01.png", ".png", "1.png.tmp", "1.PNG", "a.png", "1a.png", "-1.png",
                            "12345678901.png", "1.pngx", "png", ""})
    EXPECT_EQ(LayerNumberOf(other), 0) << other;
}

}  // namespace
}  // namespace plyframe
