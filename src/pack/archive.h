// Packing the scratch directory into the ZIP archive the printer host reads.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace plyframe {

// The archive name made to end in ".zip": unchanged when it does; every
// ".tar.gz" of its last path element replaced when it ends so; otherwise
// ".zip" appended.  Suffix tests are case-sensitive.
std::string NormaliseArchiveName(const std::string& output);

struct PackSettings {
  // When it turns true, packing ends before the next entry: the temporary
  // file is removed and the archive is left as it was.
  const std::atomic<bool>* stop = nullptr;
  // Each file is removed from dir once its bytes are read (a scratch
  // directory that is removed after packing, whatever its outcome).
  bool removePacked = false;
  // Runs a loading worker on a thread the caller lends (a parked render
  // worker, whose memory is already in place), returning at once; false,
  // with the work left as it was, when none is free: a thread of the
  // packer's own runs it then.
  std::function<bool(std::function<void()>&)> lendThread;
};

// Packs every regular file of dir, in byte-wise name order, into a new ZIP at
// zipPath (created or truncated): entries named by bare file name, Deflate,
// with the file's modification time and permission bits (Zip64 records when
// counts or offsets need them).  The entries are read and checksummed on
// threads of their own (as many as their work keeps busy), deflated where a
// sample of theirs shrinks and otherwise framed as stored blocks, and written
// in order to a temporary file, which then replaces zipPath.  A file that
// cannot be opened or read ends packing there; the entries before it are
// kept.
// Returns false with *err set when something failed (the archive may then
// hold fewer entries, or not exist when it could not be written at all).
bool PackDirectory(const std::string& dir, const std::string& zipPath, std::string* err,
                   const PackSettings& settings);
inline bool PackDirectory(const std::string& dir, const std::string& zipPath, std::string* err,
                          const std::atomic<bool>* stop = nullptr) {
  PackSettings s;
  s.stop = stop;
  return PackDirectory(dir, zipPath, err, s);
}

}  // namespace plyframe
