#include "plyframe/svg.h"

#include "plyframe/log.h"

namespace plyframe {

// Not converted yet: the job does not dispatch this kind.
SVG::SVG() = default;
SVG::~SVG() = default;
bool SVG::SliceRender() {
  begin();
  Log.Add("SVG", -2, "SVG conversion is not available");
  done("SVG", 1, "SVG Converted");
  return false;
}
void SVG::Info() {}

}  // namespace plyframe
