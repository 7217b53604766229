// The settings of one conversion as the command line and the C API take
// them: the command line's units and defaults, and their one mapping onto a
// converter record.
#pragma once

#include <cstdint>
#include <string>

#include "plyframe/converter.h"

namespace plyframe {

struct JobSettings {
  std::string file;           // input model or slice file
  double resolution = 100;    // micrometres per pixel (the pixel width)
  int64_t width = 1920;       // frame width, pixels
  int64_t height = 1080;      // frame height, pixels
  bool skipcenter = false;    // true: the model is not centred on the plate
  int64_t dimming = 0;        // 0 off, 1 checkerboard, 2 homogeneous
  double amount = 0;          // dimming amount, percent
  int64_t wall = 0;           // undimmed band along edges, pixels
  int64_t dimskip = 0;        // layers 1 .. dimskip are not dimmed
  double tickness = 0.1;      // layer thickness, millimetres
  bool mirrorX = false;       // mirror the image left-right
  bool mirrorY = false;       // mirror the image top-bottom
  int64_t rotate = 0;         // degrees clockwise in the image: 0, 90, 180, 270
  double yresolution = 0;     // pixel height, micrometres; 0: square pixels
  double offsetX = 0;         // millimetres the image content moves right
  double offsetY = 0;         // millimetres it moves up
  bool strictFit = false;     // a model that exceeds the frame is refused
  std::string preview;        // preview picture to write; empty: none
  bool islands = false;       // check every layer for islands
  // Print corrections (plyframe/corrections.h), millimetres.
  double elephantFoot = 0;            // layer 1 shrunk by it ...
  int64_t elephantFootLayers = 1;     // ... fading to 0 at this layer + 1
  double elephantFootMinWidth = 0.2;  // narrower features are kept
  double xyOffset = 0;                // outer boundaries grow by it
  double holeOffset = 0;              // holes grow by it, when holeOffsetGiven
  bool holeOffsetGiven = false;       // else holes shrink by xyOffset
  double xyScaleX = 1, xyScaleY = 1;  // about the model's centre
  double aaGamma = 1;                 // edge level = coverage^aaGamma
  int64_t minGrey = 0;                // levels below it become 0
  bool grey = false;                  // 8-bit greyscale layer images
};

// The extension of the last path element from its last "." on ("part.stl"
// gives ".stl"); empty when that element has no ".".
std::string FileExtension(const std::string& path);

// Brightness kept by dimming: 255 - amount * 2.55, truncated to a 32-bit
// integer, low 8 bits (amounts outside 0..100 wrap; NaN gives 0).
uint8_t DimAmountFromPercent(double amount);

// The settings a record holds, in the command line's units (the dimming
// amount as the percentage its brightness stands for).
JobSettings SettingsOf(const Converter& rec);

// Copies the settings into a fresh record (the thickness only into records
// that slice).  Values that do not fit their field are used as the field
// takes them, each with one Warning under module saying so.
void ApplySettings(const JobSettings& s, Converter* rec, const char* module = "Job");

}  // namespace plyframe
