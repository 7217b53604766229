// SVG converter: one group per layer, polygons solid or hole by their style.
#pragma once

#include "plyframe/converter.h"
#include "plyframe/geometry.h"

namespace plyframe {

class SVG : public Converter {
 public:
  SVG();
  ~SVG() override;
  bool SliceRender() override;
  void Info() override;
};

}  // namespace plyframe
