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
// A continuation on the last line (a final '\' with nothing after it) ends
// the statement at the end of the file.
//
// Refused, naming the line (nothing of the file is used): a malformed or
// non-finite number, a face corner that does not resolve to a vertex, a face
// of fewer than three corners, more vertices or triangles than
// MaxVertices / MaxTriangles, a line longer than 64 MiB, and a file without
// any face.
#pragma once

#include <string>

#include "mesh/mesh_read.h"
#include "plyframe/mesh.h"

namespace plyframe {

// Through ReadMesh: the faces' triangles into out->tris (InfoOnly: only the
// z range into out->boundry).
bool ReadObj(MeshReading& in, const std::string& path, Mesh* out);

}  // namespace plyframe
