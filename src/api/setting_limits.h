// The values each conversion setting accepts: one table shared by the
// command line's checks and the C API's setters (which return
// PLYFRAME_E_RANGE outside it).  Units are the command line's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "render/render.h"

namespace plyframe {

// A closed range [min, max], or (min, max] when minExcluded.  NaN and the
// infinities are never in range.
struct SettingRange {
  const char* name;  // the command-line option
  double min, max;
  bool minExcluded = false;
};

namespace limits {
// Micrometres per pixel, above 0.
inline constexpr SettingRange kResolution{"--resolution", 0, 1e6, true};
// Pixels per side of the frame; the frame also holds at most kFramePixels.
inline constexpr SettingRange kFrameSide{"--width/--height", 1, kMaxFrameSide};
inline constexpr int64_t kFramePixels = kMaxFramePixels;
// 0 off, 1 checkerboard, 2 homogeneous.
inline constexpr SettingRange kDimming{"--dimming", 0, 2};
// Percent of brightness taken from dimmed pixels.
inline constexpr SettingRange kAmount{"--amount", 0, 100};
// Pixels of the undimmed band along edges.
inline constexpr SettingRange kWall{"--wall", 0, kMaxFrameSide};
// Layers not dimmed (compared with the layer number as a signed 32-bit value).
inline constexpr SettingRange kDimSkip{"--dimskip", 0, INT32_MAX};
// Millimetres, above 0.
inline constexpr SettingRange kThickness{"--tickness", 0, 1000, true};
// Pixel height in micrometres; 0 means square pixels.
inline constexpr SettingRange kPixelHeight{"--yresolution", 0, 1e6};
// Millimetres the image content moves right / up.
inline constexpr SettingRange kOffset{"--offset-x/--offset-y", -1e6, 1e6};
// Print corrections, millimetres: an offset of the outer boundaries or the
// holes, the elephant foot and its minimum feature width.
inline constexpr SettingRange kXYOffset{"--xy-offset", -5, 5};
inline constexpr SettingRange kHoleOffset{"--hole-offset", -5, 5};
inline constexpr SettingRange kElephantFoot{"--elephant-foot", 0, 5};
// Layers the elephant foot fades over (the LAYERS of MM:LAYERS).
inline constexpr SettingRange kElephantFootLayers{"--elephant-foot layers", 1, 1000};
inline constexpr SettingRange kElephantFootMinWidth{"--elephant-foot-min-width", 0, 5};
// Scale factor of the model across or down (shrinkage correction), above 0.
inline constexpr SettingRange kXYScale{"--xy-scale", 0, 10, true};
// Exponent of the edge levels: 0 thresholds at one half, 1 leaves them.
inline constexpr SettingRange kAAGamma{"--aa-gamma", 0, 100};
// Levels below it become 0.
inline constexpr SettingRange kMinGrey{"--min-grey", 0, 255};
// Render threads; 0 lets the converter choose.
inline constexpr SettingRange kCores{"cores", 0, 4096};
// Clockwise quarter turns of the model in the image, in degrees.
inline constexpr std::initializer_list<int> kRotations = {0, 90, 180, 270};
}  // namespace limits

inline bool InRange(const SettingRange& r, double v) {
  return (r.minExcluded ? v > r.min : v >= r.min) && v <= r.max;
}
inline bool IsRotation(double degrees) {
  for (int d : limits::kRotations)
    if (degrees == d) return true;
  return false;
}
inline bool FrameInRange(double width, double height) {
  return InRange(limits::kFrameSide, width) && InRange(limits::kFrameSide, height) &&
         width * height <= double(limits::kFramePixels);
}
// "--amount -5 is out of range: from 0 up to 100".
std::string RangeMessage(const SettingRange& r, double value);

}  // namespace plyframe
