/*
 * Renders a layer the slow way, one pixel at a time, so that the run-based renderer can be
 * compared with it byte for byte. renderArea paints the polygons in order, Dimming darkens the
 * result and MaskOffset scales it; RenderLayer chains the three. Dimming has to come before
 * masking because it finds walls by brightness, and masked levels would read as walls. Polygon
 * coverage still comes from the shared Rasterizer, so only what follows scan conversion is
 * independent here. Pixels and ExtractLitRuns turn runs into pixels and pixels into lit runs for
 * comparison.
 */
#include "reference/pixel_pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/rasterizer.h"
#include "raster/run_rows.h"
#include "render/layer_drawer.h"

namespace plyframe::reference {

RGBAImage::RGBAImage(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (width <= 0 || height <= 0) return;
  Width = width;
  Height = height;
  pix.resize(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < pix.size(); i += 4) {
    pix[i] = r;
    pix[i + 1] = g;
    pix[i + 2] = b;
    pix[i + 3] = a;
  }
}

uint32_t RGBAImage::PixelAt(int32_t row, int32_t col) const {
  const uint8_t* p = At(row, col);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

namespace {

// Composites the rasteriser's spans onto the frame, pixel by pixel.
struct PixelPainter : Rasterizer::SpanSink {
  RGBAImage& img;
  uint8_t paint[4];
  PixelPainter(RGBAImage& i, uint8_t r, uint8_t g, uint8_t b) : img(i), paint{r, g, b, 255} {}
  void Spans(int32_t row, const std::vector<Span>& spans) override {
    for (const Span& s : spans)
      for (int32_t c = s.from; c < s.to; ++c) {
        uint8_t* px = img.At(row, c);
        // The factor 257 widens 8 bits to 16 (255 * 257 = 65535). The two weighted terms sum to at
        // most 65535 * 65535, which still fits uint32_t. Paint 255 over 0 at ma 32768 gives 32768
        // >> 8 = 128.
        const uint32_t a = (65535u - s.ma) * 257u;
        for (int k = 0; k < 4; ++k) px[k] = uint8_t(((px[k] * a + paint[k] * 257u * s.ma) / 65535u) >> 8);
      }
  }
};

}  // namespace

void FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g, uint8_t b,
                 RGBAImage& img) {
  PixelPainter painter(img, r, g, b);
  raster.FillPolygonSpans(pts, img.Width, img.Height, painter);
}

RGBAImage renderArea(const LayerDrawer& d, int32_t width, int32_t height) {
  RGBAImage img(width, height);
  std::vector<Polygon> polys = d.areas.Polygon;
  // NaN would break the strict ordering the sort requires; as minus infinity it is painted last.
  auto key = [](const Polygon& p) { return std::isnan(p.Area) ? -std::numeric_limits<float>::infinity() : p.Area; };
  // Larger areas go first so that nested ones land on top; equal areas keep their drawing order.
  std::stable_sort(polys.begin(), polys.end(), [&](const Polygon& a, const Polygon& b) { return key(a) > key(b); });
  Rasterizer raster;
  for (const Polygon& p : polys) {
    bool solid = p.Filled;
    if (d.CheckBackBeforeEmpty && !solid && !p.Points.empty()) {
      const float x = p.Points[0].X, y = p.Points[0].Y;
      const bool inside = x >= 0 && y >= 0 && x < float(width) && y < float(height);
      // Depends on what is already painted. The frame test comes first because it guards the cast
      // and the pixel read; a NaN coordinate fails it and counts as outside.
      solid = !inside || img.At(int32_t(y), int32_t(x))[0] == 0;
    }
    if (solid) {
      FillPolygon(raster, p.Points, d.R, d.G, d.B, img);
    } else {
      FillPolygon(raster, p.Points, 0, 0, 0, img);
    }
  }
  return img;
}

// True if a sample in the square of side 2 * wall + 1 is below the threshold. count is a byte
// offset, four times the pixel index.
bool wallCheck(int64_t count, int32_t wall, int32_t width, int colorKey, uint8_t maxColorDimming,
               std::span<const uint8_t> pix) {
  const int64_t size = static_cast<int64_t>(pix.size());
  for (int64_t i = -int64_t{wall}; i <= wall; ++i) {
    for (int64_t j = -int64_t{wall}; j <= wall; ++j) {
      const int64_t at = (j + int64_t{width} * i) * 4 + count + colorKey;
      if (at < 0 || at >= size) continue;
      if (pix[size_t(at)] < maxColorDimming) return true;
    }
  }
  return false;
}

void Dimming(int32_t width, int32_t height, int32_t layerNumber, int32_t wall, uint32_t dimSkip,
             uint8_t dimmingType, uint8_t maxDimming, uint8_t r, uint8_t g, uint8_t b, std::span<uint8_t> pix) {
  if (dimmingType == 0 || layerNumber <= static_cast<int32_t>(dimSkip)) return;
  if (width <= 0 || height <= 0 || int64_t(pix.size() / 4) < int64_t{width} * height) return;
  if (wall < 0) wall = 0;
  // Only a strictly brightest green or blue is chosen; ties use red, as for 255,255,0.
  const int key = g > r && g > b ? 1 : b > r && b > g ? 2 : 0;
  const uint8_t c = key == 0 ? r : key == 1 ? g : b;
  // For c = 255 and maxDimming = 100 this is 127 + 50 - 1 = 176. For c = 0 it wraps to 255.
  const uint8_t threshold =
      uint8_t(c / 2 + int32_t(static_cast<float>(c) * static_cast<float>(maxDimming) / 510.0f) - 1);
  // Positions are gathered before anything is darkened, since wallCheck reads the same pixels and
  // would take dimmed neighbours for walls.
  std::vector<int64_t> pos;
  // With wall 1 on a 10 x 10 frame, p runs from 22 to 86.
  const int64_t first = int64_t(wall + 1) * (width + 1);
  const int64_t end = int64_t{width} * height - int64_t{wall} * (width + 2) - 1;
  for (int64_t p = first; p < end; ++p)
    if (wall <= 0 || !wallCheck(4 * p, wall, width, key, threshold, pix)) pos.push_back(p);
  const float t = static_cast<float>(maxDimming) / 255.0f;
  for (const int64_t p : pos) {
    float f = t;
    if (dimmingType == 1) {
      // Parity of the linear index, not of the column; the two differ on odd rows of odd widths.
      const bool even = p % 2 == 0;
      const bool differ = (p / width) % 2 != layerNumber % 2;
      f = differ ? (even ? 1.0f : t) : (even ? t : 1.0f);
    }
    for (int k = 0; k < 3; ++k) pix[size_t(p) * 4 + size_t(k)] = uint8_t(static_cast<float>(pix[size_t(p) * 4 + size_t(k)]) * f);
  }
}

void MaskOffset(int32_t maskLen, std::span<uint8_t> pix, std::span<const uint8_t> mask) {
  if (maskLen <= 0) return;
  // Whole pixels only: a 3-byte mask changes nothing, and pixels past the mask's end keep their
  // values.
  const size_t n = std::min({size_t(maskLen), pix.size(), mask.size()}) / 4;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 3; ++k) pix[i * 4 + k] = uint8_t(uint32_t(pix[i * 4 + k]) * mask[i * 4 + k] / 255u);
}

