// The account of one conversion job: the Notice that ends it ("Summary: ...")
// and the same as a JSON report.  The converter's part comes from its result
// and layers; the job adds what only it knows (the archive, the time, the
// records of the whole job).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/job_settings.h"
#include "plyframe/converter.h"

namespace plyframe {

struct Report {
  ConversionStatus status = ConversionStatus::Refused;
  std::string input;
  JobSettings settings;  // the option values used
  int32_t frameWidth = 0, frameHeight = 0;  // pixels
  double pitchXUM = 0, pitchYUM = 0;        // micrometres per pixel, across and down
  double layerHeightMM = 0;
  int64_t layersWritten = 0;  // images written by this run
  int64_t layersMissing = 0, layersEmpty = 0, layersNone = 0;
  uint64_t errors = 0, warnings = 0, repairs = 0;
  std::vector<std::string> errorTexts;  // the first Error messages, repairs aside
  bool hasExtent = false;
  Boundries extent;  // millimetres, as read
  bool clipped = false;
  double resinML = 0;        // drawn area x layer height
  double modelVolumeML = 0;  // contour areas x layer height (overlapping shells twice)
  double largestLayerMM2 = 0;
  std::string archive;        // empty: no archive (a library run)
  int64_t archiveBytes = -1;  // -1: the archive is missing
  double wallSeconds = std::numeric_limits<double>::quiet_NaN();
  uint64_t logLinesDropped = 0;  // printed lines standard error did not take in time
  bool islandsChecked = false;
  int64_t islands = 0, islandLayers = 0;
  std::string preview;  // the preview picture asked for; empty: none
  bool previewWritten = false;
  std::vector<LayerOutcome> layers;  // entry k - 1 belongs to layer k
};

// The report of a conversion that ran (after SliceRender returned): its
// status, counts and layers; the archive and the time are left to the job.
Report ReportOf(const Converter& rec, const JobSettings& settings);

// The Notice text: "Summary: 3 layers written, 0 missing, 0 errors, 0
// warnings, extent 20 x 20 x 10 mm, clipped no, resin 4 ml, largest layer
// 400 mm2, archive frames.zip 1234 bytes, wall 0.05 s" (with ", N repairs",
// ", N empty" and ", N none" after the warnings when there are any, and the
// islands before the archive when checked).
std::string SummaryMessage(const Report& r);

// The same as one JSON object, with per-layer area, state and islands.
std::string ReportJson(const Report& r);

}  // namespace plyframe
