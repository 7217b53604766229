#include "convert/fit_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace plyframe {

namespace {

// Below this many pixels outside the frame a side counts as inside: the
// rounding of the placement, not the model.
constexpr double kTolerancePx = 0.05;

// A number as a person reads it: at most one decimal for ordinary sizes,
// three significant digits for huge ones, "unbounded" when not finite.
std::string Amount(double v) {
  if (!std::isfinite(v)) return "unbounded";
  char buf[64];
  if (v != 0 && std::fabs(v) < 0.05) {
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
  }
  if (std::fabs(v) < 1e12) {
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    if (s == "-0") s = "0";
    return s;
  }
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

double Outside(double v) { return std::isnan(v) ? INFINITY : (v > kTolerancePx ? v : 0); }

std::string Cut(double px, double mmPerPx) {
  return Amount(px) + " px (" + Amount(px * mmPerPx) + " mm)";
}

// "A left and right" when both sides are equal, else each side that is cut.
void Sides(std::vector<std::string>& out, double a, double b, const char* na, const char* nb,
           double mmPerPx) {
  if (a > 0 && Amount(a) == Amount(b)) {
    out.push_back(Cut(a, mmPerPx) + " " + na + " and " + nb);
    return;
  }
  if (a > 0) out.push_back(Cut(a, mmPerPx) + " " + na);
  if (b > 0) out.push_back(Cut(b, mmPerPx) + " " + nb);
}

}  // namespace

FitExtent PlacedExtent(const Boundries& b, double px, double py, double xOffset, double yOffset,
                       bool yUp, bool mirrorX, bool mirrorY, int32_t W, int32_t H) {
  FitExtent e;
  e.left = double(b.Xmin) / px + xOffset;
  e.right = double(b.Xmax) / px + xOffset;
  if (yUp) {
    e.top = yOffset - double(b.Ymax) / py;
    e.bottom = yOffset - double(b.Ymin) / py;
  } else {
    e.top = double(b.Ymin) / py + yOffset;
    e.bottom = double(b.Ymax) / py + yOffset;
  }
  if (mirrorX) e = FitExtent{W - e.right, W - e.left, e.top, e.bottom};
  if (mirrorY) e = FitExtent{e.left, e.right, H - e.bottom, H - e.top};
  return e;
}

bool EntirelyOutside(const FitExtent& e, int32_t W, int32_t H) {
  return !(e.right > 0 && e.left < W && e.bottom > 0 && e.top < H);
}

std::string FitMessage(const FitExtent& e, int32_t W, int32_t H, double xRes, double yRes) {
  const double left = Outside(-e.left), right = Outside(e.right - W);
  const double top = Outside(-e.top), bottom = Outside(e.bottom - H);
  if (left == 0 && right == 0 && top == 0 && bottom == 0) return {};
  std::string res = Amount(xRes);
  if (Amount(yRes) != res) res += " x " + Amount(yRes);
  std::string msg = "Model exceeds the frame: " + Amount(e.right - e.left) + " x " +
                    Amount(e.bottom - e.top) + " px at " + res + " um/px on a " +
                    std::to_string(W) + " x " + std::to_string(H) + " frame; cut ";
  std::vector<std::string> parts;
  Sides(parts, left, right, "left", "right", xRes * 0.001);
  Sides(parts, top, bottom, "top", "bottom", yRes * 0.001);
  for (size_t i = 0; i < parts.size(); ++i) msg += (i ? ", " : "") + parts[i];
  return msg;
}

}  // namespace plyframe
