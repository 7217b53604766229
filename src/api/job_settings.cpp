#include "api/job_settings.h"

#include <algorithm>
#include <cmath>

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
  if (!(o.amount >= 0 && o.amount <= 100))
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
  // Inputs with their own layers use the thickness for volumes only.
  rec->LayerHeight = o.tickness * 1000;
}

}  // namespace plyframe
