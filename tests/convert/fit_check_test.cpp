/*
 * Checks how a model's placement on the frame is worked out and reported when it does not fit.
 * FitExtent links the two halves: PlacedExtent derives it from model bounds, resolution, offsets,
 * axis direction and mirroring, and FitMessage turns it into text, which is empty for a model that
 * fits. Each function is tested on its own with literal extents, so a wrong position and a wrong
 * message fail apart.
 */
#include "convert/fit_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plyframe {
namespace {

TEST(FitCheckTest, MessageNamesHowFarEachSideSticksOut) {
  const double inf = std::numeric_limits<double>::infinity();
  // An extent lists left, right, top, bottom. In the first row 1960 - 1920 leaves 40 px over, and
  // 40 px at 10 um is 0.4 mm; equal cuts on opposite sides share one phrase.
  const struct {
    FitExtent e;
    int32_t w, h;
    double xr, yr;
    const char* want;  // "" when the model fits
  } cases[] = {
      {{-40, 1960, -460, 1540}, 1920, 1080, 10, 10,
       "Model exceeds the frame: 2000 x 2000 px at 10 um/px on a 1920 x 1080 frame; cut 40 px (0.4 mm) "
       "left and right, 460 px (4.6 mm) top and bottom"},
      {{0, 1920, 0, 1080}, 1920, 1080, 10, 10, ""},
      {{-0.04, 1920.04, 0.5, 1079}, 1920, 1080, 10, 10, ""},  // rounding, not model
      {{100, 2000, 10, 110}, 1920, 1080, 10, 10,
       "Model exceeds the frame: 1900 x 100 px at 10 um/px on a 1920 x 1080 frame; cut 80 px (0.8 mm) right"},
      {{-100, 100, 980, 1180}, 1920, 1080, 100, 100,
       "Model exceeds the frame: 200 x 200 px at 100 um/px on a 1920 x 1080 frame; cut 100 px (10 mm) left, "
       "100 px (10 mm) bottom"},
      {{-10, 30, -2.5, 10}, 20, 20, 50, 25,
       "Model exceeds the frame: 40 x 12.5 px at 50 x 25 um/px on a 20 x 20 frame; cut 10 px (0.5 mm) left "
       "and right, 2.5 px (0.1 mm) top"},
      {{-1e42, 1e42, 0, 10}, 1920, 1080, 1e-9, 1e-9,
       "Model exceeds the frame: 2e+42 x 10 px at 1e-09 um/px on a 1920 x 1080 frame; cut 1e+42 px (1e+30 mm) "
       "left and right"},
      {{-inf, inf, 0, 10}, 100, 100, 0, 0,
       "Model exceeds the frame: unbounded x 10 px at 0 um/px on a 100 x 100 frame; cut unbounded px "
       "(unbounded mm) left and right"},
      {{NAN, NAN, NAN, NAN}, 100, 100, 0, 0,
       "Model exceeds the frame: unbounded x unbounded px at 0 um/px on a 100 x 100 frame; cut unbounded px "
       "(unbounded mm) left and right, unbounded px (unbounded mm) top and bottom"},
  };
  for (const auto& c : cases) EXPECT_EQ(FitMessage(c.e, c.w, c.h, c.xr, c.yr), c.want);
}

TEST(FitCheckTest, PlacedExtentFollowsTheAxesAndMirrors) {
  const Boundries b{10, 30, -5, 5, 0, 1};
  // Y up (SLC, STL): rows count down from yOffset.
  FitExtent e = PlacedExtent(b, 0.1, 0.1, 760, 540, true, false, false, 1920, 1080);
  // Left is 760 + 10 / 0.1 = 860; top comes from Ymax, 540 - 5 / 0.1 = 490.
  EXPECT_EQ(e.left, 860);
  EXPECT_EQ(e.right, 1060);
  EXPECT_EQ(e.top, 490);
  EXPECT_EQ(e.bottom, 590);
  e = PlacedExtent(b, 0.1, 0.05, 0, 0, false, true, true, 1920, 1080);
  // Mirroring swaps the ends: x runs from 100 to 300 px, so left becomes 1920 - 300. In y, 5 /
  // 0.05 gives 100 px either side of 0, which lands around 1080.
  EXPECT_EQ(e.left, 1920 - 300);
  EXPECT_EQ(e.right, 1920 - 100);
  EXPECT_EQ(e.top, 1080 - 100);
  EXPECT_EQ(e.bottom, 1080 + 100);
}

}  // namespace
}  // namespace plyframe
