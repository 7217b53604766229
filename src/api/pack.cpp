/*
 * Packs a folder of layer images into an archive once both places have been checked.
 * PackLayersChecked first lists the source, then judges the archive's place, and only then renames
 * and packs, so a refusal leaves the folder and an earlier archive as they were. PackLayers
 * reduces its outcome to a bool.
 */
#include "plyframe/pack.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/pack_checked.h"
#include "pack/archive.h"
#include "pack/zero_padding.h"

namespace plyframe {

namespace {

// Empty when the path cannot be resolved; errno then still holds realpath's reason, which
// ArchivePlaceProblem puts into its message.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The folder an archive is created in ("." for a bare name).
std::string ArchiveFolder(const std::string& archive) {
  const size_t slash = archive.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : archive.substr(0, slash);
}

// Why the archive cannot be made where it is named, or "" when it can.
std::string ArchivePlaceProblem(const std::string& dir, const std::string& archive) {
  // For a bare name find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
  // name. "out/" leaves an empty one.
  const std::string name = archive.substr(archive.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return "archive name " + archive + " names a directory, not a file";
  struct stat st;
  if (::stat(archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "archive " + archive + " is a directory";
  const std::string folder = ArchiveFolder(archive);
  const std::string realFolder = RealPath(folder);
  if (realFolder.empty()) return "create " + archive + ": " + std::strerror(errno);
  const std::string realDir = RealPath(dir);
  // Resolved paths are compared, so symlinks and ".." do not hide that one folder lies in the
  // other. The added slash keeps siblings apart: for /a/b the folder /a/b/c is refused and /a/bc
  // is not.
  if (!realDir.empty() && (realFolder == realDir || realFolder.starts_with(realDir + "/")))
    return "archive " + archive + " lies inside the folder it packs, " + dir;
  return "";
}

}  // namespace

PackOutcome PackLayersChecked(const std::string& dir, const std::string& archive, std::string* err,
                              int32_t zeroPadLayers) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *err = "list " + dir + ": " + std::strerror(errno);
    return PackOutcome::SourceUnlisted;
  }
  ::closedir(d);
  *err = ArchivePlaceProblem(dir, archive);
  if (!err->empty()) return PackOutcome::ArchiveRefused;
  if (zeroPadLayers >= 0) ZeroPadLayerNames(dir, zeroPadLayers);
  return PackDirectory(dir, archive, err) ? PackOutcome::Packed : PackOutcome::Failed;
}

bool PackLayers(const std::string& dir, const std::string& archive, std::string* err) {
  std::string local;
  // The checked form writes through err without testing it, so a null err is replaced by a local
  // string.
  return PackLayersChecked(dir, archive, err ? err : &local) == PackOutcome::Packed;
}

void ZeroPadLayers(const std::string& dir, int32_t layerCount) {
  ZeroPadLayerNames(dir, layerCount);
}

std::string ArchiveName(const std::string& output) { return NormaliseArchiveName(output); }

}  // namespace plyframe
