// STL reader: ASCII and binary STL into the triangle table, with the extent.
//
// Telling the forms apart: a file whose first five bytes are not "solid" is
// binary; one that starts with "solid" is text unless its size is exactly
// what its binary count promises and its bytes from the count on hold
// control characters (binary files often start their header with "solid").
//
// Binary: 80-byte header, 32-bit count, 50-byte records (normal, three
// corners x y z as little-endian floats, attribute count).  The count is
// checked against the file's size and the memory before the table is sized;
// bytes after the last record are ignored.
//
// Text: lines ended by a line feed (a last line without one is not looked
// at), cut at blanks.  A line whose first token is "outer" opens a triangle
// with corners (0, 0, 0); a line of exactly four tokens whose first is
// "vertex" gives the newest triangle's next corner (a fourth corner, or one
// before the first "outer", has no slot and is dropped).  Numbers are decimal
// text to the nearest float; text that is no number gives 0, a value beyond
// the float range an infinity of its sign.  Every other line is passed over.
// A line longer than 64 MiB is refused.
#pragma once

#include <string>
#include <utility>

#include "base/byte_reader.h"
#include "mesh/mesh_read.h"
#include "mesh/text_lines.h"
#include "plyframe/mesh.h"

namespace plyframe {

bool ReadStl(MeshReading& in, const std::string& path, Mesh* out);

// The reading steps, in the order Read takes them: isBinary; for a binary
// file skipToData, prepareTriStructure, readData (InfoOnly: binaryInfo), for
// a text file readAsciiData (InfoOnly: asciiInfo).  Every corner stored is
// passed to BoundriesUpdate.
class StlReader {
 public:
  StlReader(MeshReading& in, Mesh& mesh) : in_(in), mesh_(mesh) {}

  bool Read(const std::string& path);

  // Reads the first five bytes (and, for a file that starts with "solid",
  // looks ahead at the binary count) and tells binary from text.
  bool isBinary();
  // Skips the rest of the 80-byte binary header.
  void skipToData();
  // Reads the binary count into triCount and reserves the table; false when
  // the count does not fit the file or the memory.
  bool prepareTriStructure();
  // Reads the triCount binary records into tris.
  void readData();
  // Reads them in the slicing order instead (mesh/lowest_z.h), on several
  // threads: the records' keys first, sorted, then each record straight to
  // its place.  NotDone leaves the table empty and the reading where it was
  // (a small table, no second thread, or a file that changed or ended while
  // it was read, which readData then reads as it always has).
  enum class SortedRead { Done, NotDone, Stopped };
  SortedRead readDataSorted();
  // Reads text to its end into tris and triCount; false when the table would
  // not fit in memory, or a line is longer than 64 MiB.
  bool readAsciiData();
  // The z range of the "vertex" lines (from 10000000 and -10000000).
  std::pair<float, float> asciiInfo();
  // The z range of the binary records; *ok false when the count does not fit the file.
  std::pair<float, float> binaryInfo(bool* ok);
  // Widens boundry to take in one corner.
  void BoundriesUpdate(float x, float y, float z) { plyframe::BoundriesUpdate(mesh_.boundry, x, y, z); }

 private:
  // Checks a binary file's size against its 84-byte header and count.
  bool binarySizeOk(uint32_t count, bool haveCount);
  // False, refused, when the text ended in a line that is too long.
  bool linesRead(LinesEnd end);

  MeshReading& in_;
  Mesh& mesh_;
  ByteReader r;  // the open input while reading
};

}  // namespace plyframe
