/*
 * Turns the command line, plus an optional config file, into the Options a job runs with, and
 * prints help, version or settings when those are asked for instead. ParseOptions drives it: it
 * expands a config file into command-line words placed before the user's own, applies the log
 * options early, then lets CLI11 parse the combined list through App, which writes straight into
 * the caller's Options. Helpers check compound values, suggest names for mistyped options and warn
 * about values that look like the wrong unit. Since file values become ordinary words, they pass
 * the same checks as typed ones.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "api/setting_limits.h"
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
      // Text that does not begin with a number passes here on purpose: CLI11 checks before it
      // converts, so its own conversion error covers that case.
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (end != text.c_str() && !std::isfinite(v)) return "Value " + text + " is not a finite number";
      return std::string();
    },
    "");  // no name: the help stays as it is

const char* const kFooter =
    "Inputs (by extension, case-sensitive): .stl (ASCII or binary), .3mf, .obj (sliced at --tickness),\n"
    ".slc and .svg (their own layers).\n"
    "Units: --resolution and --yresolution micrometres per pixel, --tickness millimetres, --offset-x and\n"
    "--offset-y millimetres, --amount percent, --wall pixels.  --rotate turns clockwise in the image.\n"
    "--elephant-foot, --elephant-foot-min-width, --xy-offset and --hole-offset millimetres (at most 5).\n"
    "frames/ is plyframe's own scratch folder: it is emptied at every start.\n"
    "Exit status: 0, or with --exit-status 0 converted, 1 failed or refused, 2 usage error.\n";

// A number within a setting's limits (api/setting_limits.h); a value out of
// range or not a finite number is a usage error naming the option.
CLI::Validator InLimits(const SettingRange& r) {
  // The range is captured by value, so the validator stays usable after the reference passed in
  // has gone.
  return CLI::Validator(
      [r](std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // The whole text must be a number: "0.2mm" stops the scan at the first "m" and is refused,
        // and an empty text leaves end at the start and is refused too.
        if (end == text.c_str() || *end != '\0') return std::string(r.name) + " takes a number, not " + text;
        return InRange(r, v) ? std::string() : RangeMessage(r, v);
      },
      "");
}

// "MM[:LAYERS]" of --elephant-foot into o; false with *err naming the option.
bool ParseElephantFoot(const std::string& text, JobSettings* o, std::string* err) {
  // "0.3:4" splits into "0.3" and "4". Without a colon the whole text is the distance and the
  // layer count is "1"; "0.3:" gives an empty count, which is refused below.
  const size_t colon = text.find(':');
  std::string mm = text.substr(0, colon), layers = colon == std::string::npos ? "1" : text.substr(colon + 1);
  // Calling a validator directly returns its error message, and an empty one means the value
  // passed.
  if (InLimits(limits::kElephantFoot)(mm) != "" ) {
    *err = InLimits(limits::kElephantFoot)(mm);
    return false;
  }
  char* end = nullptr;
  const long long n = std::strtoll(layers.c_str(), &end, 10);
  // The empty test is needed because an empty text also leaves *end at the terminator. "2.5" stops
  // at the point and is refused; a count too large for long long comes back as its largest value
  // and fails the range check.
  if (layers.empty() || *end != '\0' || !InRange(limits::kElephantFootLayers, double(n))) {
    *err = "--elephant-foot " + text + ": LAYERS must be a whole number from 1 up to 1000";
    return false;
  }
  // The settings are written once both parts have passed, so a refused value leaves them as they
  // were.
  o->elephantFoot = std::strtod(mm.c_str(), nullptr);
  o->elephantFootLayers = n;
  return true;
}

// "SX[,SY]" of --xy-scale into o.
bool ParseXYScale(const std::string& text, JobSettings* o, std::string* err) {
  // "1.002" scales both axes alike, and "1.002,0.998" sets them apart. The split is at the first
  // comma, so in "1,2,3" the second part is "2,3", which the number check refuses.
  const size_t comma = text.find(',');
  std::string sx = text.substr(0, comma), sy = comma == std::string::npos ? sx : text.substr(comma + 1);
  for (std::string* v : {&sx, &sy}) {
    std::string e = InLimits(limits::kXYScale)(*v);
    if (!e.empty()) {
      *err = e;
      return false;
    }
  }
  // Both parts have passed by now, so a bad second factor cannot leave just the first one changed.
  o->xyScaleX = std::strtod(sx.c_str(), nullptr);
  o->xyScaleY = std::strtod(sy.c_str(), nullptr);
  return true;
}

// The values of --log-level and --log-format.
const std::vector<std::string> kLogLevels = {"error", "warning", "notice", "info"};
const std::vector<std::string> kLogFormats = {"text", "json"};

// Edit distance of two option names, for the nearest name to a mistyped one.
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is enough: after round i, row[j] is the distance between
  // the first i characters of a and the first j of b. The first row is the cost of inserting j
  // characters.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The three candidates are a deletion, an insertion, and a match or replacement. diag keeps
      // the upper-left cell, which the previous step has already overwritten in the row. Two
      // swapped letters count as two edits, so "--widht" is 2 away from "--width".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Ties a CLI11 parser to one Options object. The parser keeps pointers to that object and to the
// positional list beside it, so the Options must outlive the App. Parsing writes the fields
// directly, which means a parse that fails can leave some of them already set.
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
    // Both spellings name one option, so either works in a config file, and either one on the
    // command line overrides the other in the file.
    app.add_option("-t,--tickness,--thickness", o->tickness, "Layer Thickness (default: 0.1)")->check(kFinite);
    app.add_flag("--mirror-x", o->mirrorX, "Mirror the image left-right");
    app.add_flag("--mirror-y", o->mirrorY, "Mirror the image top-bottom");
    app.add_option("--rotate", o->rotate, "Rotate the model clockwise in the image (0, 90, 180, 270)")
        ->check(CLI::IsMember(std::vector<int>(limits::kRotations)));
    // The setting limits' range for the pixel height is the non-negative numbers.
    static_assert(limits::kPixelHeight.min == 0 && !limits::kPixelHeight.minExcluded);
    // Zero is accepted and means square pixels: the job's report then takes the pixel height from
    // --resolution.
    app.add_option("--yresolution", o->yresolution, "Pixel height in micron (default: square pixels)")
        ->check(kFinite)
        ->check(CLI::NonNegativeNumber);
    app.add_option("--offset-x", o->offsetX, "Move the image content right in mm (default: 0)")->check(kFinite);
    app.add_option("--offset-y", o->offsetY, "Move the image content up in mm (default: 0)")->check(kFinite);
    app.add_flag("--strict-fit", o->strictFit, "Convert nothing when the model exceeds the frame");
    app.add_option_function<std::string>(
           "--elephant-foot",
           [o](const std::string& v) {
             std::string err;
             // ValidationError is a CLI11 ParseError, so ParseOptions reports it as a usage error
             // like a failed check on a plain option.
             if (!ParseElephantFoot(v, o, &err)) throw CLI::ValidationError("--elephant-foot", err);
           },
           "Shrink layer 1 by MM (holes grow), fading to 0 at layer LAYERS + 1 (MM[:LAYERS], default LAYERS 1)")
        ->type_name("MM[:LAYERS]");
    app.add_option("--elephant-foot-min-width", o->elephantFootMinWidth,
                   "Features narrower than this (mm) are kept by --elephant-foot (default: 0.2)")
        ->check(InLimits(limits::kElephantFootMinWidth));
    app.add_option("--xy-offset", o->xyOffset, "Grow (+) or shrink (-) every solid region's outline in mm (default: 0)")
        ->check(InLimits(limits::kXYOffset));
    app.add_option_function<double>(
           "--hole-offset",
           [o](double v) {
             // The flag beside the value tells a given offset from the default, where the holes
             // follow --xy-offset. ConfigText relies on it to decide whether to print a value.
             o->holeOffset = v;
             o->holeOffsetGiven = true;
           },
           "Grow (+) or shrink (-) the holes in mm (default: holes shrink by --xy-offset)")
        ->check(InLimits(limits::kHoleOffset));
    app.add_option_function<std::string>(
           "--xy-scale",
           [o](const std::string& v) {
             std::string err;
             if (!ParseXYScale(v, o, &err)) throw CLI::ValidationError("--xy-scale", err);
           },
           "Scale the model about its centre before placement (SX[,SY], default: 1)")
        ->type_name("SX[,SY]");
    app.add_option("--aa-gamma", o->aaGamma,
                   "Edge pixel level = coverage^G; 0 thresholds at 1/2, 1 keeps the coverage (default: 1)")
        ->check(InLimits(limits::kAAGamma));
    app.add_option("--min-grey", o->minGrey, "Edge pixels below this level (0-255) become black (default: 0)")
        ->check(InLimits(limits::kMinGrey));
    app.add_flag("--grey", o->grey, "Write 8-bit greyscale layer images (grey layer colour, no colour mask)");
    app.add_option("--report", o->report, "Write a JSON summary of the conversion to this file");
    app.add_flag("--islands", o->islands, "Warn about regions that touch nothing in the layer below");
    app.add_option("--preview", o->preview, "Write a PNG picture of the model in the frame to this file");
    app.add_flag("--exit-status", o->exitStatus,
                 "Exit with 1 when the conversion failed or was refused, 2 on a usage error (default: always 0)");
    app.add_option("--config", o->config,
                   "Read long options from this file (name = value per line, # comments); the command line "
                   "overrides it");
    app.add_flag("--print-config", o->printConfig, "Print the settings in effect as a config file and exit");
    app.add_option("--scratch", o->scratch,
                   "Scratch directory for this job's layer images (default: frames); a new or empty one, "
                   "so that jobs in one directory run side by side");
    app.add_option("--log-level", o->logLevel,
                   "Records printed on standard error: error, warning, notice (default) or info")
        ->check(CLI::IsMember(kLogLevels));
    app.add_option("--log-format", o->logFormat,
                   "Log lines as text (default: date, time and a JSON record) or json (one JSON object per line)")
        ->check(CLI::IsMember(kLogFormats));
    app.add_flag("--progress", o->progress,
                 "On a terminal: one self-updating progress line, only Errors and Warnings above it");
    app.footer(kFooter);
    helpCmd = app.add_subcommand("help", "Shows a list of commands or help for one command");
    // Words after "help" are accepted and ignored, so "help width" prints the general help instead
    // of failing the parse.
    helpCmd->allow_extras();
    // Bare words are collected so that they do not fail the parse, and the empty group name hides
    // them from the help. ParseOptions uses them to explain a model named without -f.
    app.add_option("args", positional)->group("");
    app.require_subcommand(0, 1);
  }
};

// The known long option nearest to name ("--width" for "--widht"), empty when
// none is near.
std::string NearestOption(CLI::App& app, const std::string& name) {
  std::string best;
  // Only names fewer than 4 edits away count as near. The comparison is strict, so on a tie the
  // option registered first is suggested.
  size_t bestDistance = 4;
  for (const CLI::Option* opt : app.get_options())
    for (const std::string& l : opt->get_lnames())
      if (const size_t d = Distance(name, "--" + l); d < bestDistance) bestDistance = d, best = "--" + l;
  return best;
}

// "; unknown option --widht; did you mean --width?" for the first option in
// args that app does not know; empty when every option is known.
std::string UnknownOptionHint(CLI::App& app, const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    // Words such as -5 or -.5 are negative numbers given as values, for example to --offset-x, not
    // option names.
    if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9') || a[1] == '.') continue;
    // The part from "=" on is cut off, so "--widht=640" is looked up as "--widht".
    const std::string name = a.substr(0, a.find('='));
    // Two-character names such as "-q" get no hint, as the search for a near name compares long
    // names.
    if (name.size() == 2 || app.get_option_no_throw(name) != nullptr) continue;
    const std::string best = NearestOption(app, name);
    return "; unknown option " + name + (best.empty() ? std::string() : "; did you mean " + best + "?");
  }
  return {};
}

// The options of a config file, as command-line words in front of the
// command line's own (which therefore win).  False with *err naming the file
// and line when a line cannot be read or names no option.
bool ConfigArgs(CLI::App& app, const std::string& path, const std::vector<std::string>& given,
                std::vector<std::string>* out, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    *err = "config " + path + ": cannot be read";
    return false;
  }
  auto trim = [](std::string s) {
    // The carriage return is trimmed as well, so files with Windows line ends read the same.
    const size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // The comment is cut before the line is split, so a # ends the value wherever it stands.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // The first "=" splits the line and later ones belong to the value: "output = a=b.zip" gives
    // "a=b.zip". Leading dashes are dropped from the name below, so "--width = 640" is the same as
    // "width = 640".
    std::string name = trim(line.substr(0, eq)), value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    while (!name.empty() && name[0] == '-') name.erase(0, 1);
    const std::string where = "config " + path + " line " + std::to_string(n) + ": ";
    // The lookup adds the two dashes itself, so the short names do not work in a config file: "w =
    // 640" is an unknown option.
    CLI::Option* opt = name.empty() ? nullptr : app.get_option_no_throw("--" + name);
    if (eq == std::string::npos) {
      *err = where + "expected name = value";
      return false;
    }
    // Four real options are refused along with unknown names: a config file cannot pull in another
    // one, nor ask for help, the version or a printout of the settings. They get no suggestion,
    // because their name is not misspelt.
    if (opt == nullptr || name == "config" || name == "print-config" || name == "help" || name == "version") {
      const std::string best = opt == nullptr ? NearestOption(app, "--" + name) : std::string();
      *err = where + "unknown option " + name + (best.empty() ? std::string() : "; did you mean " + best.substr(2) + "?");
      return false;
    }
    // The command line's own value wins.
    bool onCommandLine = false;
    // Options are compared by identity, not by spelling, so "-r 50" overrides "resolution = 100".
    // The file's value has to be dropped, not just placed earlier: CLI11 by default rejects a
    // single-value option given twice.
    for (const std::string& g : given) onCommandLine = onCommandLine || (g.size() > 1 && g[0] == '-' && app.get_option_no_throw(g.substr(0, g.find('='))) == opt);
    if (onCommandLine) continue;
    if (opt->get_expected_max() == 0) {  // a flag
      std::string v = value;
      std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
      // A true value becomes the bare flag. A false one adds no word, which has the same effect as
      // leaving the line out.
      if (v == "true" || v == "1" || v == "yes" || v == "on") {
        out->push_back("--" + name);
      } else if (!(v == "false" || v == "0" || v == "no" || v == "off")) {
        *err = where + name + " takes true or false, not " + value;
        return false;
      }
    } else {
      // Name and value go in as two words, as if "--width 640" had been typed. A value may
      // therefore contain spaces without any quoting.
      out->push_back("--" + name);
      out->push_back(value);
    }
  }
  return true;
}

// The settings in effect, as a config file.
std::string ConfigText(const Options& o) {
  std::ostringstream s;
  auto num = [](double v) {
    std::ostringstream t;
    // 17 significant digits are enough to read back exactly the same double, at the price of 0.1
    // being printed as 0.10000000000000001.
    t.precision(17);
    t << v;
    return t.str();
  };
  auto b = [](bool v) { return v ? "true" : "false"; };
  s << "# plyframe " << PLYFRAME_VERSION << " settings\n";
  // The names must match the long options registered in App, since ConfigArgs looks them up when
  // the text is read back; a new option needs its entry here too. --config and --print-config are
  // left out because ConfigArgs refuses them. An offset for holes that was not given is printed as
  // a comment: a real line would mark it as given and stop the holes following --xy-offset.
  s << "file = " << o.file << "\nresolution = " << num(o.resolution) << "\nwidth = " << o.width
    << "\nheight = " << o.height << "\nskipcenter = " << b(o.skipcenter) << "\nzeropadding = " << b(o.zeropadding)
    << "\noutput = " << o.output << "\ndimming = " << o.dimming << "\namount = " << num(o.amount)
    << "\nwall = " << o.wall << "\ndimskip = " << o.dimskip << "\ntickness = " << num(o.tickness)
    << "\nmirror-x = " << b(o.mirrorX) << "\nmirror-y = " << b(o.mirrorY) << "\nrotate = " << o.rotate
    << "\nyresolution = " << num(o.yresolution) << "\noffset-x = " << num(o.offsetX)
    << "\noffset-y = " << num(o.offsetY) << "\nstrict-fit = " << b(o.strictFit) << "\nreport = " << o.report
    << "\nislands = " << b(o.islands) << "\npreview = " << o.preview << "\nexit-status = " << b(o.exitStatus)
    << "\nscratch = " << o.scratch << "\nlog-level = " << o.logLevel << "\nlog-format = " << o.logFormat
    << "\nprogress = " << b(o.progress) << "\nelephant-foot = " << num(o.elephantFoot) << ":" << o.elephantFootLayers
    << "\nelephant-foot-min-width = " << num(o.elephantFootMinWidth) << "\nxy-offset = " << num(o.xyOffset)
    << (o.holeOffsetGiven ? "\nhole-offset = " + num(o.holeOffset) : std::string("\n# hole-offset = (holes follow xy-offset)"))
    << "\nxy-scale = " << num(o.xyScaleX) << "," << num(o.xyScaleY) << "\naa-gamma = " << num(o.aaGamma)
    << "\nmin-grey = " << o.minGrey << "\ngrey = " << b(o.grey) << "\n";
  return s.str();
}

// Warnings for values that are likely in the wrong unit.
void WarnUnitSlips(const Options& o) {
  // The default precision of six digits suits a message, unlike the exact form ConfigText needs.
  auto num = [](double v) {
    std::ostringstream t;
    t << v;
    return t.str();
  };
  // These checks only warn; the value is used as given. Here 0.05 was probably meant as
  // millimetres, and the message offers 50. Zero and negative values are not treated as unit
  // slips.
  if (o.resolution > 0 && o.resolution < 1)
    Log.Add(kModule, kLogWarning, "Option --resolution value " + num(o.resolution) +
                                      " is below 1 micrometre per pixel; it takes micrometres: " + num(o.resolution) +
                                      " mm would be " + num(o.resolution * 1000));
  // A value such as 50000 reads as nanometres, for which the message offers 50.
  if (o.resolution > 1000)
    Log.Add(kModule, kLogWarning, "Option --resolution value " + num(o.resolution) +
                                      " is above 1000 micrometres (1 mm) per pixel; it takes micrometres: " +
                                      num(o.resolution) + " nm would be " + num(o.resolution / 1000));
  // A value such as 50 reads as micrometres, for which the message offers 0.05.
  if (o.tickness > 1)
    Log.Add(kModule, kLogWarning, "Option --tickness value " + num(o.tickness) +
                                      " is above 1 mm; it takes millimetres: " + num(o.tickness) +
                                      " um would be " + num(o.tickness / 1000));
  // A value such as 0.0001 reads as metres, for which the message offers 0.1.
  if (o.tickness > 0 && o.tickness < 0.001)
    Log.Add(kModule, kLogWarning, "Option --tickness value " + num(o.tickness) +
                                      " is below 1 micrometre; it takes millimetres: " + num(o.tickness) +
                                      " m would be " + num(o.tickness * 1000));
}

}  // namespace

// A larger level lets more through: the job takes the smaller of two levels to narrow the output
// to Errors and Warnings. "info" maps to the largest value of the type so that no level is held
// back, and "notice" shares the fallback with unknown names.
int8_t PrintLevel(const std::string& name) {
  if (name == "error") return kLogError;
  if (name == "warning") return kLogWarning;
  if (name == "info") return INT8_MAX;
  return kLogNotice;
}

// Scans the raw arguments because RunJob needs the answer after a usage error, when the parse may
// have stopped before it reached the flag. Only the command line is looked at, not a config file,
// and the scan ends at "--", after which words are no longer options.
bool ExitStatusAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--exit-status") return true;
  }
  return false;
}

std::string HelpText() {
  // Declared before the App, which holds pointers into it and so must be destroyed first.
  Options o;
  App a(&o);
  return a.app.help();
}

// Run means the settings are in *opts, though the file may still be empty, which RunJob answers
// with the help. Done means that what was asked for has been printed, and BadUsage that the error
// has been both printed and logged. The steps depend on their order: config words must exist
// before the parse, and the log options must be applied before anything is logged.
ParseOutcome ParseOptions(int argc, char** argv, Options* opts) {
  App a(opts);
  // The program name is skipped, and with argc 0 the range is simply empty.
  const std::vector<std::string> given(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Options from a config file go in front of the command line's own.
  std::vector<std::string> words;
  std::string configError;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& g = given[i];
    std::string path;
    // Both "--config FILE" and "--config=FILE" are recognised; the second form's path starts after
    // its 9-character prefix. A final --config without a path is left for the parser to reject.
    if (g == "--config" && i + 1 < given.size()) path = given[i + 1];
    else if (g.rfind("--config=", 0) == 0) path = g.substr(9);
    // The first bad file ends the loop, but its error is held back until the log options below
    // have been applied.
    if (!path.empty() && !ConfigArgs(a.app, path, given, &words, &configError)) break;
  }
  // The log's form and level as asked, also for the records of a command
  // line that cannot be parsed (a valid value only).
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& g = given[i];
    // The value is what follows "=", or else the next word. It is worked out for every word but
    // used only when the word begins with one of the two log option names.
    const std::string v = g.rfind("--log-format=", 0) == 0 || g.rfind("--log-level=", 0) == 0
                              ? g.substr(g.find('=') + 1)
                              : i + 1 < given.size() ? given[i + 1] : std::string();
    const auto known = [&v](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), v) != names.end();
    };
    // An unknown value changes nothing here and is reported by the parse. Log options from a
    // config file take effect only after a successful parse.
    if (g.rfind("--log-format", 0) == 0 && known(kLogFormats))
      Log.SetPrintFormat(v == "json" ? LogFormat::Json : LogFormat::Text);
    if (g.rfind("--log-level", 0) == 0 && known(kLogLevels))
      Log.SetPrintLevel(PrintLevel(v));
  }
  auto usage = [&](const std::string& what) {
    std::cout << "Incorrect Usage. " << what << "\n\n" << a.app.help();
    // A host reads the log, not the help text.
    Log.Add(kModule, kLogError, "Incorrect Usage.", what);
    return ParseOutcome::BadUsage;
  };
  // Reported only now, so that the Error record already has the format and level asked for on the
  // command line.
  if (!configError.empty()) return usage(configError);
  words.insert(words.end(), given.begin(), given.end());
  // The parser wants an argv-style array. Its entries point into the strings of words, so words
  // must not be changed from here until the parse is over.
  std::vector<char*> args = {argc > 0 ? argv[0] : const_cast<char*>(kName)};
  for (std::string& w : words) args.push_back(w.data());
  try {
    // CLI11 signals help and version requests with exceptions that derive from ParseError, so
    // their handlers must come before the general one, or asking for help would count as a usage
    // error.
    a.app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::CallForHelp&) {
    std::cout << a.app.help();
    return ParseOutcome::Done;
  } catch (const CLI::CallForVersion&) {
    std::cout << a.app.version() << "\n";
    return ParseOutcome::Done;
  } catch (const CLI::ParseError& e) {
    // Only the user's own words are searched for a misspelt name, because ConfigArgs has already
    // checked the names in a config file.
    return usage(e.what() + UnknownOptionHint(a.app, given));
  }
  if (a.helpCmd->parsed()) {
    // The text comes from a fresh App: once a subcommand has been parsed, CLI11's help() passes
    // the request on to it and would describe "help" itself.
    std::cout << HelpText();
    return ParseOutcome::Done;
  }
  // Placed after the full parse, so the printout shows the config file and the command line
  // already merged and checked.
  if (opts->printConfig) {
    std::cout << ConfigText(*opts);
    return ParseOutcome::Done;
  }
  // From here on records are printed as asked.
  Log.SetPrintLevel(PrintLevel(opts->logLevel));
  Log.SetPrintFormat(opts->logFormat == "json" ? LogFormat::Json : LogFormat::Text);
  // A model named without -f is otherwise ignored in silence.
  if (opts->file.empty() && !a.positional.empty())
    Log.Add(kModule, kLogError, "the model file is given with -f/--file");
  // Called after the print level is set, so that --log-level error keeps these warnings off
  // standard error.
  WarnUnitSlips(*opts);
  return ParseOutcome::Run;
}

}  // namespace plyframe::cli
