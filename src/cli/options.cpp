#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "plyframe/log.h"
#include "plyframe/version.h"

namespace plyframe::cli {

namespace {

constexpr const char* kName = "plyframe";
constexpr const char* kModule = "Job";

// A number option must be finite: "nan" or "inf" would be taken and then
// quietly ignored or spread through the placement.
const CLI::Validator kFinite(
    [](std::string& text) {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (end != text.c_str() && !std::isfinite(v)) return "Value " + text + " is not a finite number";
      return std::string();
    },
    "");  // no name: the help stays as it is

struct App {
  CLI::App app{"plyframe STL/SLC/SVG to PNG converter", kName};
  CLI::App* helpCmd = nullptr;
  std::vector<std::string> positional;  // ignored: the input comes from --file only

  explicit App(Options* o) {
    app.set_help_flag("-h,--help", "show help");
    app.set_version_flag("-v,--version", std::string(kName) + " version " + PLYFRAME_VERSION, "print the version");
    app.add_option("-f,--file", o->file, "STL / SLC / SVG file to parse");
    app.add_option("-r,--resolution", o->resolution, "XY Resolution in micron (default: 100)")->check(kFinite);
    app.add_option("-w,--width", o->width, "Output frame width (default: 1920)");
    app.add_option("-e,--height", o->height, "Output frame height (default: 1080)");
    app.add_flag("-s,--skipcenter", o->skipcenter, "Skip auto center feature");
    app.add_flag("-z,--zeropadding", o->zeropadding, "Zero padding to make filename's width same");
    app.add_option("-o,--output", o->output, "Output ZIP file name (default: frames.zip)");
    app.add_option("-d,--dimming", o->dimming, "Pixel dimming (0: Disable, 1: Checkerboard, 2: Homogeneous)");
    app.add_option("-a,--amount", o->amount, "Dimming Amount Percentage (default: 0)")->check(kFinite);
    app.add_option("-l,--wall", o->wall, "Dimming Wall (default: 0)");
    app.add_option("-i,--dimskip", o->dimskip, "Dimming Skip Layers (default: 0)");
    app.add_option("-t,--tickness,--thickness", o->tickness, "Layer Thickness (default: 0.1)")->check(kFinite);
    app.add_flag("--mirror-x", o->mirrorX, "Mirror the image left-right");
    app.add_flag("--mirror-y", o->mirrorY, "Mirror the image top-bottom");
    app.add_option("--rotate", o->rotate, "Rotate the model clockwise in the image (0, 90, 180, 270)")
        ->check(CLI::IsMember({0, 90, 180, 270}));
    app.add_option("--yresolution", o->yresolution, "Pixel height in micron (default: square pixels)")
        ->check(kFinite)
        ->check(CLI::NonNegativeNumber);
    app.add_option("--offset-x", o->offsetX, "Move the image content right in mm (default: 0)")->check(kFinite);
    app.add_option("--offset-y", o->offsetY, "Move the image content up in mm (default: 0)")->check(kFinite);
    app.add_flag("--strict-fit", o->strictFit, "Convert nothing when the model exceeds the frame");
    app.add_option("--report", o->report, "Write a JSON summary of the conversion to this file");
    app.add_flag("--islands", o->islands, "Warn about regions that touch nothing in the layer below");
    app.add_option("--preview", o->preview, "Write a PNG picture of the model in the frame to this file");
    app.add_flag("--exit-status", o->exitStatus,
                 "Exit with 1 when the conversion failed or was refused, 2 on a usage error (default: always 0)");
    helpCmd = app.add_subcommand("help", "Shows a list of commands or help for one command");
    helpCmd->allow_extras();
    app.add_option("args", positional)->group("");
    app.require_subcommand(0, 1);
  }
};

}  // namespace

bool ExitStatusAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--exit-status") return true;
  }
  return false;
}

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

}  // namespace plyframe::cli
