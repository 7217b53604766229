// Render: one collected layer to its PNG file.
#include "render/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

#include "plyframe/log.h"
#include "plyframe/out_of_space.h"
#include "png/pixel_word.h"
#include "png/png_writer.h"
#include "raster/dimming.h"
#include "raster/level_table.h"
#include "raster/lit_runs.h"
#include "raster/rasterizer.h"
#include "raster/run_rows.h"
#include "render/layer_correction.h"
#include "render/layer_drawer.h"
#include "render/layer_repeat.h"
#include "render/layer_tally.h"
#include "render/preview.h"

namespace plyframe {

namespace {

// Sort key of a polygon: its area, with a NaN area (from non-finite
// coordinates) ordered last so that the order stays a strict weak ordering.
float SortKey(const Polygon& p) {
  return std::isnan(p.Area) ? -std::numeric_limits<float>::infinity() : p.Area;
}

// The image position (column or row) of a coordinate truncated toward zero;
// -1 when it cannot be a position at all (NaN, beyond the int32 range).
int64_t Position(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return -1;
  return static_cast<int64_t>(v);
}

bool CreateEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Paints the areas onto the black frame runs: largest first (a NaN area
// last), each polygon over the earlier ones; a hole whose first point lies
// outside the frame or on a pixel without red is painted solid when
// checkBackBeforeEmpty is set.
void paintAreas(Area& a, bool checkBackBeforeEmpty, uint8_t R, uint8_t G, uint8_t B, RunRows& runs) {
  std::stable_sort(a.Polygon.begin(), a.Polygon.end(),
                   [](const Polygon& x, const Polygon& y) { return SortKey(x) > SortKey(y); });
  // Its row buffers are kept for the next layer on this thread.
  thread_local Rasterizer raster;
  for (const Polygon& poly : a.Polygon) {
    bool solid = poly.Filled;
    if (checkBackBeforeEmpty && !solid && !poly.Points.empty()) {
      const int64_t col = Position(poly.Points[0].X), row = Position(poly.Points[0].Y);
      const bool inside = col >= 0 && row >= 0 && col < runs.Width() && row < runs.Height();
      solid = !inside || Channel(runs.PixelAt(int32_t(row), int32_t(col)), 0) == 0;
    }
    if (solid) {
      runs.FillPolygon(raster, poly.Points, R, G, B);
    } else {
      runs.FillPolygon(raster, poly.Points, 0, 0, 0);
    }
  }
}

// Paints the areas as rows of runs and writes the PNG straight from them,
// dimmed and masked on the runs; the lit runs too when lit is given, and
// the coverage by the layer colour (before dimming and mask).
// With levels, the painted pieces take their corrected levels first (and
// *faded tells whether that left nothing lit of a layer that had some).
bool renderAreaRuns(Area& a, bool checkBackBeforeEmpty, uint8_t R, uint8_t G, uint8_t B,
                    int32_t width, int32_t height, const std::string& file, std::string* err,
                    const RunDimming* dimming, const MaskRuns* mask, LitRuns* lit, double* coverage,
                    const LevelTable* levels, bool grey, bool* faded) {
  // Two run images per worker, this layer's and the one before, so that a
  // layer the same as the one before is written from the kept bytes.
  thread_local RunRows twin[2];
  thread_local int current = 0;
  thread_local LayerRepeat last;
  const int now = current, prev = current ^ 1;
  current = prev;
  RunRows& runs = twin[now];
  if (last.Kept() == now) last.Begin();  // its image is about to be overwritten
  runs.Reset(width, height, PixelWord(0, 0, 0, 255));
  paintAreas(a, checkBackBeforeEmpty, R, G, B, runs);
  *coverage = runs.Coverage(R, G, B);
  if (levels) {
    const bool hadLit = *coverage > 0;
    runs.MapLevels(*levels);
    *coverage = runs.Coverage(R, G, B);
    *faded = hadLit && *coverage == 0;
  }
  // Lit means lit as written: the undimmed pieces tell it unless dimming
  // darkens the faintest levels or a mask scales them; then it is read from
  // the strips as they are encoded, and only taken apart when no encoding
  // runs (a repeated layer) or the encoding stopped early.
  const RunDimming* litDimming = dimming && (mask || dimming->LowestLit() > 1) ? dimming : nullptr;
  const bool litWhileEncoding = lit && (litDimming || mask);
  if (lit && !litWhileEncoding) runs.Lit(*lit);
  if (last.Kept() == prev && last.Matches(runs, twin[prev], dimming, mask, grey)) {
    if (litWhileEncoding) runs.Lit(*lit, litDimming, mask);
    last.MovedTo(now);
    const std::string& png = last.Png();
    return WritePngFile(
        file,
        [&](PngSink& sink, std::string* e) {
          return sink.Write(reinterpret_cast<const uint8_t*>(png.data()), png.size(), e);
        },
        err);
  }
  last.Begin();
  const bool saved = WritePngFile(
      file,
      [&](PngSink& sink, std::string* e) {
        LayerRepeat::TeeSink tee(sink, last);
        return runs.Encode(tee, e, dimming, mask, litWhileEncoding ? lit : nullptr, grey);
      },
      err);
  if (saved) last.Keep(dimming, mask, now, grey);
  else if (litWhileEncoding) runs.Lit(*lit, litDimming, mask);
  return saved;
}

}  // namespace

void LayerDrawer::Render(int32_t layerNumber, const std::string& file, const RenderParams& params) {
  const int32_t width = params.width, height = params.height;
  const std::string tmp = file + ".tmp";
  bool written = false;
  double coverage = 0;  // pixels drawn, edge pixels by their grey level
  LitRuns runs;  // lit pixels, when islands are checked or a preview is drawn
  if (!FrameWithinLimits(width, height)) {
    Log.Add("Render", kLogError, "Cannot allocate layer image of", width, "x", height, "pixels for",
            file);
  } else if (width <= 0 || height <= 0) {
    // Nothing can be encoded: the layer file is created empty.
    if (CreateEmptyFile(tmp)) std::rename(tmp.c_str(), file.c_str());
  } else if (params.maskMissing) {
    // Better a missing layer than one exposed without its mask.
    Log.Add("Render", kLogError, "Cannot render layer image", file + ":", "out of memory for the mask");
  } else {
    // A huge polygon can exhaust memory in the scan converter; the layer is
    // then missing, never half written, and the worker goes on.
    try {
      std::optional<RunDimming> dimming;
      if (params.dimmingType != 0 && layerNumber > static_cast<int32_t>(params.dimSkip)) {
        dimming.emplace(params.dimmingType, layerNumber, params.dimAmount);
        if (params.wall > 0) dimming->SetWall(params.wall, R, G, B, params.dimAmount);
      }
      // The island check and the preview read the lit pixels of the finished layer.
      const bool wantLit = (params.tally && params.tally->CheckingIslands()) || params.preview;
      std::string err;
      // The corrected region is drawn as it is: solids and holes, no check-back.
      bool checkBack = CheckBackBeforeEmpty, hadRegion = false, faded = false;
      if (params.correction && params.correction->Changes(layerNumber)) {
        if (!params.correction->Apply(areas, CheckBackBeforeEmpty, layerNumber, width, height, &hadRegion))
          Log.Add("Render", kLogError, "Cannot correct layer image", file + ":",
                  "coordinates beyond the polygon library's range; drawn without its contours");
        checkBack = false;
      }
      const bool saved = renderAreaRuns(areas, checkBack, R, G, B, width, height, tmp, &err,
                                        dimming ? &*dimming : nullptr, params.mask.get(),
                                        wantLit ? &runs : nullptr, &coverage, params.levels.get(), params.grey,
                                        &faded);
      if (params.tally && ((hadRegion && coverage == 0) || faded)) params.tally->MarkEmptied(layerNumber);
      if (!saved) {
        const int error = errno;
        // Better a missing layer than a truncated one under its final name.
        std::remove(tmp.c_str());
        if (!(IsOutOfSpace(error) && ReportOutOfSpace(file, error)))
          Log.Add("Render", kLogError, "Cannot write layer image", file + ":", err);
      } else if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        Log.Add("Render", kLogError, "Cannot rename", tmp, "to", file);
      } else {
        written = true;
        if (params.preview) params.preview->AddLayer(layerNumber, runs, areas, checkBack);
      }
    } catch (const std::bad_alloc&) {
      std::remove(tmp.c_str());
      Log.Add("Render", kLogError, "Cannot render layer image", file + ":", "out of memory");
    }
  }
  if (params.tally) params.tally->Record(layerNumber, TotalSolidArea, coverage, written, std::move(runs));

  if (PlateArea.Layers.empty()) return;
  if (layerNumber >= 1 && size_t(layerNumber) <= PlateArea.Layers.size()) {
    LayerInfo& info = PlateArea.Layers[size_t(layerNumber) - 1];
    info.TotalSolidArea = TotalSolidArea * PxToML;
    info.LargestArea = LargestArea * PxToML;
    info.SmallestArea = SmallestArea * PxToML;
    info.AreaCount = AreaCount;
  }
}

}  // namespace plyframe
