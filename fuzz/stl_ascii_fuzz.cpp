// STL, ASCII form: every input is read as text after a "solid " line start
// (line splitting, tokens, number conversion, corners without a facet).
#include <vector>

#include "stl_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  std::vector<uint8_t> bytes{'s', 'o', 'l', 'i', 'd', ' '};
  bytes.insert(bytes.end(), data, data + size);
  fuzz::FuzzStlFile(fuzz::WriteInput(bytes.data(), bytes.size(), "input.stl"));
  return 0;
}
