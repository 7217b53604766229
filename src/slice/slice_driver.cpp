// STL slicing driver: SliceRender, the plane sweep and each layer's render job.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "plyframe/log.h"
#include "plyframe/stl.h"
#include "render/render.h"
#include "render/worker_pool.h"
#include "slice/crossing_set.h"
#include "slice/duplicate_triangles.h"
#include "slice/layer_assembly.h"
#include "slice/triangle_z.h"

namespace plyframe {

namespace {
// The chains of a run of planes with the same corners on the same sides:
// ordered once, by the first of their layers to reach a worker (the others
// wait for it), from the sweep's crossing set at the run's first plane.
class SharedChains {
 public:
  explicit SharedChains(std::vector<uint32_t> candidates) : candidates_(std::move(candidates)) {}
  const LayerChains& get(const std::vector<Tri>& tris, float zLevel) {
    std::call_once(once_, [&] {
      layerHash store = selectLayerTris(tris, zLevel, candidates_);
      chains_ = orderLayer(zLevel, store);
      candidates_ = {};
    });
    return chains_;
  }

 private:
  std::once_flag once_;
  std::vector<uint32_t> candidates_;
  LayerChains chains_;
};
// Renders the layer's chains cut at zLevel; returns its solid area, square millimetres.
double renderChains(const STL& s, const std::string& file, int32_t LayerID, float zLevel,
                    const LayerChains& chains, const Placement& place, const RenderParams& frame) {
  LayerDrawer drawer = NewLayerDrawer(s.R, s.G, s.B, s.pixelSize, s.pixelHeight());
  drawer.CheckBackBeforeEmpty = true;
  drawLayer(LayerID, zLevel, chains, place, drawer);
  drawer.Render(LayerID, file, frame);
  return double(drawer.TotalSolidArea) * drawer.PxToML;
}
}  // namespace

STL::STL() { boundry = StartBoundries(); }
STL::STL(MeshFormat format) : STL() { Format = format; }
STL::~STL() = default;

Converter::FinalRecord STL::finalRecord() const { return {"STL", kLogDebug, "STL Converted"}; }

bool STL::convert() {
  setPixelSize();
  boundry = StartBoundries();
  if (!(pixelSize > 0) || !std::isfinite(pixelSize)) {
    // Every point would divide by it: nothing could be placed in the frame.
    Log.Add("STL", kLogError, "STL resolution must be a positive number of micrometres per pixel, got", XYRes);
    return true;
  }
  if (!frameFits("STL")) return true;
  if (stopRequested()) return false;
  if (!readMesh()) return !stopRequested();  // refused or unreadable: logged, no image

  const Boundries& b = boundry;
  if (b.Zmin <= b.Zmax) {
    const bool finite = std::isfinite(b.Xmin) && std::isfinite(b.Xmax) && std::isfinite(b.Ymin) &&
                        std::isfinite(b.Ymax) && std::isfinite(b.Zmin) && std::isfinite(b.Zmax);
    if (!finite) {
      Log.Add("STL", kLogError, "STL mesh has corners at infinity, extent", b.Xmin, b.Xmax, b.Ymin, b.Ymax,
              b.Zmin, b.Zmax);
      return true;
    }
    const double planes = (double(b.Zmax) - double(b.Zmin)) / (Thickness / 1000);
    if (planes > kMaxLayers) {
      Log.Add("STL", kLogError, "STL mesh height", double(b.Zmax) - double(b.Zmin), "mm at", Thickness,
              "micrometres needs", planes, "layers, more than", kMaxLayers);
      return true;
    }
  }

  if (!prepareFrame(boundry, true, "STL")) return !stopRequested();
  return renderLayers();
}

void STL::sameHeightTri(float zLevel) {
  const uint32_t n = static_cast<uint32_t>(tris.size());
  if (n == 0) return;
  if (endTri >= n) endTri = n - 1;
  uint32_t i = startTri;
  while (i <= endTri && zLevel > triTop(tris[i])) {
    startTri = i;
    ++i;
  }
  uint32_t j = endTri;
  while (j < n && zLevel > triBottom(tris[j])) {
    endTri = j;
    ++j;
  }
}

bool STL::renderLayers() {
  if (const uint32_t dropped = dropDuplicateTriangles(tris))
    Log.Add("STL", kLogWarning, "Dropped", dropped, "duplicate triangles (the same three corners as another triangle)");
  const Placement place = startWalk(true);
  const RenderParams frame = renderParams();
  // Planes start a sixth of a layer above the lowest corner and rise one
  // layer at a time; the height is carried in single precision.
  float zLevel = boundry.Zmin + static_cast<float>(Thickness / 6000);
  const float step = static_cast<float>(Thickness / 1000);
  int32_t LayerID = 0;
  // The images already there are kept, not drawn again: one listing of the
  // folder before the sweep instead of a look-up per plane.
  const std::vector<bool> present = presentLayers(std::clamp(LayerCount, 0, kMaxLayers));
  CrossingSet crossing;
  std::shared_ptr<SharedChains> chains;  // of the planes since the corners last changed side
  while (zLevel <= boundry.Zmax) {
    if (stopRequested()) return false;
    ++LayerID;
    std::string file = layerFile(LayerID);
    if (size_t(LayerID) <= present.size() ? present[size_t(LayerID) - 1] : layerImageExists(file)) {
      Log.Add("STL", kLogWarning, "Exist Layer", LayerID, "Detected", "- Z Level", zLevel);
    } else {
      pauseEnforce();
      sameHeightTri(zLevel);
      crossing.update(tris, startTri, endTri, zLevel);
      if (!chains || !crossing.sameSides()) chains = std::make_shared<SharedChains>(crossing.ids());
      startRender([this, file = std::move(file), LayerID, zLevel, chains, place, frame] {
        const LayerChains& c = chains->get(tris, zLevel);
        renderChains(*this, file, LayerID, zLevel, c, place, frame);
        layerFinished(LayerID, file);
      });
    }
    const float next = zLevel + step;
    if (!(next > zLevel)) {
      // At this height a layer is below the float resolution: the plane
      // would never rise again.
      Log.Add("STL", kLogError, "STL plane stopped rising at Z Level", zLevel, "with thickness", Thickness,
              "micrometres");
      return true;
    }
    zLevel = next;
  }
  // The layer count rounds up: the planes past the top are none, not missing.
  walkEnded(LayerID);
  return true;
}

}  // namespace plyframe
