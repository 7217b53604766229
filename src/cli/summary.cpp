/*
 * Gathers the figures of a finished conversion and reports them as a log line and, on request, as
 * JSON. CheckIslands comes before the conversion, as it hooks a callback into the tally.
 * Afterwards SummariseConversion reads the converter and the options and lets SummariseLayers add
 * up the tally. FinishSummary completes the same JobSummary with archive size, time and log
 * counts, then logs and writes it, so the archive must be in place by then.
 */
#include "cli/summary.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/rename_into_place.h"
#include "plyframe/log.h"
#include "plyframe/stl.h"

namespace plyframe::cli {

namespace {

// Shortest text that reads back as v; "null" for a value JSON cannot hold.
std::string Number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  // The longest shortest form of a double takes 24 characters, so buf cannot run out.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Rounded for people: up to three decimals, no trailing zeros.
std::string Rounded(double v) {
  if (!std::isfinite(v)) return Number(v) == "null" ? "unknown" : Number(v);
  char buf[64];
  // Fixed notation of a huge value would overrun buf and be cut; 1e300 alone has 301 digits before
  // the point.
  if (std::fabs(v) >= 1e12) {
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
  }
  // "2.500" becomes "2.5". "10.000" becomes "10." and then "10", because the stripping stops at
  // the point and spares the zeros before it. -0.0001 prints as "-0.000" and ends as "0".
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string JsonString(std::string_view v) {
  std::string out = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace


void SummariseLayers(int32_t layerCount, const std::vector<LayerTally::Entry>& tally,
                     double mm2PerPixel, double layerHeightMM, JobSummary* s) {
  // The longer of the announced count and the tally wins. With 10 layers announced and 8 tallied
  // as written, the last two keep area 0 and count as missing.
  const size_t n = std::max<size_t>(layerCount > 0 ? size_t(layerCount) : 0, tally.size());
  s->layerAreaMM2.assign(n, 0.0);
  s->layerWritten.assign(n, false);
  s->layersWritten = 0;
  double areaSum = 0;
  s->largestLayerMM2 = 0;
  for (size_t i = 0; i < tally.size(); ++i) {
    const double area = tally[i].solidArea * mm2PerPixel;
    s->layerAreaMM2[i] = area;
    s->layerWritten[i] = tally[i].written;
    if (tally[i].written) ++s->layersWritten;
    // An infinite or NaN area stays in the per-layer list but is kept out of the totals, which it
    // would spoil.
    if (std::isfinite(area) && area > 0) {
      areaSum += area;
      s->largestLayerMM2 = std::max(s->largestLayerMM2, area);
    }
  }
  s->layersMissing = static_cast<int64_t>(n) - s->layersWritten;
  s->islands = s->islandLayers = 0;
  // Left empty when islands were not checked; SummaryJson reads it only under the same flag.
  s->layerIslands.assign(s->islandsChecked ? n : 0, 0);
  for (size_t i = 0; i < tally.size() && s->islandsChecked; ++i) {
    const int32_t k = tally[i].islands > 0 ? tally[i].islands : 0;
    s->layerIslands[i] = k;
    s->islands += k;
    if (k > 0) ++s->islandLayers;
  }
  // mm3 to ml.
  s->resinML = areaSum * layerHeightMM / 1000;
}

// The islands part appears only when they were checked, and a negative archiveBytes reads as
// "missing".
std::string SummaryMessage(const JobSummary& s) {
  std::string m = "Summary: " + std::to_string(s.layersWritten) + " layers written, " +
                  std::to_string(s.layersMissing) + " missing, " + std::to_string(s.errors) +
                  " errors, " + std::to_string(s.warnings) + " warnings, extent ";
  if (s.hasExtent) {
    const Boundries& b = s.extent;
    m += Rounded(double(b.Xmax) - b.Xmin) + " x " + Rounded(double(b.Ymax) - b.Ymin) + " x " +
         Rounded(double(b.Zmax) - b.Zmin) + " mm";
  } else {
    m += "none";
  }
  m += ", clipped ";
  m += s.clipped ? "yes" : "no";
  m += ", resin " + Rounded(s.resinML) + " ml, largest layer " + Rounded(s.largestLayerMM2) +
       " mm2, " +
       (s.islandsChecked ? "islands " + std::to_string(s.islands) + " on " + std::to_string(s.islandLayers) +
                               " layers, "
                         : std::string()) +
       "archive " + s.archive + " " +
       (s.archiveBytes >= 0 ? std::to_string(s.archiveBytes) + " bytes" : std::string("missing")) +
       ", wall " + Rounded(s.wallSeconds) + " s";
  return m;
}

// Each line before "layers" ends in a comma, which holds because that array is always written
// last. A new optional key therefore belongs above it.
std::string SummaryJson(const JobSummary& s) {
  std::string j = "{\n";
  j += "  \"layersWritten\": " + std::to_string(s.layersWritten) + ",\n";
  j += "  \"layersMissing\": " + std::to_string(s.layersMissing) + ",\n";
  j += "  \"errors\": " + std::to_string(s.errors) + ",\n";
  j += "  \"warnings\": " + std::to_string(s.warnings) + ",\n";
  if (s.hasExtent) {
    const Boundries& b = s.extent;
    j += "  \"extentMM\": {\"x\": " + Number(double(b.Xmax) - b.Xmin) +
         ", \"y\": " + Number(double(b.Ymax) - b.Ymin) + ", \"z\": " + Number(double(b.Zmax) - b.Zmin) +
         ", \"min\": [" + Number(b.Xmin) + ", " + Number(b.Ymin) + ", " + Number(b.Zmin) +
         "], \"max\": [" + Number(b.Xmax) + ", " + Number(b.Ymax) + ", " + Number(b.Zmax) + "]},\n";
  } else {
    j += "  \"extentMM\": null,\n";
  }
  j += std::string("  \"clipped\": ") + (s.clipped ? "true" : "false") + ",\n";
  j += "  \"resinML\": " + Number(s.resinML) + ",\n";
  j += "  \"largestLayerMM2\": " + Number(s.largestLayerMM2) + ",\n";
  j += "  \"archive\": {\"name\": " + JsonString(s.archive) + ", \"bytes\": " +
       (s.archiveBytes >= 0 ? std::to_string(s.archiveBytes) : std::string("null")) + "},\n";
  j += "  \"wallSeconds\": " + Number(s.wallSeconds) + ",\n";
  if (s.islandsChecked) j += "  \"islands\": " + std::to_string(s.islands) + ",\n";
  // The key is absent when no preview was asked for, and null when one was asked for but is not
  // there.
  if (!s.preview.empty()) j += "  \"preview\": " + (s.previewWritten ? JsonString(s.preview) : std::string("null")) + ",\n";
  j += "  \"layers\": [";
  // Indexes layerWritten, and layerIslands when checked, by the length of layerAreaMM2;
  // SummariseLayers gives them the same size. Layer numbers in the output start at 1.
  for (size_t i = 0; i < s.layerAreaMM2.size(); ++i) {
    j += i ? ",\n    " : "\n    ";
    j += "{\"layer\": " + std::to_string(i + 1) + ", \"areaMM2\": " + Number(s.layerAreaMM2[i]) +
         ", \"written\": " + (s.layerWritten[i] ? "true" : "false");
    if (s.islandsChecked) j += ", \"islands\": " + std::to_string(s.layerIslands[i]);
    j += "}";
  }
  j += s.layerAreaMM2.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return j;
}

// The text is complete and closed under the ".tmp" name before path is involved, so a failed write
// leaves an existing file at path as it was.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* err) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      *err = std::string("cannot create ") + tmp + ": " + std::strerror(errno);
      return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered data may reach the disk only at close, so a full disk can show up here; the stream
    // is tested after it, not before.
    out.close();
    if (!out) {
      *err = std::string("cannot write ") + tmp;
      std::remove(tmp.c_str());
      return false;
    }
  }
  return RenameIntoPlace(tmp, path, err);
}

// One Warning per layer with islands, under the converter's module, at
// frame millimetres from the top-left corner.
void CheckIslands(const Converter& rec, const std::string& extension, LayerTally* tally) {
  // ".stl" gives the module "STL". The extension must not be empty, as substr(1) would throw.
  std::string module;
  for (char c : extension.substr(1)) module += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const double aa = rec.AntiAlias;
  // Set before the conversion sets pixelSize from it.
  const double px = rec.XYRes * 0.001 / aa;
  // Without a vertical resolution of its own the pixel is square. XYRes 50 with AntiAlias 2 gives
  // 0.025 mm per pixel of the enlarged frame.
  const double py = (rec.Display.YRes > 0 ? rec.Display.YRes : rec.XYRes) * 0.001 / aa;
  // The lambda captures copies, so it stays valid after this function has returned.
  tally->CheckIslands([module, px, py](int32_t layer, const IslandReport& r) {
    if (r.count == 0) return;
    Log.Add(module, -1, "Islands on layer " + std::to_string(layer) + ": " + std::to_string(r.count) +
                            " regions, largest " + Rounded(double(r.largestPx) * px * py) + " mm2 at (" +
                            Rounded(r.cx * px) + ", " + Rounded(r.cy * py) + ") mm");
  });
}

JobSummary SummariseConversion(const Converter& rec, const Options& opts,
                               const std::vector<LayerTally::Entry>& tally) {
  JobSummary s;
  const Boundries& b = rec.ModelExtent;
  // Inverted bounds mean that no extent was recorded. Z is not asked for here, so a model without
  // heights still reports its X and Y size.
  s.hasExtent = b.Xmin <= b.Xmax && b.Ymin <= b.Ymax;
  s.extent = b;
  // The negated comparison also catches NaN heights.
  if (!(b.Zmin <= b.Zmax)) s.extent.Zmin = s.extent.Zmax = 0;  // inputs without heights
  s.clipped = rec.Clipped;
  const double aa = rec.AntiAlias;
  const double py = rec.Display.YRes > 0 ? rec.Display.YRes * 0.001 : rec.pixelSize;
  // An STL converter has its own layer thickness, in thousandths of a millimetre; the others use
  // the option, taken as millimetres.
  const auto* stl = dynamic_cast<const STL*>(&rec);
  const double layerHeight = stl ? stl->Thickness / 1000 : opts.tickness;
  // Must be set before SummariseLayers runs, which reads it to decide whether to count islands.
  s.islandsChecked = opts.islands;
  s.preview = opts.preview;
  std::error_code ec;
  s.previewWritten = !opts.preview.empty() && std::filesystem::is_regular_file(opts.preview, ec);
  // The tally counts pixels of the enlarged frame, so both sides are divided by aa: 0.05 mm square
  // pixels with aa 2 give 0.025 * 0.025 = 0.000625 mm2 each. This needs the pixelSize that the
  // conversion has set.
  SummariseLayers(rec.LayerCount, tally, rec.pixelSize / aa * py / aa, layerHeight, &s);
  return s;
}

void FinishSummary(JobSummary& s, const Options& opts, const std::string& zipPath,
                   std::chrono::steady_clock::time_point started, uint64_t errorsBefore,
                   uint64_t warningsBefore) {
  s.archive = zipPath;
  std::error_code ec;
  const auto size = std::filesystem::file_size(zipPath, ec);
  // -1 marks an archive whose size cannot be read, which the reports show as missing or null.
  s.archiveBytes = ec ? -1 : static_cast<int64_t>(size);
  s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The log counts for the whole process, so the values from before the job are subtracted. They
  // are taken before the report is written, so a report that fails is logged but not included in
  // s.errors.
  s.errors = Log.ErrorCount() - errorsBefore;
  s.warnings = Log.WarningCount() - warningsBefore;
  Log.Add("Job", 0, SummaryMessage(s));
  if (!opts.report.empty()) {
    std::string err;
    if (!WriteFileAtomically(opts.report, SummaryJson(s), &err))
      Log.Add("Job", -2, "Cannot write report", opts.report + ":", err);
  }
}
}  // namespace plyframe::cli
