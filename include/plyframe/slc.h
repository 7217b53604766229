// SLC converter: pre-sliced contours, solid or hole by their direction.
//
// File layout as read (little-endian; float = IEEE single, count = uint32):
//   header text ended by CR LF SUB (searched within the first 2048 bytes),
//   256 reserved bytes, 1-byte sampling-table count, 16 bytes per entry,
//   then layer records until the terminator:
//     zLevel float, numboundries count (0xFFFFFFFF = terminator, nothing follows)
//     per boundary: numvertices count (at most 1 000 000), numgaps count,
//                   numvertices * (x float, y float) in millimetres, Y up,
//                   numgaps * 8 bytes, never interpreted.
// Nothing in the header is interpreted: coordinates are always millimetres.
//
// Damaged files are normal input: a file that ends before the terminator
// (also inside a record) ends each pass at the end of the data; the layers
// read completely count and are drawn, and one Error record reports the
// truncation.  Counts from the file never size an allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"

namespace plyframe {

class ByteReader;
struct LayerDrawer;
struct RenderParams;

class SLC : public Converter {
 public:
  SLC();
  ~SLC() override;

  // SliceRender converts File into one image per layer record, in
  // OutputPath, up to the terminator.  A boundary with more than 1 000 000
  // vertices ends the walk with an Error; a file that ends before its
  // terminator gives its complete layers and an Error; more than kMaxLayers
  // layers is refused before any layer is rendered.  Kill also stops it in
  // the middle of a read: the file is read in blocks of 64 KiB, each after a
  // look at the stop request.
  //
  // Sets pixelSize and LayerCount from one extent pass over File, without drawing.
  void Info() override;

  std::unique_ptr<ByteReader> r;  // the open input, owned by SliceRender / Info

 protected:
  bool convert() override;
  FinalRecord finalRecord() const override;
  // Moves r from the start of the file to the first layer record.  Logs nothing.
  void skipToData();
  // Reads every layer record through the terminator, widening bounds (X and Y
  // only) by every vertex, and sets LayerCount to the number of complete layer
  // records.  Expects r at the first layer record.  Returns false when the
  // pass ended early: too many points or a stop request (LayerCount then not
  // written) or a truncated file (truncated set, LayerCount = complete layers).
  bool determineBoundries(Boundries& bounds);
  // The layer walk; its result becomes SliceRender's.  Expects r at the first
  // layer record and xOffset, yOffset, mask, maskLen set.
  bool renderLayers2d();
  // Body of one render worker, on the worker's own thread: paints and writes
  // the layer image in frame.  The drawer belongs to the worker.
  virtual void renderLayer(LayerDrawer& drawer, int32_t layerNumber, const std::string& file,
                           const RenderParams& frame);

  bool truncated = false;  // the last extent pass met the end of the data
  bool tooManyLayers = false;  // the last extent pass stopped at more than kMaxLayers layers
};

}  // namespace plyframe
