// Render: one collected layer to its PNG file.
#include "render/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "plyframe/log.h"
#include "plyframe/out_of_space.h"
#include "png/image.h"
#include "render/layer_drawer.h"
#include "render/layer_repeat.h"
#include "render/layer_tally.h"
#include "raster/mask.h"
#include "png/png_writer.h"
#include "render/preview.h"
#include "raster/rasterizer.h"
#include "png/run_png_encoder.h"
#include "raster/run_rows.h"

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

// MaskOffset over the written columns of each row.  Columns still pending
// are black background, which any mask leaves black, so they are skipped;
// each written span is scaled by the mask bytes at the same offsets.
void maskWrittenRows(RGBAImage& img, std::span<const uint8_t> mask) {
  const std::span<uint8_t> all = img.Span();
  const uint8_t* bg = reinterpret_cast<const uint8_t*>(&img.background);
  const bool blackBackground = bg[0] == 0 && bg[1] == 0 && bg[2] == 0;
  if (!blackBackground) img.Materialize();
  const size_t usable = mask.size();
  for (int32_t r = 0; r < img.Height; ++r) {
    const RGBAImage::ColumnSpan s = img.RowSpan(r);
    if (s.lo >= s.hi) continue;
    const size_t rowStart = size_t(r) * size_t(img.Width);
    const size_t from = (rowStart + size_t(s.lo)) * 4, to = (rowStart + size_t(s.hi)) * 4;
    if (from >= usable) break;  // later spans lie further on
    MaskOffset(static_cast<int32_t>(std::min(usable - from, to - from)), all.subspan(from, to - from),
               mask.subspan(from));
  }
}

// The coverage of a pixel frame by the colour (r, g, b), as RunRows::Coverage
// counts it: columns outside a row's written span are background.
double FrameCoverage(const RGBAImage& img, uint8_t r, uint8_t g, uint8_t b) {
  const int key = r >= g && r >= b ? 0 : g >= b ? 1 : 2;
  const uint8_t full = key == 0 ? r : key == 1 ? g : b;
  if (full == 0 || img.Empty()) return 0;
  auto level = [key](uint32_t word) { return uint64_t(reinterpret_cast<const uint8_t*>(&word)[key]); };
  uint64_t sum = 0;
  for (int32_t row = 0; row < img.Height; ++row) {
    const RGBAImage::ColumnSpan s = img.RowSpan(row);
    const int32_t lo = std::clamp(s.lo, 0, img.Width), hi = std::clamp(s.hi, lo, img.Width);
    sum += level(img.background) * uint64_t(img.Width - (hi - lo));
    const uint32_t* words = img.Row(row);
    for (int32_t col = lo; col < hi; ++col) sum += level(words[col]);
  }
  return double(sum) / full;
}

// ---- Layers without dimming by a wall: rows of runs, no pixel frame. ----
// Paints the areas as renderArea does (largest first, the check-back rule
// reading the runs) and writes the PNG straight from the runs, dimmed and
// masked on the runs; the lit runs too when lit is given.
bool renderAreaRuns(Area& a, bool checkBackBeforeEmpty, uint8_t R, uint8_t G, uint8_t B,
                    int32_t width, int32_t height, const std::string& file, std::string* err,
                    const RunDimming* dimming, const MaskRuns* mask, LitRuns* lit, double* coverage) {
  std::stable_sort(a.Polygon.begin(), a.Polygon.end(),
                   [](const Polygon& x, const Polygon& y) { return SortKey(x) > SortKey(y); });
  thread_local Rasterizer raster;
  // Two run images per worker, this layer's and the one before, so that a
  // layer the same as the one before is written from the kept bytes.
  thread_local RunRows twin[2];
  thread_local int current = 0;
  thread_local LayerRepeat last;
  const int now = current, prev = current ^ 1;
  current = prev;
  RunRows& runs = twin[now];
  if (last.Kept() == now) last.Begin();  // its image is about to be overwritten
  runs.Reset(width, height, RGBAImage::Pack(0, 0, 0, 255));
  for (const Polygon& poly : a.Polygon) {
    bool solid = poly.Filled;
    if (checkBackBeforeEmpty && !solid && !poly.Points.empty()) {
      const int64_t col = Position(poly.Points[0].X), row = Position(poly.Points[0].Y);
      const bool inside = col >= 0 && row >= 0 && col < width && row < height;
      if (!inside) {
        solid = true;
      } else {
        const uint32_t word = runs.PixelAt(int32_t(row), int32_t(col));
        if (reinterpret_cast<const uint8_t*>(&word)[0] == 0) solid = true;
      }
    }
    if (solid) {
      runs.FillPolygon(raster, poly.Points, R, G, B);
    } else {
      runs.FillPolygon(raster, poly.Points, 0, 0, 0);
    }
  }
  *coverage = runs.Coverage(R, G, B);
  // Lit means lit as written: the undimmed pieces tell it unless dimming
  // darkens the faintest levels or a mask scales them; then it is read from
  // the strips as they are encoded, and only taken apart when no encoding
  // runs (a repeated layer) or the encoding stopped early.
  const RunDimming* litDimming = dimming && (mask || dimming->LowestLit() > 1) ? dimming : nullptr;
  const bool litWhileEncoding = lit && (litDimming || mask);
  if (lit && !litWhileEncoding) runs.Lit(*lit);
  if (last.Kept() == prev && last.Matches(runs, twin[prev], dimming, mask)) {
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
        return runs.Encode(tee, e, dimming, mask, litWhileEncoding ? lit : nullptr);
      },
      err);
  if (saved) last.Keep(dimming, mask, now);
  else if (litWhileEncoding) runs.Lit(*lit, litDimming, mask);
  return saved;
}
// ---- end of the run path ----

}  // namespace

