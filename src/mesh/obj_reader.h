// OBJ reader: the faces of a Wavefront-style OBJ file as triangles, into the
// triangle table that the STL slicer sweeps.
//
// Lines (ended by LF or CRLF; a last line without one counts too; a line that
// ends in '\' continues on the next; '#' starts a comment; a UTF-8 byte order
// mark in front of the first is passed over):
//   v x y z [w]       a vertex, millimetres as the file gives them (up to
//                     seven numbers are accepted, so that colour triples
//                     after x y z pass; only x y z are used)
//   f a b c ...       a face of three or more corners, each "v", "v/vt",
//                     "v//vn" or "v/vt/vn"; v counts from 1, or backwards from
//                     the newest vertex when negative (-1 is the newest); a
//                     face of n corners is cut into the fan (1 2 3), (1 3 4), ...
// Every other statement (vt, vn, o, g, s, usemtl, mtllib, l, p, ...) is
// passed over.
//
// Refused, with *error naming the line and *tris empty (nothing of the file is
// used): a malformed or non-finite number, a face corner that does not
// resolve to a vertex, a face of fewer than three corners, more vertices or
// triangles than the limits, and a file without any face.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plyframe/mesh.h"

namespace plyframe {

struct ObjLimits {
  uint64_t maxVertices = 100'000'000;
  uint64_t maxTriangles = 100'000'000;
};

// True with the faces' triangles in *tris; false with the reason in *error.
bool ReadObj(const std::string& path, std::vector<Tri>* tris, std::string* error, const ObjLimits& limits = {});

}  // namespace plyframe
