// The conversion job: scratch directory, command line, converter, renaming,
// archive.  Always returns exit status 0; failures are reported in the log.
#pragma once

namespace plyframe::cli {

int RunJob(int argc, char** argv);

}  // namespace plyframe::cli
