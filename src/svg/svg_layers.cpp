// SVG layer extraction: SliceRender and the layer walk.
#include <limits>
#include <string>
#include <utility>

#include "base/on_exit.h"
#include "plyframe/log.h"
#include "plyframe/svg.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "render/worker_pool.h"
#include "svg/svg_points.h"
#include "svg/svg_tokenizer.h"

namespace plyframe {

Converter::FinalRecord SVG::finalRecord() const { return {"SVG", kLogNotice, "SVG Converted"}; }

bool SVG::convert() {
  OnExit close{[this] { r.reset(); }};  // closes the file on every way out

  setPixelSize();
  if (!frameFits("SVG")) return true;
  std::string err;
  // The layer count is set by the extent pass below, which reads the same
  // document; a separate counting pass (Info) would only repeat a third of the
  // reading.  What remains of it is its report of an unreadable file.
  if (!SvgTokenizer().Open(File, &err)) Log.Add("SVG", kLogError, "SVG Problem", err);

  Boundries bounds = StartBoundries();
  auto doc = std::make_unique<SvgTokenizer>();
  if (!doc->Open(File, &err)) {
    Log.Add("SVG", kLogError, "SVG File Problem", err);
    return true;
  }
  r = std::move(doc);
  if (stopRequested()) return false;

  determineBoundries(bounds);
  if (stopRequested()) return false;
  if (LayerCount > kMaxLayers) {
    Log.Add("SVG", kLogError, "SVG document has more than", kMaxLayers, "layers");
    return true;
  }
  if (!prepareFrame(bounds, false, "SVG")) return !stopRequested();
  return renderLayers2d();
}

bool SVG::renderLayers2d() {
  // The document's Y already grows downward like the image rows.
  const Placement place = startWalk(false);
  const RenderParams frame = renderParams();
  SvgTokenizer& doc = *r;

  // Layer 1 collects everything in front of the second group start (also in
  // front of the first); each later group start ends the layer being read, so
  // the reading is always one group ahead of the hand-off.
  bool notFirstRun = false;
  bool completed = false;
  int32_t numslices = 0;
  for (;;) {
    if (completed) {
      if (doc.Failed()) Log.Add("SVG", kLogError, "SVG Parse Error", doc.Error());
      return true;
    }
    if (numslices == std::numeric_limits<int32_t>::max()) {
      Log.Add("SVG", kLogError, "SVG Too Many Layers");
      return true;
    }
    LayerDrawer drawer = NewLayerDrawer(R, G, B, pixelSize, pixelHeight());
    ++numslices;
    const std::string file = layerFile(numslices);
    const bool skipFile = layerImageExists(file);
    if (skipFile) {
      Log.Add("SVG", kLogNotice, "Exist Layer", numslices, "Detected");
    } else {
      Log.Add("SVG", kLogNotice, "Extracting Layer", numslices);
    }

    for (;;) {
      if (stopRequested()) {
        // The layer being read is dropped; renders already started finish.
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
          const Point p = place.Apply(vx, vy);
          drawer.AddPoint(p.X, p.Y);
        });
        // A polygon without a usable vertex adds nothing.
        if (counter >= 1) drawer.CloseArea(svg::isSolid(poly.Fill));
      }
    }

    if (skipFile) continue;
    // A document that broke off (truncated, not well-formed, beyond the
    // parser's memory) broke off inside the layer being read: like an SLC
    // layer cut short it is not drawn, and it counts as missing.  So is
    // the one layer of a document that broke off before any group or
    // polygon (a binary or empty file).
    if (completed && doc.Failed()) continue;
    // A stop requested while paused releases the held layer: it is handed
    // over, and the walk stops at its next token.
    pauseEnforce();
    handOff(std::move(drawer), numslices, file, frame);
  }
}

void SVG::handOff(LayerDrawer&& drawer, int32_t layer, const std::string& file,
                  const RenderParams& frame) {
  if (LayerSink) {
    LayerSink(std::move(drawer), layer, file);
    return;
  }
  startRender([this, d = std::move(drawer), layer, file, frame]() mutable {
    d.Render(layer, file, frame);
    layerFinished(layer, file);
  });
}

}  // namespace plyframe
