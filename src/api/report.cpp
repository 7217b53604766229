/*
 * Gathers the outcome of a conversion into a Report and formats it as one summary line or as JSON.
 * ReportOf copies what the converter knows and adds up its layers. What the converter cannot tell,
 * such as the archive, the wall time and whether the preview was written, is left for the caller
 * to fill in before SummaryMessage or ReportJson is called. Both of these only read the Report,
 * and the JSON is joined by hand, so each piece of text carries its own commas.
 */
#include "api/report.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "log/utf8.h"
#include "plyframe/version.h"

namespace plyframe {

namespace {

// Text from file names and input files, made valid UTF-8 as the log does.
std::string Text(std::string_view v) { return JsonString(ValidUtf8(v)); }
std::string Bool(bool v) { return v ? "true" : "false"; }

std::string SettingsJson(const JobSettings& s) {
  // The keys are the report's format and do not follow the field names: tickness is written as
  // thicknessMM. Programs that read the report depend on them, so a renamed field must keep its
  // key.
  std::string j = "{";
  j += "\"resolutionUM\": " + JsonNumber(s.resolution);
  j += ", \"widthPX\": " + std::to_string(s.width);
  j += ", \"heightPX\": " + std::to_string(s.height);
  j += ", \"skipcenter\": " + Bool(s.skipcenter);
  j += ", \"dimming\": " + std::to_string(s.dimming);
  j += ", \"amountPercent\": " + JsonNumber(s.amount);
  j += ", \"wallPX\": " + std::to_string(s.wall);
  j += ", \"dimskip\": " + std::to_string(s.dimskip);
  j += ", \"thicknessMM\": " + JsonNumber(s.tickness);
  j += ", \"mirrorX\": " + Bool(s.mirrorX);
  j += ", \"mirrorY\": " + Bool(s.mirrorY);
  j += ", \"rotateDeg\": " + std::to_string(s.rotate);
  j += ", \"yresolutionUM\": " + JsonNumber(s.yresolution);
  j += ", \"offsetXMM\": " + JsonNumber(s.offsetX);
  j += ", \"offsetYMM\": " + JsonNumber(s.offsetY);
  j += ", \"strictFit\": " + Bool(s.strictFit);
  j += ", \"islands\": " + Bool(s.islands);
  j += ", \"elephantFootMM\": " + JsonNumber(s.elephantFoot);
  j += ", \"elephantFootLayers\": " + std::to_string(s.elephantFootLayers);
  j += ", \"elephantFootMinWidthMM\": " + JsonNumber(s.elephantFootMinWidth);
  j += ", \"xyOffsetMM\": " + JsonNumber(s.xyOffset);
  // Without a hole offset of their own, holes get the opposite of the XY offset: 0.1 is shown as
  // -0.1. Writing 0 - x and not -x makes an offset of 0 come out as 0 instead of negative zero.
  j += ", \"holeOffsetMM\": " + JsonNumber(s.holeOffsetGiven ? s.holeOffset : 0 - s.xyOffset);
  j += ", \"xyScale\": [" + JsonNumber(s.xyScaleX) + ", " + JsonNumber(s.xyScaleY) + "]";
  j += ", \"aaGamma\": " + JsonNumber(s.aaGamma);
  j += ", \"minGrey\": " + std::to_string(s.minGrey);
  j += ", \"grey\": " + Bool(s.grey);
  j += "}";
  return j;
}

}  // namespace

Report ReportOf(const Converter& rec, const JobSettings& settings) {
  Report r;
  const ConversionResult res = rec.Result();
  r.status = res.Status;
  r.input = rec.File;
  r.settings = settings;
  r.frameWidth = rec.PWidth;
  r.frameHeight = rec.PHeight;
  r.pitchXUM = rec.PixelWidthMM() * 1000;
  r.pitchYUM = rec.PixelHeightMM() * 1000;
  r.layerHeightMM = rec.LayerHeightMM();
  r.layers = rec.Layers();
  // Clamped before the cast, because a negative count would wrap around in uint64_t: -1 would
  // become 18446744073709551615.
  r.errors = uint64_t(std::max(res.Errors, 0));
  r.warnings = uint64_t(std::max(res.Warnings, 0));
  r.repairs = uint64_t(std::max(res.Repairs, 0));
  r.errorTexts = rec.ErrorTexts();
  const Boundries& b = rec.ModelExtent;
  // A minimum above its maximum means that no extent was recorded, and a NaN fails the comparison
  // too. The report then shows no extent.
  r.hasExtent = b.Xmin <= b.Xmax && b.Ymin <= b.Ymax;
  r.extent = b;
  // Written as a negated <= so that NaN heights are set to 0 as well. It must follow the copy of
  // b, which would overwrite it.
  if (!(b.Zmin <= b.Zmax)) r.extent.Zmin = r.extent.Zmax = 0;  // inputs without heights
  r.clipped = rec.Clipped;
  r.islandsChecked = rec.Islands;
  r.preview = rec.Preview;
  r.layersEmpty = res.LayersEmpty;
  r.layersMissing = res.LayersMissing;
  r.layersNone = res.LayersNone;
  // 1000 cubic millimetres are one millilitre: 12500 gives 12.5.
  r.resinML = res.Volume / 1000;
  r.modelVolumeML = res.ModelVolume / 1000;
  for (const LayerOutcome& o : r.layers) {
    // Counted from the layers themselves, not taken from the result, so the total agrees with the
    // written flags in the JSON list.
    if (o.Written) ++r.layersWritten;
    // Layers with a NaN or infinite area are passed over; an infinity would otherwise win as the
    // largest layer.
    if (std::isfinite(o.LitAreaMM2)) r.largestLayerMM2 = std::max(r.largestLayerMM2, o.LitAreaMM2);
    // A layer with 3 islands adds 3 to islands and 1 to islandLayers. Negative counts are kept out
    // of the sum.
    if (r.islandsChecked && o.Islands > 0) {
      r.islands += o.Islands;
      ++r.islandLayers;
    }
  }
  return r;
}

std::string SummaryMessage(const Report& s) {
  std::string m = "Summary: " + std::to_string(s.layersWritten) + " layers written, " +
                  std::to_string(s.layersMissing) + " missing, " + std::to_string(s.errors) + " errors, " +
                  std::to_string(s.warnings) + " warnings";
  // Repairs, empty and none are named only when there are some, so an ordinary run keeps a short
  // line.
  if (s.repairs > 0) m += ", " + std::to_string(s.repairs) + " repairs";
  if (s.layersEmpty > 0) m += ", " + std::to_string(s.layersEmpty) + " empty";
  if (s.layersNone > 0) m += ", " + std::to_string(s.layersNone) + " none";
  m += ", extent ";
  if (s.hasExtent) {
    const Boundries& b = s.extent;
    // The cast makes the subtraction run in double, so it adds no rounding of a narrower type.
    m += Rounded(double(b.Xmax) - b.Xmin) + " x " + Rounded(double(b.Ymax) - b.Ymin) + " x " +
         Rounded(double(b.Zmax) - b.Zmin) + " mm";
  } else {
    m += "none";
  }
  m += ", clipped ";
  m += s.clipped ? "yes" : "no";
  m += ", resin " + Rounded(s.resinML) + " ml, largest layer " + Rounded(s.largestLayerMM2) + " mm2, ";
  if (s.islandsChecked)
    m += "islands " + std::to_string(s.islands) + " on " + std::to_string(s.islandLayers) + " layers, ";
  // A negative archiveBytes stands for an archive that is not there; 0 is a real size and prints
  // as "0 bytes".
  m += "archive " + s.archive + " " +
       (s.archiveBytes >= 0 ? std::to_string(s.archiveBytes) + " bytes" : std::string("missing")) + ", wall " +
       Rounded(s.wallSeconds) + " s";
  return m;
}

std::string ReportJson(const Report& s) {
  std::string j = "{\n";
  j += "  \"status\": \"" + std::string(StatusName(s.status)) + "\",\n";
  j += "  \"input\": " + Text(s.input) + ",\n";
  // Joined at compile time, so PLYFRAME_VERSION must be a string literal, and it goes in without
  // escaping.
  j += "  \"version\": \"" PLYFRAME_VERSION "\",\n";
  j += "  \"settings\": " + SettingsJson(s.settings) + ",\n";
  j += "  \"frame\": {\"width\": " + std::to_string(s.frameWidth) + ", \"height\": " +
       std::to_string(s.frameHeight) + ", \"pitchXUM\": " + JsonNumber(s.pitchXUM) +
       ", \"pitchYUM\": " + JsonNumber(s.pitchYUM) + "},\n";
  j += "  \"layerHeightMM\": " + JsonNumber(s.layerHeightMM) + ",\n";
  j += "  \"layersWritten\": " + std::to_string(s.layersWritten) + ",\n";
  j += "  \"layersMissing\": " + std::to_string(s.layersMissing) + ",\n";
  j += "  \"layersEmpty\": " + std::to_string(s.layersEmpty) + ",\n";
  j += "  \"layersNone\": " + std::to_string(s.layersNone) + ",\n";
  j += "  \"errors\": " + std::to_string(s.errors) + ",\n";
  j += "  \"warnings\": " + std::to_string(s.warnings) + ",\n";
  j += "  \"repairs\": " + std::to_string(s.repairs) + ",\n";
  j += "  \"errorTexts\": [";
  // The comma goes before each text but the first, so an empty list stays "[]".
  for (size_t i = 0; i < s.errorTexts.size(); ++i) j += (i ? ", " : "") + Text(s.errorTexts[i]);
  j += "],\n";
  if (s.hasExtent) {
    const Boundries& b = s.extent;
    j += "  \"extentMM\": {\"x\": " + JsonNumber(double(b.Xmax) - b.Xmin) +
         ", \"y\": " + JsonNumber(double(b.Ymax) - b.Ymin) + ", \"z\": " + JsonNumber(double(b.Zmax) - b.Zmin) +
         ", \"min\": [" + JsonNumber(b.Xmin) + ", " + JsonNumber(b.Ymin) + ", " + JsonNumber(b.Zmin) +
         "], \"max\": [" + JsonNumber(b.Xmax) + ", " + JsonNumber(b.Ymax) + ", " + JsonNumber(b.Zmax) + "]},\n";
  } else {
    j += "  \"extentMM\": null,\n";
  }
  j += "  \"clipped\": " + Bool(s.clipped) + ",\n";
  j += "  \"resinML\": " + JsonNumber(s.resinML) + ",\n";
  j += "  \"modelVolumeML\": " + JsonNumber(s.modelVolumeML) + ",\n";
  j += "  \"largestLayerMM2\": " + JsonNumber(s.largestLayerMM2) + ",\n";
  // No archive name gives null for the whole entry. A name with a negative size keeps the object
  // and sets only its bytes to null.
  if (s.archive.empty()) {
    j += "  \"archive\": null,\n";
  } else {
    j += "  \"archive\": {\"name\": " + Text(s.archive) + ", \"bytes\": " +
         (s.archiveBytes >= 0 ? std::to_string(s.archiveBytes) : std::string("null")) + "},\n";
  }
  j += "  \"wallSeconds\": " + JsonNumber(s.wallSeconds) + ",\n";
  j += "  \"logLinesDropped\": " + std::to_string(s.logLinesDropped) + ",\n";
  // Left out when islands were not checked, so that a 0 here means that none were found.
  if (s.islandsChecked) j += "  \"islands\": " + std::to_string(s.islands) + ",\n";
  // Three cases: no key when no preview was asked for, null when it was asked for but not written,
  // and otherwise its path.
  if (!s.preview.empty()) j += "  \"preview\": " + (s.previewWritten ? Text(s.preview) : std::string("null")) + ",\n";
  j += "  \"layers\": [";
  for (size_t i = 0; i < s.layers.size(); ++i) {
    const LayerOutcome& o = s.layers[i];
    j += i ? ",\n    " : "\n    ";
    // The list index starts at 0 and the layer numbers at 1, the same numbers that
    // plyframe_layer_area takes.
    j += "{\"layer\": " + std::to_string(i + 1) + ", \"state\": \"" + LayerStateName(o.State) +
         "\", \"areaMM2\": " + JsonNumber(o.LitAreaMM2) + ", \"written\": " + Bool(o.Written);
    // Shown as 0 when negative, which agrees with the total, where such counts are not added.
    if (s.islandsChecked) j += ", \"islands\": " + std::to_string(std::max(o.Islands, 0));
    j += "}";
  }
  // Without layers the bracket closes on the same line as "[]"; otherwise it goes on a line of its
  // own after the last entry.
  j += s.layers.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return j;
}

}  // namespace plyframe
