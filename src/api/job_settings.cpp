#include "api/job_settings.h"

#include <algorithm>
#include <cmath>

#include "api/setting_limits.h"
#include "plyframe/log.h"
#include "plyframe/stl.h"

namespace plyframe {

namespace {
// One Warning when an option's value is not the one the conversion uses
// (integers wrap into their fields as the command line's contract says).
template <class Given, class Used>
void warnIfChanged(const char* module, const char* option, Given given, Used used) {
  if (static_cast<long double>(given) == static_cast<long double>(used)) return;
  Log.Add(module, kLogWarning, "Option", option, "value", given, "is used as", used);
}
}  // namespace

std::string FileExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = last.find_last_of('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

uint8_t DimAmountFromPercent(double amount) {
  const double v = 255 - amount * 2.55;
  // Out-of-range and NaN conversions give the 32-bit minimum, as the
  // processor's truncating conversion does.
  const int32_t t = (std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0) ? static_cast<int32_t>(v)
                                                                                 : INT32_MIN;
  return static_cast<uint8_t>(static_cast<uint32_t>(t) & 0xFF);
}

JobSettings SettingsOf(const Converter& rec) {
  JobSettings o;
  o.file = rec.File;
  o.resolution = rec.XYRes;
  o.width = rec.PWidth;
  o.height = rec.PHeight;
  o.skipcenter = rec.AutoCenter == 0;
  o.dimming = rec.Dimming;
  o.amount = (255 - rec.DimAmount) / 2.55;
  o.wall = rec.Wall;
  o.dimskip = rec.DimSkip;
  const auto* stl = dynamic_cast<const STL*>(&rec);
  o.tickness = (stl ? stl->Thickness : rec.LayerHeight) / 1000;
  o.mirrorX = rec.Display.MirrorX;
  o.mirrorY = rec.Display.MirrorY;
  o.rotate = rec.Display.Rotate;
  o.yresolution = rec.Display.YRes;
  o.offsetX = rec.Display.OffsetX;
  o.offsetY = rec.Display.OffsetY;
  o.strictFit = rec.Display.StrictFit;
  o.preview = rec.Preview;
  o.islands = rec.Islands;
  const PrintCorrections& c = rec.Corrections;
  o.elephantFoot = c.ElephantFootMM;
  o.elephantFootLayers = c.ElephantFootLayers;
  o.elephantFootMinWidth = c.ElephantFootMinWidthMM;
  o.xyOffset = c.XYOffsetMM;
  o.holeOffset = c.HoleOffsetMM;
  o.holeOffsetGiven = c.HoleOffsetGiven;
  o.xyScaleX = c.ScaleX;
  o.xyScaleY = c.ScaleY;
  o.aaGamma = c.AAGamma;
  o.minGrey = c.MinGrey;
  o.grey = c.Grey;
  return o;
}

void ApplySettings(const JobSettings& o, Converter* rec, const char* module) {
  rec->File = o.file;
  rec->XYRes = o.resolution;
  rec->PWidth = static_cast<int32_t>(static_cast<uint32_t>(o.width));
  rec->PHeight = static_cast<int32_t>(static_cast<uint32_t>(o.height));
  rec->AutoCenter = o.skipcenter ? 0 : 1;
  rec->Dimming = static_cast<uint8_t>(static_cast<uint64_t>(o.dimming) & 0xFF);
  rec->DimAmount = DimAmountFromPercent(o.amount);
  rec->Wall = static_cast<int32_t>(static_cast<uint32_t>(o.wall));
  rec->DimSkip = static_cast<uint32_t>(o.dimskip);
  if (auto* stl = dynamic_cast<STL*>(rec)) stl->Thickness = o.tickness * 1000;

  warnIfChanged(module, "--width", o.width, rec->PWidth);
  warnIfChanged(module, "--height", o.height, rec->PHeight);
  warnIfChanged(module, "--dimming", o.dimming, rec->Dimming);
  // Dimming counts a negative wall as 0 and compares the layer number with
  // the skip count as a signed 32-bit value.
  warnIfChanged(module, "--wall", o.wall, std::max(rec->Wall, 0));
  warnIfChanged(module, "--dimskip", o.dimskip, std::max(static_cast<int32_t>(rec->DimSkip), 0));
  if (!InRange(limits::kAmount, o.amount))
    Log.Add(module, kLogWarning, "Option --amount value", o.amount,
            "is outside 0 to 100: dimmed pixels keep brightness", rec->DimAmount, "of 255");
  rec->Display.MirrorX = o.mirrorX;
  rec->Display.MirrorY = o.mirrorY;
  rec->Display.Rotate = static_cast<int32_t>(o.rotate);
  rec->Display.YRes = std::isfinite(o.yresolution) ? o.yresolution : 0;
  // A shift that is not a finite number moves nothing.
  rec->Display.OffsetX = std::isfinite(o.offsetX) ? o.offsetX : 0;
  rec->Display.OffsetY = std::isfinite(o.offsetY) ? o.offsetY : 0;
  rec->Display.StrictFit = o.strictFit;
  rec->Preview = o.preview;
  rec->Islands = o.islands;
  // The command line and the C API refuse values outside the limits; a value
  // that still is outside (a host's own JobSettings) turns its correction off.
  PrintCorrections& c = rec->Corrections;
  c = PrintCorrections{};
  if (InRange(limits::kElephantFoot, o.elephantFoot) && InRange(limits::kElephantFootLayers, double(o.elephantFootLayers)) &&
      InRange(limits::kElephantFootMinWidth, o.elephantFootMinWidth)) {
    c.ElephantFootMM = o.elephantFoot;
    c.ElephantFootLayers = static_cast<int32_t>(o.elephantFootLayers);
    c.ElephantFootMinWidthMM = o.elephantFootMinWidth;
  }
  if (InRange(limits::kXYOffset, o.xyOffset)) c.XYOffsetMM = o.xyOffset;
  if (o.holeOffsetGiven && InRange(limits::kHoleOffset, o.holeOffset)) {
    c.HoleOffsetMM = o.holeOffset;
    c.HoleOffsetGiven = true;
  }
  if (InRange(limits::kXYScale, o.xyScaleX) && InRange(limits::kXYScale, o.xyScaleY)) {
    c.ScaleX = o.xyScaleX;
    c.ScaleY = o.xyScaleY;
  }
  if (InRange(limits::kAAGamma, o.aaGamma)) c.AAGamma = o.aaGamma;
  if (InRange(limits::kMinGrey, double(o.minGrey))) c.MinGrey = static_cast<int32_t>(o.minGrey);
  c.Grey = o.grey;
  // Inputs with their own layers use the thickness for volumes only.
  rec->LayerHeight = o.tickness * 1000;
}

}  // namespace plyframe
