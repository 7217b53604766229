// 3MF package: the ZIP archive of parts (Open Packaging Conventions) that a
// 3MF file is, and the package rules the model reader relies on.
//
// The archive is opened from a regular file without blocking (a FIFO or a
// device is refused at once).  Part names are compared case-insensitively.
// Each part is streamed from its ZIP entry through the hardened XML stream
// (base/xml_stream.h): never held whole, no DTD, bounded parser memory; its
// decompressed bytes are counted against the limit as they are inflated (the
// entry's declared size is checked first, but a package may lie about it),
// and the stop request is looked at before every chunk of 64 KiB.
//
// The start part is the target of the package relationship (_rels/.rels) of
// the 3D model type.  Refused, naming the part and line: a relationships part
// whose root element is not <Relationships>, and a start part that lies
// outside the package (an external target, a URI with a scheme or a host, a
// path that climbs above the package root).  A second start part is a
// warning: the first is used.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/xml_stream.h"
#include "mesh/mesh_read.h"

namespace plyframe {

// XML white space, and a value without it at either end.
inline bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline std::string_view TrimXml(std::string_view s) {
  while (!s.empty() && IsXmlBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A part name from a reference inside the package (a relationship target,
// or a path attribute): percent escapes decoded, "." and ".." segments
// resolved against the package root, no leading "/".  False when the
// reference leaves the package or names no part.
bool ResolvePartName(std::string_view target, std::string* part);

// The libzip functions the package reader calls, loaded (dlopen) when the
// first package is opened: a process that reads no 3MF never maps libzip and
// the compression and crypto libraries it brings, which keeps the start of
// every other run short.
struct ZipLibrary {
  // Null when the library (or one of these functions) cannot be loaded.
  static const ZipLibrary* Get();
  decltype(&zip_fdopen) fdopen;
  decltype(&zip_discard) discard;
  decltype(&zip_error_init_with_code) errorInitWithCode;
  decltype(&zip_error_strerror) errorStrerror;
  decltype(&zip_error_fini) errorFini;
  decltype(&zip_get_error) getError;
  decltype(&zip_name_locate) nameLocate;
  decltype(&zip_stat_init) statInit;
  decltype(&zip_stat_index) statIndex;
  decltype(&zip_fopen_index) fopenIndex;
  decltype(&zip_fread) fread;
  decltype(&zip_file_strerror) fileStrerror;
  decltype(&zip_fclose) fclose;
};

class ThreeMFPackage {
 public:
  ThreeMFPackage(MeshReading& in, uint64_t maxPartBytes) : in_(in), maxPartBytes_(maxPartBytes) {}

  // Opens the archive; false (open failure) when it cannot be read as one.
  bool Open(const std::string& path);
  // Releases the archive.
  void Close() { archive_.reset(); }
  // The start part's name; false (refused) when the package names none.
  bool StartPart(std::string* part);
  // Streams the named part through xml to its end; false when it is missing,
  // damaged, too large, not well-formed, refused by a callback, or stopped.
  bool Stream(const std::string& part, XmlStream& xml);

 private:
  struct ZipCloser {
    void operator()(zip_t* z) const;
  };
  // Reads the entry's bytes into xml, inflating Deflate entries here.
  bool feed(const std::string& part, zip_int64_t index, XmlStream& xml);

  MeshReading& in_;
  const uint64_t maxPartBytes_;
  uint64_t bytes_ = 0;  // decompressed bytes of every part streamed so far
  const ZipLibrary* zip_ = nullptr;
  std::unique_ptr<zip_t, ZipCloser> archive_;
};

}  // namespace plyframe
