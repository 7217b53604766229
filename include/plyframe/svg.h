// SVG converter: one group per layer, polygons solid or hole by their style.
//
// Document as read (strict XML, namespace-aware, only start elements and only
// their local names count; everything else passes unnoticed):
//   "g"       every start element, at any depth, starts a new layer;
//   "polygon" one closed outline of the current layer, from its "points"
//             (vertex list, millimetres, Y down like the image rows) and
//             "style" ("fill: white" exactly is solid, anything else a hole).
// Polygons in front of the first group belong to layer 1; a document with G
// groups gives max(G, 1) layers.  Size, view box, units and transforms are
// not read.
//
// Hostile documents are normal input: no external DTD or entity is ever
// loaded (nothing but the file itself is read), entity amplification and the
// parser's own memory are bounded, and a document that is not well-formed
// ends every pass at its first error: the layers complete in front of it are
// drawn, the layer it broke off in is not (as an SLC cut short).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"

namespace plyframe {

class SvgTokenizer;
struct LayerDrawer;
struct RenderParams;

// The two attributes of a polygon element that are read; a missing attribute
// leaves its field empty.
struct PolygonStruct {
  std::string Points;  // "points": the vertex list
  std::string Fill;    // "style": exactly "fill: white" is solid, all else a hole
};

class SVG : public Converter {
 public:
  SVG();
  ~SVG() override;

  // SliceRender converts File into one image per layer, in OutputPath.  A
  // document that is not well-formed (also one cut short, or one that needs
  // more parser memory than allowed) gives the layers in front of the layer
  // it broke off in, no image for that layer (it counts as missing), and one
  // "SVG Parse Error" record (Error) saying where and why.  Kill also stops
  // it in the middle of a pass: it is looked at before every token, and at
  // least once per 64 KiB read.  Logs
  // "SVG Converted" (Notice) on every way out.  Reads the document twice:
  // extent, then layers.
  //
  // Sets pixelSize and LayerCount (the number of "g" start elements) from one
  // pass over File, without drawing.
  void Info() override;
  // One pass over File with a tokenizer of its own: sets LayerCount and widens
  // the X and Y fields of bounds by every vertex of every polygon (solid or
  // hole).  bounds starts at StartBoundries(); a document without polygons
  // leaves it there.  Logs "SVG File Problem" when File cannot be opened.
  // Stops counting after kMaxLayers + 1 groups (SliceRender refuses more
  // than kMaxLayers with one Error record, before rendering), and at Kill.
  void determineBoundries(Boundries& bounds);
  // The layer walk over r; its result becomes SliceRender's.  Expects r at the
  // start of the document and xOffset, yOffset, mask, maskLen set.
  bool renderLayers2d();

  // Where finished layers go.  Empty (the default): each layer is handed to a
  // render worker of the pool, which paints and writes it.  Set: called on the
  // walking thread instead, with the layer's drawer (vertices already in image
  // pixels), its number from 1 and its image file name.
  std::function<void(LayerDrawer&& drawer, int32_t layer, const std::string& file)> LayerSink;

  std::unique_ptr<SvgTokenizer> r;  // the open document, owned by SliceRender

 protected:
  bool convert() override;
  FinalRecord finalRecord() const override;

 private:
  void handOff(LayerDrawer&& drawer, int32_t layer, const std::string& file, const RenderParams& frame);
};

}  // namespace plyframe
