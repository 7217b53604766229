// Layer images that cannot be written for lack of space.
//
// When the disk is full, a quota is used up or the file-size limit is reached,
// every later layer would fail the same way.  By default the renderer logs an
// Error for each such layer and the conversion goes on.  A host that would
// rather stop installs a handler: the renderer then calls it, on the render
// worker's thread, with the layer image's name and the error number, instead
// of logging its own record.  The handler must not block -- in particular it
// must not call Kill, which waits for this very worker -- but hand the stop to
// a thread of the host, which calls Kill.
#pragma once

#include <string>

namespace plyframe {

// Returns true when the host takes charge of reporting the failure; false
// lets the renderer log its usual Error record.
using OutOfSpaceHandler = bool (*)(const std::string& file, int error);

// Installs the process-wide handler; null restores the default.
void SetOutOfSpaceHandler(OutOfSpaceHandler handler);

// Whether error means lack of space: ENOSPC (disk full), EDQUOT (quota) or
// EFBIG (file-size limit).
bool IsOutOfSpace(int error);

// Called by the renderer for a layer image that failed with such an error;
// true when an installed handler took charge of it.
bool ReportOutOfSpace(const std::string& file, int error);

}  // namespace plyframe
