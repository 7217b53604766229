// 3MF reader: the triangles of a 3MF package's build, placed as printed, into
// the triangle table that the STL slicer sweeps.
//
// Package (threemf_package.h): a ZIP archive; the model part is the start
// part named by the package relationship, usually /3D/3dmodel.model; every
// part is streamed, never held whole, and its decompressed bytes are counted
// against MaxPartBytes.
//
// Model (core namespace, or none; elements of other namespaces, and so
// materials, colours, slices, beam lattices, are passed over):
//   <model unit="..." requiredextensions="...">
//                                unit: micron, millimeter (default), centimeter,
//                                inch, foot or meter, for the vertices and
//                                transforms of that model part (each part has
//                                its own: an object of a part in inches placed
//                                from a part in millimetres keeps its size);
//                                corners come out in millimetres.
//                                requiredextensions: namespace prefixes
//                                declared on <model>; the extensions read or
//                                safely passed over are materials, production,
//                                slice and beam lattice -- any other (or a
//                                prefix that is not declared) is refused.
//   <object id><mesh>           <vertices><vertex x y z/>... and
//                                <triangles><triangle v1 v2 v3/>..., indexes
//                                from 0 into the object's vertices
//   <object id><components>     <component objectid transform/>: other objects
//                                placed inside this one (nesting depth bounded,
//                                cycles refused)
//   <build><item objectid transform/>  every item is placed into the one mesh
// An objectid may name an object in another model part through the
// production extension's path attribute; that part is read too.  Resource ids
// (objects, materials, ...) are unique within their model part.
//
// transform: "m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32", applied to row
// vectors: x' = x m00 + y m10 + z m20 + m30 (likewise y', z').  Transforms of
// nested components and of the item compose, the unit scale comes last; the
// arithmetic is double, each corner is rounded to single precision once.  A
// transform that mirrors (negative determinant) also swaps two corners of
// every triangle, so that facets keep facing outwards.
//
// Refused, naming the part and line where there is one: an unreadable or
// truncated ZIP, the package rules of threemf_package.h, XML that is not
// well-formed, a required extension that is not read, a malformed or
// non-finite number (also after the transform), an index or object reference
// that does not resolve, a resource id used twice in a part, a component
// cycle or nesting deeper than kMaxComponentDepth, more than MaxVertices or
// MaxTriangles (or than a million objects, or components and items), parts
// larger than MaxPartBytes, and a build without any triangle.
#pragma once

#include <string>

#include "mesh/mesh_read.h"
#include "plyframe/mesh.h"

namespace plyframe {

constexpr int kMaxComponentDepth = 32;

// Through ReadMesh: the build's triangles into out->tris (InfoOnly: only the
// z range into out->boundry).
bool ReadThreeMF(MeshReading& in, const std::string& path, Mesh* out);

}  // namespace plyframe
