// SLC converter: pre-sliced contours, solid or hole by their direction.
#pragma once

#include <memory>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"

namespace plyframe {

class ByteReader;

class SLC : public Converter {
 public:
  SLC();
  ~SLC() override;
  bool SliceRender() override;
  void Info() override;

  std::unique_ptr<ByteReader> r;  // the open input, owned by SliceRender / Info
};

}  // namespace plyframe
