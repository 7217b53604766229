/*
 * Holds one process-wide handler that is given a file and its errno value; with none set,
 * ReportOutOfSpace answers false.
 */
#include "plyframe/out_of_space.h"

#include <atomic>
#include <cerrno>

namespace plyframe {

namespace {
std::atomic<OutOfSpaceHandler> handler{nullptr};
}  // namespace

void SetOutOfSpaceHandler(OutOfSpaceHandler h) { handler.store(h); }

bool IsOutOfSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool ReportOutOfSpace(const std::string& file, int error) {
  // Loaded once, so the null test and the call use the same handler.
  const OutOfSpaceHandler h = handler.load();
  return h != nullptr && h(file, error);
}

}  // namespace plyframe
