#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "plyframe/log.h"
#include "plyframe/stl.h"

namespace plyframe::cli {

namespace {

constexpr const char* kName = "plyframe";
constexpr const char* kVersion = "1.0.1";
constexpr const char* kModule = "Job";

// One Warning when an option's value is not the one the conversion uses
// (integers wrap into their fields as the command line's contract says).
template <class Given, class Used>
void warnIfChanged(const char* option, Given given, Used used) {
  if (static_cast<long double>(given) == static_cast<long double>(used)) return;
  Log.Add(kModule, kLogWarning, "Option", option, "value", given, "is used as", used);
}

struct App {
  CLI::App app{"plyframe STL/SLC/SVG to PNG converter", kName};
  CLI::App* helpCmd = nullptr;
  std::vector<std::string> positional;  // ignored: the input comes from --file only

  explicit App(Options* o) {
    app.set_help_flag("-h,--help", "show help");
    app.set_version_flag("-v,--version", std::string(kName) + " version " + kVersion, "print the version");
    app.add_option("-f,--file", o->file, "STL / SLC / SVG file to parse");
    app.add_option("-r,--resolution", o->resolution, "XY Resolution in micron (default: 100)");
    app.add_option("-w,--width", o->width, "Output frame width (default: 1920)");
    app.add_option("-e,--height", o->height, "Output frame height (default: 1080)");
    app.add_flag("-s,--skipcenter", o->skipcenter, "Skip auto center feature");
    app.add_flag("-z,--zeropadding", o->zeropadding, "Zero padding to make filename's width same");
    app.add_option("-o,--output", o->output, "Output ZIP file name (default: frames.zip)");
    app.add_option("-d,--dimming", o->dimming, "Pixel dimming (0: Disable, 1: Checkerboard, 2: Homogeneous)");
    app.add_option("-a,--amount", o->amount, "Dimming Amount Percentage (default: 0)");
    app.add_option("-l,--wall", o->wall, "Dimming Wall (default: 0)");
    app.add_option("-i,--dimskip", o->dimskip, "Dimming Skip Layers (default: 0)");
    app.add_option("-t,--tickness,--thickness", o->tickness, "Layer Thickness (default: 0.1)");
    app.add_flag("--mirror-x", o->mirrorX, "Mirror the image left-right");
    app.add_flag("--mirror-y", o->mirrorY, "Mirror the image top-bottom");
    app.add_option("--rotate", o->rotate, "Rotate the model clockwise in the image (0, 90, 180, 270)")
        ->check(CLI::IsMember({0, 90, 180, 270}));
    app.add_option("--yresolution", o->yresolution, "Pixel height in micron (default: square pixels)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--offset-x", o->offsetX, "Move the image content right in mm (default: 0)");
    app.add_option("--offset-y", o->offsetY, "Move the image content up in mm (default: 0)");
    app.add_flag("--strict-fit", o->strictFit, "Convert nothing when the model exceeds the frame");
    app.add_option("--report", o->report, "Write a JSON summary of the conversion to this file");
    app.add_flag("--islands", o->islands, "Warn about regions that touch nothing in the layer below");
    app.add_option("--preview", o->preview, "Write a PNG picture of the model in the frame to this file");
    helpCmd = app.add_subcommand("help", "Shows a list of commands or help for one command");
    helpCmd->allow_extras();
    app.add_option("args", positional)->group("");
    app.require_subcommand(0, 1);
  }
};

}  // namespace

std::string HelpText() {
  Options o;
  App a(&o);
  return a.app.help();
}

ParseOutcome ParseOptions(int argc, char** argv, Options* opts) {
  App a(opts);
  try {
    a.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << a.app.help();
    return ParseOutcome::Done;
  } catch (const CLI::CallForVersion&) {
    std::cout << a.app.version() << "\n";
    return ParseOutcome::Done;
  } catch (const CLI::ParseError& e) {
    std::cout << "Incorrect Usage. " << e.what() << "\n\n" << a.app.help();
    // A host reads the log, not the help text.
    Log.Add(kModule, kLogError, "Incorrect Usage.", e.what());
    return ParseOutcome::BadUsage;
  }
  if (a.helpCmd->parsed()) {
    std::cout << HelpText();
    return ParseOutcome::Done;
  }
  // A model named without -f is otherwise ignored in silence.
  if (opts->file.empty() && !a.positional.empty())
    Log.Add(kModule, kLogError, "the model file is given with -f/--file");
  return ParseOutcome::Run;
}

uint8_t DimAmountFromPercent(double amount) {
  double v = 255 - amount * 2.55;
  // Out-of-range and NaN conversions give the 32-bit minimum, as the
  // processor's truncating conversion does.
  int32_t t = (std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0) ? static_cast<int32_t>(v)
                                                                           : INT32_MIN;
  return static_cast<uint8_t>(static_cast<uint32_t>(t) & 0xFF);
}

void ApplyOptions(const Options& o, Converter* rec) {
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

  warnIfChanged("--width", o.width, rec->PWidth);
  warnIfChanged("--height", o.height, rec->PHeight);
  warnIfChanged("--dimming", o.dimming, rec->Dimming);
  // Dimming counts a negative wall as 0 and compares the layer number with
  // the skip count as a signed 32-bit value.
  warnIfChanged("--wall", o.wall, std::max(rec->Wall, 0));
  warnIfChanged("--dimskip", o.dimskip, std::max(static_cast<int32_t>(rec->DimSkip), 0));
  if (!(o.amount >= 0 && o.amount <= 100))
    Log.Add(kModule, kLogWarning, "Option --amount value", o.amount,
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
}

}  // namespace plyframe::cli
