// Packing the scratch directory into the ZIP archive the printer host reads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace plyframe {

struct PackSettings;

// The archive name made to end in ".zip": unchanged when it does; every
// ".tar.gz" of its last path element replaced when it ends so; otherwise
// ".zip" appended.  Suffix tests are case-sensitive.
std::string NormaliseArchiveName(const std::string& output);

// Reads the files of a directory while they are still being made (the layer
// images of a conversion that runs), on a thread of its own, so that packing
// them at the end finds their CRC-32 and whether deflating pays.  Packing
// takes what was read only for a file that is still the one read (same
// device, inode, size and modification time) and works out any other file
// itself, so the archive always holds what the directory holds when it is
// packed.
class PackAhead {
 public:
  explicit PackAhead(std::string dir);
  ~PackAhead();
  PackAhead(const PackAhead&) = delete;
  PackAhead& operator=(const PackAhead&) = delete;

  // name: a file of the directory that is complete and stays as it is.
  // Returns at once; safe from any thread.
  void Offer(std::string name);
  // Stops reading ahead once the file in hand is read; what was read stays
  // for packing.  Called by PackDirectory; later offers are ignored.
  void Finish();

  struct State;

 private:
  friend bool PackDirectory(const std::string&, const std::string&, std::string*, const PackSettings&);
  std::unique_ptr<State> s_;
};

struct PackSettings {
  // When it turns true, packing ends before the next entry: the temporary
  // file is removed and the archive is left as it was.
  const std::atomic<bool>* stop = nullptr;
  // Files read ahead while they were written (finished first).
  PackAhead* ahead = nullptr;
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
