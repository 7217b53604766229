// Command-line options of the conversion job and their mapping onto a
// converter record.
#pragma once

#include <cstdint>
#include <string>

#include "plyframe/converter.h"

namespace plyframe::cli {

struct Options {
  std::string file;                    // -f, --file
  double resolution = 100;             // -r, --resolution (micrometres per pixel)
  int64_t width = 1920;                // -w, --width
  int64_t height = 1080;               // -e, --height
  bool skipcenter = false;             // -s, --skipcenter
  bool zeropadding = false;            // -z, --zeropadding
  std::string output = "frames.zip";   // -o, --output
  int64_t dimming = 0;                 // -d, --dimming
  double amount = 0;                   // -a, --amount
  int64_t wall = 0;                    // -l, --wall
  int64_t dimskip = 0;                 // -i, --dimskip
  double tickness = 0.1;               // -t, --tickness (millimetres)
  // Display geometry, fit and job report (long names only).
  bool mirrorX = false;                // --mirror-x
  bool mirrorY = false;                // --mirror-y
  int64_t rotate = 0;                  // --rotate 0|90|180|270
  double yresolution = 0;              // --yresolution (micrometres; 0: square pixels)
  double offsetX = 0;                  // --offset-x (millimetres)
  double offsetY = 0;                  // --offset-y (millimetres)
  bool strictFit = false;              // --strict-fit
  std::string report;                  // --report FILE (JSON)
  bool islands = false;                // --islands
  std::string preview;                 // --preview FILE.png
};

enum class ParseOutcome {
  Run,        // options parsed, run the job
  Done,       // help, version or the help command was shown
  BadUsage,   // a malformed option: "Incorrect Usage." and the help were shown
};

// Parses argv; help, version and usage errors are printed on standard output.
ParseOutcome ParseOptions(int argc, char** argv, Options* opts);
// The application help text.
std::string HelpText();

// Brightness kept by dimming: 255 - amount * 2.55, truncated to a 32-bit
// integer, low 8 bits (amounts outside 0..100 wrap).
uint8_t DimAmountFromPercent(double amount);
// Copies the options into a fresh record (Thickness only for STL records).
void ApplyOptions(const Options& opts, Converter* rec);

}  // namespace plyframe::cli
