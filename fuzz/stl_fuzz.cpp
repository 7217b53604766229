// STL, binary form first.  An input whose first byte is even is the whole
// file (header test, count check, ASCII detection); one whose first byte is
// odd gives, after that byte, the records behind a header whose count matches
// them, so that most inputs reach sorting and slicing.
#include <cstring>
#include <vector>

#include "stl_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  if (size == 0) return 0;
  std::string file;
  if (data[0] & 1) {
    const size_t records = (size - 1) / 50;
    std::vector<uint8_t> bytes(84 + records * 50, 0);
    std::memcpy(bytes.data(), "binary", 6);
    for (int i = 0; i < 4; ++i) bytes[80 + i] = static_cast<uint8_t>(records >> (8 * i));
    if (records) std::memcpy(bytes.data() + 84, data + 1, records * 50);
    file = fuzz::WriteInput(bytes.data(), bytes.size(), "input.stl");
  } else {
    file = fuzz::WriteInput(data, size, "input.stl");
  }
  fuzz::FuzzStlFile(file);
  return 0;
}
