// The two passes over an SVG slice document that do not draw: the layer count
// and the model's extent.
#include <cstdint>
#include <limits>
#include <string>

#include "plyframe/log.h"
#include "plyframe/svg.h"
#include "svg/svg_points.h"
#include "svg/svg_tokenizer.h"

namespace plyframe {

SVG::SVG() = default;
SVG::~SVG() = default;

namespace {
// Layers are counted in 32 bits; a document cannot make the count wrap.
void countLayer(int32_t* page) {
  if (*page < std::numeric_limits<int32_t>::max()) ++*page;
}
}  // namespace

void SVG::Info() {
  pixelSize = XYRes * 0.001;
  SvgTokenizer t;
  std::string err;
  if (!t.Open(File, &err)) {
    Log.Add("SVG", kLogError, "SVG Problem", err);
    return;
  }
  int32_t page = 0;
  while (t.Next()) {
    if (t.Kind() == SvgToken::Group) countLayer(&page);
  }
  LayerCount = page;
}

void SVG::determineBoundries(Boundries& bounds) {
  SvgTokenizer t;
  std::string err;
  if (!t.Open(File, &err)) {
    Log.Add("SVG", kLogError, "SVG File Problem", err);
    return;
  }
  int32_t page = 0;
  // Four independent tests per vertex, so a single vertex sets both ends.
  auto widen = [&bounds](float x, float y) {
    if (x > bounds.Xmax) bounds.Xmax = x;
    if (y > bounds.Ymax) bounds.Ymax = y;
    if (x < bounds.Xmin) bounds.Xmin = x;
    if (y < bounds.Ymin) bounds.Ymin = y;
  };
  // Kill stops the pass at its next token (at least one per 64 KiB read).
  while (!stopRequested() && t.Next()) {
    switch (t.Kind()) {
      case SvgToken::Group:
        countLayer(&page);
        if (page > kMaxLayers) {  // the caller refuses so many; no need to read on
          LayerCount = page;
          return;
        }
        break;
      case SvgToken::Polygon:
        svg::forEachVertex(t.Polygon().Points, widen);
        break;
      case SvgToken::Other:
        break;
    }
  }
  LayerCount = page;
}

}  // namespace plyframe