void LayerDrawer::renderArea(Area& a) {
  std::stable_sort(a.Polygon.begin(), a.Polygon.end(),
                   [](const Polygon& x, const Polygon& y) { return SortKey(x) > SortKey(y); });
  RGBAImage& img = *dest;
  // Its row buffers are kept for the next layer on this thread.
  thread_local Rasterizer raster;
  for (const Polygon& p : a.Polygon) {
    bool solid = p.Filled;
    if (CheckBackBeforeEmpty && !solid && !p.Points.empty()) {
      const int64_t col = Position(p.Points[0].X), row = Position(p.Points[0].Y);
      const bool inside = col >= 0 && row >= 0 && col < img.Width && row < img.Height;
      if (!inside) {
        solid = true;
      } else {
        const uint32_t word = img.PixelAt(int32_t(row), int32_t(col));
        if (reinterpret_cast<const uint8_t*>(&word)[0] == 0) solid = true;
      }
    }
    if (solid) {
      raster.FillPolygon(p.Points, R, G, B, img);
    } else {
      raster.FillPolygon(p.Points, 0, 0, 0, img);
    }
  }
}

void LayerDrawer::Render(int32_t layerNumber, const std::string& file, const RenderParams& params) {
  const int32_t width = params.width, height = params.height;
  // The frame of the last layer rendered on this thread is reused, whatever
  // its size: render workers run on reused threads, and a fresh frame per
  // layer would cost a page fault for every 4 KB it writes (at 11520 x 5120
  // most of a layer's time).  Each worker thread keeps one frame, and parked
  // threads end after a short idle time, so at most (render workers + 1)
  // frames are alive at once.
  thread_local std::shared_ptr<RGBAImage> spare;
  std::shared_ptr<RGBAImage> img = std::move(spare);
  if (!img) img = std::make_shared<RGBAImage>();
  const std::string tmp = file + ".tmp";
  bool written = false;
  double coverage = 0;  // pixels drawn, edge pixels by their grey level
  LitRuns runs;  // lit pixels, when islands are checked
  if (!img->Allocate(width, height)) {
    Log.Add("Render", kLogError, "Cannot allocate layer image of", width, "x", height, "pixels for",
            file);
  } else if (img->Empty()) {
    // Nothing can be encoded: the layer file is created empty.
    if (CreateEmptyFile(tmp)) std::rename(tmp.c_str(), file.c_str());
  } else {
    // A huge polygon can exhaust memory in the scan converter; the layer is
    // then missing, never half written, and the worker goes on.
    try {
      const bool dims = params.dimmingType != 0 && layerNumber > static_cast<int32_t>(params.dimSkip);
      const bool masks = !params.mask.empty();
      // The island check and the preview read the lit pixels of the finished layer.
      const bool wantLit = (params.tally && params.tally->CheckingIslands()) || params.preview;
      std::string err;
      bool saved;
      std::optional<RunDimming> dimming;
      // Dimming works on the runs, the wall too while its window is
      // narrower than a row (the pixel path takes any width).
      if (dims && params.wall < width) {
        dimming.emplace(params.dimmingType, layerNumber, params.dimAmount);
        if (params.wall > 0) dimming->SetWall(params.wall, R, G, B, params.dimAmount);
      }
      // The mask applies on the runs when they were built for these bytes.
      const MaskRuns* maskRuns =
          masks && params.maskRuns && params.maskRuns->Describes(params.mask, width, height) ? params.maskRuns.get()
                                                                                            : nullptr;
      if ((!dims || dimming) && (!masks || maskRuns)) {
        // Nothing needs every pixel (dimming, its wall and the mask work on
        // the runs; lit is read from the runs as they are encoded): the
        // layer stays rows of runs.
        saved = renderAreaRuns(areas, CheckBackBeforeEmpty, R, G, B, width, height, tmp, &err,
                               dimming ? &*dimming : nullptr, maskRuns, wantLit ? &runs : nullptr, &coverage);
      } else {
        dest = img;
        // Rows are cleared to the background only where polygons reach them;
        // the rest stays unwritten and is encoded as background.
        img->FillLazily(RGBAImage::Pack(0, 0, 0, 255));
        renderArea(areas);
        coverage = FrameCoverage(*img, R, G, B);
        if (dims) {
          img->Materialize();  // the wall test reads every pixel
          Dimming(width, height, layerNumber, params.wall, params.dimSkip, params.dimmingType,
                  params.dimAmount, R, G, B, img->Span());
        }
        if (masks) maskWrittenRows(*img, params.mask);
        if (wantLit) runs = ExtractLitRuns(*img);
        saved = SaveRunPngFile(tmp, *img, &err);
      }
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
        if (params.preview) params.preview->AddLayer(layerNumber, runs, areas, CheckBackBeforeEmpty);
      }
    } catch (const std::bad_alloc&) {
      std::remove(tmp.c_str());
      Log.Add("Render", kLogError, "Cannot render layer image", file + ":", "out of memory");
    }
    // The drawer lets go of the frame as soon as it is written.
    dest.reset();
  }
  spare = std::move(img);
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
