#include <csignal>

#include "cli/job.h"

int main(int argc, char** argv) {
  // Under a file-size limit (ulimit -f) a write past it would otherwise kill
  // the process with SIGXFSZ, leaving a half-written layer and the scratch
  // directory behind.  Ignored, the write fails with EFBIG instead, which the
  // layer writer and the archive report as Error records.
  std::signal(SIGXFSZ, SIG_IGN);
  return plyframe::cli::RunJob(argc, argv);
}
