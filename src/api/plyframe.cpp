// The public facade's own function (plyframe/plyframe.h).
#include "plyframe/plyframe.h"

namespace plyframe {

std::unique_ptr<Converter> MakeConverter(std::string_view extension) {
  if (extension == ".stl") return std::make_unique<STL>();
  if (extension == ".slc") return std::make_unique<SLC>();
  if (extension == ".svg") return std::make_unique<SVG>();
  if (extension == ".3mf") return std::make_unique<STL>(MeshFormat::ThreeMF);
  if (extension == ".obj") return std::make_unique<STL>(MeshFormat::OBJ);
  return nullptr;
}

}  // namespace plyframe
