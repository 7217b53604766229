// Helpers of the SVG tests: documents, a converter that keeps the layers it
// would hand to render workers, and a look into the memory log.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "plyframe/log.h"
#include "plyframe/svg.h"
#include "render/layer_drawer.h"
#include "support/support.h"

namespace plyframe::test {

// The head real slice files carry: an XML declaration and an external DOCTYPE
// that must never be fetched.
inline const char* kSvgHead =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";

inline std::string SvgDoc(const std::string& body) {
  return std::string(kSvgHead) + "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n" +
         body + "</svg>\n";
}

inline std::string Poly(const std::string& points, const std::string& style = "fill: white") {
  return "<polygon points=\"" + points + "\" style=\"" + style + "\"/>\n";
}

// One layer as handed over: its number, image name and closed polygons.
struct SeenLayer {
  int32_t layer = 0;
  std::string file;
  std::vector<Polygon> polys;
};

// An SVG converter over a document in a temporary directory, at 1 mm per
// pixel without centring (document (x, y) is pixel (x, y)), whose layers are
// kept instead of rendered.
class CaptureSVG : public SVG {
 public:
  explicit CaptureSVG(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir / "frames");
    File = (dir / "in.svg").string();
    OutputPath = (dir / "frames").string();
    XYRes = 1000;
    PWidth = 100;
    PHeight = 100;
    IgnoreMask = true;
    LayerSink = [this](LayerDrawer&& d, int32_t layer, const std::string& file) {
      layers.push_back(SeenLayer{layer, file, std::move(d.areas.Polygon)});
    };
  }
  void Write(const std::string& doc) { WriteFile(dir_ / "in.svg", doc); }
  std::vector<SeenLayer> layers;

 private:
  std::filesystem::path dir_;
};

}  // namespace plyframe::test
