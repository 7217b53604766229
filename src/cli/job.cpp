#include "cli/job.h"

namespace plyframe::cli {

int RunJob(int, char**) { return 0; }

}  // namespace plyframe::cli
