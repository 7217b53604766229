// OBJ: the input is the file.
#include "mesh_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  fuzz::FuzzMeshFile(fuzz::WriteInput(data, size, "input.obj"), MeshFormat::OBJ);
  return 0;
}
