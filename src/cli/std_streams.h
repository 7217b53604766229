// The standard streams of the process.
#pragma once

namespace plyframe::cli {

// Makes sure descriptors 0, 1 and 2 are open, reopening any closed one on
// /dev/null.  A host may start the program with one of them closed; the next
// file opened would then get that number, and log lines written to the
// standard error stream would land in a layer image.  Call first thing, before
// anything opens a file.
void EnsureStandardStreams();

}  // namespace plyframe::cli
