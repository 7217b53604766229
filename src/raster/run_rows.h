// A layer image kept as rows of runs: each row is a list of pieces of equal
// colour (anti-aliased edge pixels are pieces of one pixel).  Polygons are
// laid as the scan converter's spans (raster/layer_spans.h) and the rows
// are composited from them with the rasteriser's exact rules when they are
// read, so the work per polygon follows its outline, not its area, and the
// rows are encoded as PNG without ever being expanded to pixels (the Up
// filter too is computed on the pieces).  Without dimming or a mask the
// rows go from the spans to the encoder one at a time; with either they
// are composited into rows first (the wall reads the rows around a row).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "png/png_writer.h"
#include "raster/dimming.h"
#include "raster/layer_spans.h"
#include "raster/rasterizer.h"

namespace plyframe {

struct LitRuns;
struct LevelTable;

class MaskRuns;
class RunPngEncoder;

class RunRows {
 public:
  // An image of width x height pixels, every one `background` (a packed
  // RGBA word).  Earlier content is dropped; row storage is kept for reuse.
  void Reset(int32_t width, int32_t height, uint32_t background);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Pixel (col, row) as a packed word, of the image as laid so far; inside
  // the image only.
  uint32_t PixelAt(int32_t row, int32_t col) const;
  // Row r's pieces (composited when first asked for after a polygon).
  std::span<const RunPiece> Row(int32_t r) const;
  // Lays the closed polygon in the opaque colour (r, g, b, 255) over the
  // image: each span of the scan conversion composited over the pieces it
  // covers, channel by channel (CompositeChannel).
  void FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g, uint8_t b);
  // Replaces every piece's colour bytes (and the background's) by their
  // levels in table (raster/level_table.h); neighbours that become equal
  // are joined.
  void MapLevels(const LevelTable& table);
  // Encodes the image as PNG into sink (see run_png_encoder.h), dimmed
  // first when dimming is given (raster/dimming.h), then masked when mask
  // is given (runs of a mask over a frame of this size).  With litOut, and
  // dimming or a mask given, the lit runs of the image as encoded are read
  // from the same strips (what Lit gives with the same dimming and mask).
  // grey: an 8-bit greyscale PNG of the red bytes (for images whose pixels
  // are all grey).
  bool Encode(PngSink& sink, std::string* err, const RunDimming* dimming = nullptr,
              const MaskRuns* mask = nullptr, LitRuns* litOut = nullptr, bool grey = false) const;
  // The pixels' coverage by the colour (r, g, b): the sum over every pixel of
  // its level in the colour's brightest channel divided by that channel's
  // level (an anti-aliased edge pixel counts by its grey level), in pixels.
  // 0 for a black colour.
  double Coverage(uint8_t r, uint8_t g, uint8_t b) const;
  // Whether o was laid with the same spans in the same order (so holds the
  // same pixels): a cheap test, no row composited.
  bool SameImage(const RunRows& o) const;
  // The lit pixels (any colour byte at least 1) of every row as runs, read
  // from the pieces without expanding them to pixels: of the image as it is
  // encoded, dimmed and masked when those are given.
  void Lit(LitRuns& out, const RunDimming* dimming = nullptr, const MaskRuns* mask = nullptr) const;

 private:
  using Piece = RunPiece;
  // A stretch of a row as it is encoded: pixels at even columns are `even`,
  // at odd ones `odd` (equal but where checkerboard dimming alternates).
  struct Strip {
    int32_t end;
    uint32_t even, odd;
  };
  // The rows composited from layer_, unless they are.
  void compose() const;
  template <class NextRow>
  bool encodeRows(PngSink& sink, std::string* err, NextRow&& next, LitRuns* lit, bool grey) const;
  // Appends the pieces as strips.
  static void piecesToStrips(std::span<const Piece> p, std::vector<Strip>& out);
  void strips(int32_t r, const RunDimming* dim, std::vector<Strip>& out) const;
  // The columns of row r that dimming changes, ascending and disjoint.
  void dimmedColumns(int32_t r, const RunDimming& dim, std::vector<std::pair<int32_t, int32_t>>& out) const;
  // For the wall: the columns of each row that it keeps at full level.
  void findNear(const RunDimming& dim) const;
  void strips(int32_t r, const RunDimming* dim, const MaskRuns* mask, std::vector<Strip>& out) const;
  // The encoding of rows of strips (S = Strip) or of pieces (S = Piece).
  template <class S>
  static int64_t cost(std::span<const S> p, uint8_t filter, int32_t start = 0);
  template <class S>
  static void writeRow(RunPngEncoder& enc, std::span<const S> p, uint32_t bytesPerPixel);
  static void upFiltered(std::span<const Strip> row, std::span<const Strip> above, std::vector<Strip>& out);
  // The same for pieces, with what writing the result costs (cost(out, 2)).
  static int64_t upFilteredCost(std::span<const Piece> row, std::span<const Piece> above, std::vector<Piece>& out);
  // Encode without dimming or mask: straight from the composited pieces.
  bool encodePieces(PngSink& sink, std::string* err, bool grey) const;
  // Appends a strip ending at `end`, joined to the last one when alike.
  static void appendStrip(std::vector<Strip>& out, int32_t end, uint32_t even, uint32_t odd);
  // Appends row r's lit runs, from its strips as encoded, to out.
  static void litFromStrips(LitRuns& out, int32_t r, std::span<const Strip> row);

  int32_t width_ = 0, height_ = 0;
  uint32_t background_ = 0;
  LayerSpans layer_;
  // The rows, composited from layer_ when composed_ is set: row r is
  // pieces_[rowFirst_[r] .. rowEnd_[r]), a row equal to the one above
  // shares its pieces.
  mutable std::vector<Piece> pieces_;
  mutable std::vector<uint32_t> rowFirst_, rowEnd_;
  mutable bool composed_ = false;
  mutable LayerRows reader_;
  std::span<const Piece> piecesOf(int32_t r) const {
    return {pieces_.data() + rowFirst_[size_t(r)], rowEnd_[size_t(r)] - rowFirst_[size_t(r)]};
  }
  bool repeatsAbove(int32_t r) const { return r > 0 && rowFirst_[size_t(r)] == rowFirst_[size_t(r) - 1]; }
  mutable std::vector<Strip> stripScratch_;
  mutable std::vector<std::pair<int32_t, int32_t>> dimmed_;
  // For the wall: the columns of each row darker than the threshold, and
  // those the wall keeps at full level (rows with candidates only).
  mutable RowRanges dark_, near_, nearScratch_;
  // near_ holds for the image as it is and this key channel, threshold and wall.
  mutable bool nearValid_ = false;
  mutable int nearChannel_ = 0;
  mutable uint8_t nearThreshold_ = 0;
  mutable int32_t nearWall_ = 0;
};

}  // namespace plyframe
