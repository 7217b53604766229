// 3MF reader: the triangles of a 3MF package's build, placed as printed, into
// the triangle table that the STL slicer sweeps.
//
// Package: a ZIP archive; the model part is the target of the package
// relationship (_rels/.rels) of the 3D model type, usually /3D/3dmodel.model.
// Part names are compared case-insensitively.  Each part is streamed from its
// ZIP entry through the hardened XML stream (xml_stream.h): never held whole,
// no DTD, bounded parser memory, and its decompressed bytes counted against
// kMaxPartBytes (the entry's declared size is checked before reading too).
//
// Model (core namespace, or none; elements of other namespaces, and so
// materials, colours, slices, beam lattices, are passed over):
//   <model unit="...">          micron, millimeter (default), centimeter, inch,
//                                foot or meter; corners come out in millimetres
//   <object id><mesh>           <vertices><vertex x y z/>... and
//                                <triangles><triangle v1 v2 v3/>..., indexes
//                                from 0 into the object's vertices
//   <object id><components>     <component objectid transform/>: other objects
//                                placed inside this one (nesting depth bounded,
//                                cycles refused)
//   <build><item objectid transform/>  every item is placed into the one mesh
// An objectid may name an object in another model part through the
// production extension's path attribute; that part is read too.
//
// transform: "m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32", applied to row
// vectors: x' = x m00 + y m10 + z m20 + m30 (likewise y', z').  Transforms of
// nested components and of the item compose, the unit scale comes last; the
// arithmetic is double, each corner is rounded to single precision once.  A
// transform that mirrors (negative determinant) also swaps two corners of
// every triangle, so that facets keep facing outwards.
//
// Refused, with *error set and *tris empty: an unreadable or truncated ZIP,
// no model relationship or part, XML that is not well-formed, a malformed or
// non-finite number (also after the transform), an index or object reference
// that does not resolve, a component cycle or nesting deeper than
// kMaxComponentDepth, more than the triangle or vertex limits (or than a
// million objects, or components and items), a part larger than
// maxPartBytes, and a build without any triangle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plyframe/mesh.h"

namespace plyframe {

struct ThreeMFLimits {
  // Decompressed bytes of all model parts together.
  uint64_t maxPartBytes = uint64_t{4} << 30;
  // Vertices and triangles stored over all objects, and triangles placed by the build.
  uint64_t maxVertices = 100'000'000;
  uint64_t maxTriangles = 100'000'000;
};

constexpr int kMaxComponentDepth = 32;

// True with the build's triangles in *tris; false with the reason in *error.
bool ReadThreeMF(const std::string& path, std::vector<Tri>* tris, std::string* error,
                 const ThreeMFLimits& limits = {});

}  // namespace plyframe
