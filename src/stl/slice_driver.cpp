// STL slicing driver: SliceRender and the plane sweep.
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/byte_reader.h"
#include "core/on_exit.h"
#include "plyframe/log.h"
#include "plyframe/stl.h"
#include "render/mask.h"
#include "render/worker_pool.h"
#include "stl/crossing_set.h"
#include "stl/mesh.h"

namespace plyframe {

STL::STL() { boundry = StartBoundries(); }
STL::~STL() = default;

bool STL::SliceRender() {
  begin();
  OnExit finish{[this] { done("STL", 1, "STL Converted"); }};
  pixelSize = XYRes * 0.001;
  boundry = StartBoundries();
  if (!(pixelSize > 0) || !std::isfinite(pixelSize)) {
    // Every point would divide by it: nothing could be placed in the frame.
    Log.Add("STL", -2, "STL resolution must be a positive number of micrometres per pixel, got", XYRes);
    return true;
  }
  if (!frameFits("STL")) return true;
  if (kill.load()) {
    running.store(false);
    return false;
  }
  if (!readMesh()) return true;  // refused or unreadable: logged, no image

  const Boundries& b = boundry;
  if (b.Zmin <= b.Zmax) {
    const bool finite = std::isfinite(b.Xmin) && std::isfinite(b.Xmax) && std::isfinite(b.Ymin) &&
                        std::isfinite(b.Ymax) && std::isfinite(b.Zmin) && std::isfinite(b.Zmax);
    if (!finite) {
      Log.Add("STL", -2, "STL mesh has corners at infinity, extent", b.Xmin, b.Xmax, b.Ymin, b.Ymax,
              b.Zmin, b.Zmax);
      return true;
    }
    const double planes = (double(b.Zmax) - double(b.Zmin)) / (Thickness / 1000);
    if (planes > kMaxLayers) {
      Log.Add("STL", -2, "STL mesh height", double(b.Zmax) - double(b.Zmin), "mm at", Thickness,
              "micrometres needs", planes, "layers, more than", kMaxLayers);
      return true;
    }
  }

  auto [xo, yo] = OffsetCalcSTL(AutoCenter, pixelSize, PHeight, PWidth, boundry);
  xOffset = xo;
  yOffset = yo;
  if (!IgnoreMask) {
    auto [m, len] = LoadMask("STL", imageWidth(), imageHeight());
    mask = std::move(m);
    maskLen = len;
  }
  if (kill.load()) {
    running.store(false);
    return false;
  }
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
  resolveCores();
  yOffset = yOffset * AntiAlias;
  xOffset = xOffset * AntiAlias;
  // Planes start a sixth of a layer above the lowest corner and rise one
  // layer at a time; the height is carried in single precision.
  float zLevel = boundry.Zmin + static_cast<float>(Thickness / 6000);
  const float step = static_cast<float>(Thickness / 1000);
  int32_t LayerID = 0;
  CrossingSet crossing;
  while (zLevel <= boundry.Zmax) {
    if (kill.load()) {
      Wait();
      return false;
    }
    ++LayerID;
    std::string file = layerFile(LayerID);
    if (layerImageExists(file)) {
      Log.Add("STL", -1, "Exist Layer", LayerID, "Detected", "- Z Level", zLevel);
    } else {
      pauseEnforce();
      sameHeightTri(zLevel);
      crossing.update(tris, startTri, endTri, zLevel);
      WorkerAdd(cores.load());
      StartWorker([this, file = std::move(file), LayerID, zLevel, c = crossing.ids()] {
        renderLayer(file, LayerID, zLevel, c);
      });
    }
    const float next = zLevel + step;
    if (!(next > zLevel)) {
      // At this height a layer is below the float resolution: the plane
      // would never rise again.
      Log.Add("STL", -2, "STL plane stopped rising at Z Level", zLevel, "with thickness", Thickness,
              "micrometres");
      break;
    }
    zLevel = next;
  }
  Wait();
  return true;
}

}  // namespace plyframe
