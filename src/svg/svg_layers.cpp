// SVG layer extraction: SliceRender and the layer walk.
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/on_exit.h"
#include "plyframe/log.h"
#include "plyframe/svg.h"
#include "render/layer_drawer.h"
#include "render/mask.h"
#include "render/worker_pool.h"
#include "svg/svg_points.h"
#include "svg/svg_tokenizer.h"

namespace plyframe {

bool SVG::SliceRender() {
  begin();
  OnExit finish{[this] {
    r.reset();  // closes the file on every way out
    done("SVG", 0, "SVG Converted");
  }};

  pixelSize = XYRes * 0.001;
  std::string err;
  // The layer count is set by the extent pass below, which reads the same
  // document; a separate counting pass (Info) would only repeat a third of the
  // reading.  What remains of it is its report of an unreadable file.
  if (!SvgTokenizer().Open(File, &err)) Log.Add("SVG", -2, "SVG Problem", err);

  Boundries bounds = StartBoundries();
  auto doc = std::make_unique<SvgTokenizer>();
  if (!doc->Open(File, &err)) {
    Log.Add("SVG", -2, "SVG File Problem", err);
    return true;
  }
  r = std::move(doc);
  if (kill.load()) {
    running.store(false);
    return false;
  }

  determineBoundries(bounds);
  const auto [x, y] = OffsetCalc(AutoCenter, pixelSize, PHeight, PWidth, bounds);
  xOffset = x;
  yOffset = y;
  if (!IgnoreMask) std::tie(mask, maskLen) = LoadMask();
  if (kill.load()) {
    running.store(false);
    return false;
  }
  return renderLayers2d();
}

bool SVG::renderLayers2d() {
  resolveCores();
  yOffset *= AntiAlias;
  xOffset *= AntiAlias;
  // Millimetres per image pixel; every vertex is divided by it in single
  // precision.  The document's Y already grows downward like the image rows.
  const float scale = static_cast<float>(pixelSize) / AntiAlias;
  const float xOff = xOffset, yOff = yOffset;
  SvgTokenizer& doc = *r;

  // Layer 1 collects everything in front of the second group start (also in
  // front of the first); each later group start ends the layer being read, so
  // the reading is always one group ahead of the hand-off.
  bool notFirstRun = false;
  bool completed = false;
  int32_t numslices = 0;
  for (;;) {
    if (completed) {
      if (doc.Failed()) Log.Add("SVG", -2, "SVG Parse Error", doc.Error());
      Wait();
      return true;
    }
    if (numslices == std::numeric_limits<int32_t>::max()) {
      Log.Add("SVG", -2, "SVG Too Many Layers");
      Wait();
      return true;
    }
    LayerDrawer drawer = NewLayerDrawer(R, G, B, pixelSize);
    ++numslices;
    const std::string file = layerFile(numslices);
    const bool skipFile = layerImageExists(file);
    if (skipFile) {
      Log.Add("SVG", 0, "Exist Layer", numslices, "Detected");
    } else {
      Log.Add("SVG", 0, "Extracting Layer", numslices);
    }

    for (;;) {
      if (kill.load()) {
        // The layer being read is dropped; renders already started finish.
        Wait();
        return false;
      }
      if (!doc.Next()) {
        completed = true;
        break;
      }
      const SvgToken kind = doc.Kind();
      if (kind == SvgToken::Group) {
        if (notFirstRun) break;
        notFirstRun = true;
      } else if (kind == SvgToken::Polygon && !skipFile) {
        const PolygonStruct& poly = doc.Polygon();
        const int64_t counter = svg::forEachVertex(poly.Points, [&](float vx, float vy) {
          drawer.AddPoint(vx / scale + xOff, vy / scale + yOff);
        });
        // A polygon without a usable vertex adds nothing.
        if (counter >= 1) drawer.CloseArea(svg::isSolid(poly.Fill));
      }
    }

    if (skipFile) continue;
    // A stop requested while paused releases the held layer: it is handed
    // over, and the walk stops at its next token.
    pauseEnforce();
    handOff(std::move(drawer), numslices, file);
  }
}

void SVG::handOff(LayerDrawer&& drawer, int32_t layer, const std::string& file) {
  if (LayerSink) {
    LayerSink(std::move(drawer), layer, file);
    return;
  }
  WorkerAdd(cores.load());
  const int32_t width = imageWidth(), height = imageHeight();
  StartWorker([this, d = std::move(drawer), layer, file, width, height]() mutable {
    d.Render(layer, file, maskLen, maskLen > 0 ? &mask : nullptr, width, height, Dimming, Wall,
             DimAmount, DimSkip);
    layerFinished(layer, file, double(d.TotalSolidArea) * d.PxToML);
  });
}

}  // namespace plyframe
