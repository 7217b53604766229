// SLC layer extraction: SliceRender and the layer walk.
#include <algorithm>
#include <string>
#include <utility>

#include "base/byte_reader.h"
#include "base/on_exit.h"
#include "plyframe/log.h"
#include "plyframe/slc.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "slc/slc_format.h"

namespace plyframe {

Converter::FinalRecord SLC::finalRecord() const { return {"SLC", kLogDebug, "SLC Converted"}; }

bool SLC::convert() {
  OnExit close{[this] { r.reset(); }};  // closes the file on every way out

  setPixelSize();
  if (!frameFits("SLC")) return true;
  Boundries bounds = StartBoundries();
  auto in = std::make_unique<ByteReader>();
  std::string err;
  if (!in->Open(File, &err, slc::kReadBlockBytes)) {
    Log.Add("SLC", kLogError, "SLC File Problem", err);
    return true;
  }
  in->SetStop([this] { return stopRequested(); });  // Kill also ends a long read
  r = std::move(in);
  if (stopRequested()) return false;

  skipToData();
  determineBoundries(bounds);  // its messages do not stop the conversion
  if (tooManyLayers) return true;  // refused: nothing is rendered
  if (stopRequested()) return false;
  if (!prepareFrame(bounds, true, "SLC")) return !stopRequested();

  // Both passes read the same file from its start.  An input that cannot be
  // rewound (a pipe) would reach the walk at its end and draw nothing.
  if (!r->Rewind()) {
    Log.Add("SLC", kLogError, "SLC File Problem", "cannot read", File, "a second time");
    return true;
  }
  skipToData();
  return renderLayers2d();
}

bool SLC::renderLayers2d() {
  // Y is flipped: the file's Y grows upward, image rows grow downward.
  const Placement place = startWalk(true);
  const RenderParams frame = renderParams();
  ByteReader& in = *r;
  const uint64_t fileSize = in.FileSize();
  int32_t n = 0;

  // The layers read completely are drawn; the renders already started finish
  // before SliceRender returns.
  auto endOfData = [&] {
    // A stop that ended the reading is no truncation.
    if (in.Stopped()) return false;
    // The extent pass has reported this unless the file changed in between.
    if (!truncated) Log.Add("SLC", kLogError, "SLC file is truncated: it ends before the terminator, complete layers:", n);
    return true;
  };

  for (;;) {
    if (stopRequested()) return false;
    float zLevel = 0;
    uint32_t numboundries = 0;
    if (!in.ReadF32(&zLevel) || !in.ReadU32(&numboundries)) return endOfData();
    if (numboundries == slc::kTerminator) return true;
    ++n;
    LayerDrawer drawer = NewLayerDrawer(R, G, B, pixelSize, pixelHeight());
    std::string file = layerFile(n);
    const bool skip = layerImageExists(file);
    if (skip)
      Log.Add("SLC", kLogNotice, "Exist Layer", n, "Detected", "- Z Level", zLevel, "- Boundries", numboundries);
    else
      Log.Add("SLC", kLogNotice, "Extracting Layer", n, "- Z Level", zLevel, "- Boundries", numboundries);

    // The orientation test sees the points before the display mirrors, so a
    // mirrored image keeps the file's solids and holes.
    Point first{};
    auto addVertex = [&](float vx, float vy) {
      const Point u = place.Place(vx, vy);
      if (drawer.poly.Points.empty()) first = u;
      const Point p = place.Mirror(u);
      drawer.AddPoint(p.X, p.Y);
      drawer.Angel.AddPoint(u.X, u.Y);
    };
    auto ignoreVertex = [](float, float) {};
    for (uint32_t i = 0; i < numboundries; ++i) {
      uint32_t numvertices = 0, numgaps = 0;
      if (!in.ReadU32(&numvertices) || !in.ReadU32(&numgaps)) {
        --n;  // the layer being read is incomplete and not drawn
        return endOfData();
      }
      if (numvertices > slc::kMaxVertices) {
        Log.Add("SLC", kLogError, "SLC Layer has too many points");
        return true;
      }
      if (!skip) {
        // Sized by the vertices the file can still hold, never by the count alone.
        const uint64_t left = fileSize > in.Offset() ? (fileSize - in.Offset()) / slc::kVertexBytes : 0;
        drawer.poly.Points.reserve(static_cast<size_t>(std::min<uint64_t>(numvertices, left)));
      }
      const bool whole = skip ? slc::ReadVertices(in, numvertices, ignoreVertex)
                              : slc::ReadVertices(in, numvertices, addVertex);
      if (!whole || !slc::SkipGaps(in, numgaps)) {
        --n;
        return endOfData();
      }
      if (!skip && numvertices > 0) {
        // Counter-clockwise in file coordinates gives a non-negative sum in
        // image coordinates: solid.  Clockwise: a hole.  Zero area: solid.
        drawer.CloseArea(drawer.Angel.IsClockwise(first.X, first.Y));
      }
    }
    if (skip) continue;

    pauseEnforce();
    startRender([this, d = std::move(drawer), n, f = std::move(file), frame]() mutable {
      renderLayer(d, n, f, frame);
    });
  }
}

void SLC::renderLayer(LayerDrawer& drawer, int32_t layerNumber, const std::string& file,
                      const RenderParams& frame) {
  drawer.Render(layerNumber, file, frame);
  layerFinished(layerNumber, file);
}

}  // namespace plyframe
