// The account of one conversion that the job gives at its end: one Notice
// record (module "Job") and, on request, the same as a JSON report file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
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
  std::string preview;                // the preview picture asked for; empty: none
  bool previewWritten = false;        // it is there at the end
};

// The per-layer part from a finished conversion: its layer count, tally,
// extent and fit, the area of one image pixel in square millimetres and
// the layer height in millimetres (the STL thickness; for SLC and SVG
// input the job's --tickness, which they do not slice by).
void SummariseLayers(int32_t layerCount, const std::vector<LayerTally::Entry>& tally,
                     double mm2PerPixel, double layerHeightMM, JobSummary* s);
// The Notice text: "Summary: 3 layers written, 0 missing, 0 errors, 0
// warnings, extent 20 x 20 x 10 mm, clipped no, resin 4 ml, largest layer
// 400 mm2, archive frames.zip 1234 bytes, wall 0.05 s".
std::string SummaryMessage(const JobSummary& s);
// The same as one JSON object, with per-layer area and outcome.
std::string SummaryJson(const JobSummary& s);
// Writes text to path through path + ".tmp", renamed into place.  False
// with the reason in *err when it could not.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* err);

// ---- The job's use of the above.

// Asks tally for the island check, with one Warning per layer that has
// islands, under the converter's module (from the file extension).
void CheckIslands(const Converter& rec, const std::string& extension, LayerTally* tally);
// The summary of a finished conversion, all but the archive, the time and
// the record counts.
JobSummary SummariseConversion(const Converter& rec, const Options& opts,
                               const std::vector<LayerTally::Entry>& tally);
// Completes s, logs the Notice and writes the report when asked.
void FinishSummary(JobSummary& s, const Options& opts, const std::string& zipPath,
                   std::chrono::steady_clock::time_point started, uint64_t errorsBefore,
                   uint64_t warningsBefore);

}  // namespace plyframe::cli
