// The account of one conversion that the job gives at its end: one Notice
// record (module "Job") and, on request, the same as a JSON report file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "plyframe/converter.h"
#include "render/layer_tally.h"

namespace plyframe::cli {

struct JobSummary {
  int64_t layersWritten = 0;
  int64_t layersMissing = 0;
  uint64_t errors = 0, warnings = 0;  // records logged during the job
  bool hasExtent = false;
  Boundries extent;                   // millimetres, as read
  bool clipped = false;
  double resinML = 0;                 // sum of solid area x layer height
  double largestLayerMM2 = 0;
  std::string archive;
  int64_t archiveBytes = -1;          // -1: the archive is missing
  double wallSeconds = 0;
  std::vector<double> layerAreaMM2;   // entry k - 1 belongs to layer k
  std::vector<bool> layerWritten;
  bool islandsChecked = false;
  int64_t islands = 0;                // regions over all layers
  int64_t islandLayers = 0;           // layers with at least one
  std::vector<int32_t> layerIslands;  // per layer, when checked
};

// The per-layer part from a finished conversion: its layer count, tally,
// extent and fit, the area of one image pixel in square millimetres and
// the layer height in millimetres (the STL thickness; for SLC and SVG
// input the job's --tickness, which they do not slice by).
void SummariseLayers(int32_t layerCount, const std::vector<LayerTally::Entry>& tally,
                     double mm2PerPixel, double layerHeightMM, JobSummary* s);
// A number rounded for people: up to three decimals, no trailing zeros.
std::string SummaryNumber(double v);
// The Notice text: "Summary: 3 layers written, 0 missing, 0 errors, 0
// warnings, extent 20 x 20 x 10 mm, clipped no, resin 4 ml, largest layer
// 400 mm2, archive frames.zip 1234 bytes, wall 0.05 s".
std::string SummaryMessage(const JobSummary& s);
// The same as one JSON object, with per-layer area and outcome.
std::string SummaryJson(const JobSummary& s);
// Writes text to path through path + ".tmp", renamed into place.  False
// with the reason in *err when it could not.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* err);

}  // namespace plyframe::cli
