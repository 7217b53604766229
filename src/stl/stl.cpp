#include "plyframe/stl.h"

#include "plyframe/log.h"

namespace plyframe {

// Not converted yet: the job does not dispatch this kind.
STL::STL() = default;
STL::~STL() = default;
bool STL::SliceRender() {
  begin();
  Log.Add("STL", -2, "STL conversion is not available");
  done("STL", 1, "STL Converted");
  return false;
}
void STL::Info() {}

}  // namespace plyframe
