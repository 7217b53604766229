#include "plyframe/slc.h"

#include "core/byte_reader.h"
#include "plyframe/log.h"

namespace plyframe {

// Not converted yet: the job does not dispatch this kind.
SLC::SLC() = default;
SLC::~SLC() = default;
bool SLC::SliceRender() {
  begin();
  Log.Add("SLC", -2, "SLC conversion is not available");
  done("SLC", 1, "SLC Converted");
  return false;
}
void SLC::Info() {}

}  // namespace plyframe