LitRuns ExtractLitRuns(const RGBAImage& img) {
  LitRuns out;
  out.height = img.Height;
  out.rowStart.assign(size_t(img.Height) + 1, 0);
  for (int32_t r = 0; r < img.Height; ++r) {
    out.rowStart[size_t(r)] = uint32_t(out.runs.size());
    int32_t start = -1;
    // Runs one column past the row, where p is null, to close a run touching the right edge.
    for (int32_t c = 0; c <= img.Width; ++c) {
      const uint8_t* p = c < img.Width ? img.At(r, c) : nullptr;
      const bool lit = p && (p[0] | p[1] | p[2]) != 0;
      if (lit && start < 0) start = c;
      if (!lit && start >= 0) {
        out.runs.emplace_back(start, c);
        start = -1;
      }
    }
  }
  out.rowStart[size_t(img.Height)] = uint32_t(out.runs.size());
  return out;
}

RGBAImage Pixels(const RunRows& runs) {
  RGBAImage img(runs.Width(), runs.Height());
  for (int32_t r = 0; r < img.Height; ++r) {
    int32_t c = 0;
    // A piece stores only its end, so c carries over from the previous piece as the start.
    for (const RunPiece& q : runs.Row(r))
      for (; c < q.end; ++c) {
        uint8_t* p = img.At(r, c);
        for (int k = 0; k < 4; ++k) p[k] = uint8_t(q.value >> (8 * k));
      }
  }
  return img;
}

RGBAImage RenderLayer(const LayerDrawer& d, int32_t width, int32_t height, int32_t layerNumber,
                      int32_t wall, uint32_t dimSkip, uint8_t dimmingType, uint8_t maxDimming,
                      std::span<const uint8_t> mask) {
  RGBAImage img = renderArea(d, width, height);
  Dimming(width, height, layerNumber, wall, dimSkip, dimmingType, maxDimming, d.R, d.G, d.B, img.Span());
  MaskOffset(int32_t(std::min<size_t>(mask.size(), INT32_MAX)), img.Span(), mask);
  return img;
}

}  // namespace plyframe::reference
