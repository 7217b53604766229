#include <malloc.h>

#include <csignal>

#include "cli/job.h"
#include "cli/std_streams.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream would otherwise
  // lend its number to a layer image, and log lines would land in it.
  plyframe::cli::EnsureStandardStreams();
  // Under a file-size limit (ulimit -f) a write past it would otherwise kill
  // the process with SIGXFSZ, leaving a half-written layer and the scratch
  // directory behind.  Ignored, the write fails with EFBIG instead, which the
  // layer writer and the archive report as Error records.
  std::signal(SIGXFSZ, SIG_IGN);
  // Likewise a host that stops reading the log (its end of the standard
  // error pipe closed) must not kill the conversion: the lost lines are all
  // that is lost.
  std::signal(SIGPIPE, SIG_IGN);
  // Each layer's worker allocates and frees up to a few megabytes.  By
  // default the allocator hands freed memory back to the kernel after nearly
  // every layer (heap trims, unmaps) and faults it in again for the next;
  // on small layers that costs more than the layer's own work.  Freed memory
  // is kept for reuse instead: 1 GiB before a trim, and blocks up to 32 MiB
  // (the allocator's limit) from the heap rather than mapped one by one.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return plyframe::cli::RunJob(argc, argv);
}
