// Render: one collected layer to its PNG file.
#include "render/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "plyframe/log.h"
#include "render/image.h"
#include "render/layer_drawer.h"
#include "render/layer_tally.h"
#include "render/mask.h"
#include "render/png_writer.h"
#include "render/rasterizer.h"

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

// Largest frame kept for reuse by the next layer on the same thread: 32 MiB
// of pixels (a 1920 x 1080 frame at an anti-aliasing factor of 2).
constexpr size_t kSparePixels = size_t{1} << 23;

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

}  // namespace

void LayerDrawer::renderArea(Area& a) {
  std::stable_sort(a.Polygon.begin(), a.Polygon.end(),
                   [](const Polygon& x, const Polygon& y) { return SortKey(x) > SortKey(y); });
  RGBAImage& img = *dest;
  // Its row buffers are kept for the next layer on this thread.
  thread_local Rasterizer raster;
  for (const Polygon& poly : a.Polygon) {
    bool solid = poly.Filled;
    if (CheckBackBeforeEmpty && !solid && !poly.Points.empty()) {
      const int64_t col = Position(poly.Points[0].X), row = Position(poly.Points[0].Y);
      const bool inside = col >= 0 && row >= 0 && col < img.Width && row < img.Height;
      if (!inside) {
        solid = true;
      } else {
        const uint32_t word = img.PixelAt(int32_t(row), int32_t(col));
        if (reinterpret_cast<const uint8_t*>(&word)[0] == 0) solid = true;
      }
    }
    if (solid) {
      raster.FillPolygon(poly.Points, R, G, B, img);
    } else {
      raster.FillPolygon(poly.Points, 0, 0, 0, img);
    }
  }
}

void LayerDrawer::Render(int32_t layerNumber, const std::string& file, const RenderParams& params) {
  const int32_t width = params.width, height = params.height;
  // The frame of the last layer rendered on this thread is reused: render
  // workers run on reused threads, and a fresh 8 MB frame per layer would
  // cost page faults for every row it clears.
  thread_local std::shared_ptr<RGBAImage> spare;
  std::shared_ptr<RGBAImage> img = std::move(spare);
  if (!img) img = std::make_shared<RGBAImage>();
  const std::string tmp = file + ".tmp";
  bool written = false;
  LitRuns runs;  // lit pixels, when islands are checked
  if (!img->Allocate(width, height)) {
    Log.Add("Render", -2, "Cannot allocate layer image of", width, "x", height, "pixels for",
            file);
  } else if (img->Empty()) {
    // Nothing can be encoded: the layer file is created empty.
    if (CreateEmptyFile(tmp)) std::rename(tmp.c_str(), file.c_str());
  } else {
    // A huge polygon can exhaust memory in the scan converter; the layer is
    // then missing, never half written, and the worker goes on.
    try {
      dest = img;
      // Rows are cleared to the background only where polygons reach them;
      // the rest stays unwritten and is encoded as background.
      img->FillLazily(RGBAImage::Pack(0, 0, 0, 255));
      renderArea(areas);
      if (params.dimmingType != 0 && layerNumber > static_cast<int32_t>(params.dimSkip)) {
        img->Materialize();  // the wall test reads every pixel
        Dimming(width, height, layerNumber, params.wall, params.dimSkip, params.dimmingType,
                params.dimAmount, R, G, B, img->Span());
      }
      if (!params.mask.empty()) maskWrittenRows(*img, params.mask);
      if (params.tally && params.tally->CheckingIslands()) runs = ExtractLitRuns(*img);
      std::string err;
      if (!SaveToPngFile(tmp, *img, &err)) {
        // Better a missing layer than a truncated one under its final name.
        std::remove(tmp.c_str());
        Log.Add("Render", -2, "Cannot write layer image", file + ":", err);
      } else if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        Log.Add("Render", -2, "Cannot rename", tmp, "to", file);
      } else {
        written = true;
      }
    } catch (const std::bad_alloc&) {
      std::remove(tmp.c_str());
      Log.Add("Render", -2, "Cannot render layer image", file + ":", "out of memory");
    }
    // The drawer lets go of the frame as soon as it is written.
    dest.reset();
  }
  if (img->Capacity() <= kSparePixels) spare = std::move(img);
  if (params.tally) params.tally->Record(layerNumber, TotalSolidArea, written, std::move(runs));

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
