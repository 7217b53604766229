// A layer image kept as rows of runs: each row is a list of pieces of equal
// colour (anti-aliased edge pixels are pieces of one pixel).  Polygons are
// composited onto it piece by piece with the rasteriser's exact rules, so
// the work per polygon follows its outline, not its area, and the rows are
// encoded as PNG without ever being expanded to pixels (the Up filter too is
// computed on the pieces).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "png/image.h"
#include "png/png_writer.h"
#include "raster/rasterizer.h"

namespace plyframe {

struct LitRuns;

class MaskRuns;
class RunPngEncoder;

// Dimming that needs no wall (wall 0), done on the runs as they are
// encoded: the pixels Dimming would scale, scaled alike.
struct RunDimming {
  RunDimming(uint8_t dimmingType, int32_t layerNumber, uint8_t maxDimming);
  // Dimming with a wall: a pixel keeps its level when a pixel within `wall`
  // of it (the square window, in the frame's linear pixel order) is darker
  // than the threshold in the key channel of the layer colour (r, g, b).
  void SetWall(int32_t wall, uint8_t r, uint8_t g, uint8_t b, uint8_t maxDimming);
  bool checker;           // checkerboard, else homogeneous
  int32_t layerNumber;
  uint8_t table[256];     // the dimmed level of each byte
  int32_t wall = 0;
  int keyChannel = 0;     // 0 red, 1 green, 2 blue
  uint8_t threshold = 0;
  // The lowest level that stays lit (1 and up) when dimmed; 256 if none.
  int LowestLit() const {
    int v = 1;
    while (v < 256 && table[v] == 0) ++v;
    return v;
  }
};

class RunRows : private Rasterizer::SpanSink {
 public:
  // An image of width x height pixels, every one `background` (a packed
  // RGBA word).  Earlier content is dropped; row storage is kept for reuse.
  void Reset(int32_t width, int32_t height, uint32_t background);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Pixel (col, row) as a packed word; inside the image only.
  uint32_t PixelAt(int32_t row, int32_t col) const;
  // Lays the closed polygon in the opaque colour (r, g, b, 255) over the
  // image, as Rasterizer::FillPolygon would over a pixel frame.
  void FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g, uint8_t b);
  // Writes the pixels into img (allocated to the size by the caller).
  void Paint(RGBAImage& img) const;
  // Encodes the image as PNG into sink / a file (see run_png_encoder.h),
  // dimmed first when dimming is given, then masked when mask is given
  // (runs of a mask over a frame of this size).  With litOut, and dimming
  // or a mask given, the lit runs of the image as encoded are read from the
  // same strips (what Lit gives with the same dimming and mask).
  bool Encode(PngSink& sink, std::string* err, const RunDimming* dimming = nullptr,
              const MaskRuns* mask = nullptr, LitRuns* litOut = nullptr) const;
  bool SaveToFile(const std::string& filePath, std::string* err, const RunDimming* dimming = nullptr,
                  const MaskRuns* mask = nullptr) const;
  // The pixels' coverage by the colour (r, g, b): the sum over every pixel of
  // its level in the colour's brightest channel divided by that channel's
  // level (an anti-aliased edge pixel counts by its grey level), in pixels.
  // 0 for a black colour.
  double Coverage(uint8_t r, uint8_t g, uint8_t b) const;
  // Whether o holds the same pixels in the same pieces (as it would after
  // the same polygons): a cheap test, no pixel expanded.
  bool SameImage(const RunRows& o) const;
  // The lit pixels (any colour byte at least 1) of every row as runs, read
  // from the pieces without expanding them to pixels: of the image as it is
  // encoded, dimmed and masked when those are given.
  void Lit(LitRuns& out, const RunDimming* dimming = nullptr, const MaskRuns* mask = nullptr) const;

 private:
  struct Piece {
    int32_t end;  // one past its last column; it starts where the one before ends
    uint32_t value;
    bool operator==(const Piece&) const = default;
  };
  // A stretch of a row as it is encoded: pixels at even columns are `even`,
  // at odd ones `odd` (equal but where checkerboard dimming alternates).
  struct Strip {
    int32_t end;
    uint32_t even, odd;
  };
  void Spans(int32_t row, const std::vector<Rasterizer::SpanSink::Span>& spans) override;
  void RepeatSpans(int32_t row, const std::vector<Rasterizer::SpanSink::Span>& spans) override;
  void strips(int32_t r, const RunDimming* dim, std::vector<Strip>& out) const;
  // The columns of row r that dimming changes, ascending and disjoint.
  void dimmedColumns(int32_t r, const RunDimming& dim, std::vector<std::pair<int32_t, int32_t>>& out) const;
  // For the wall: the columns of each row darker than the threshold.
  void findDark(const RunDimming& dim) const;
  void strips(int32_t r, const RunDimming* dim, const MaskRuns* mask, std::vector<Strip>& out) const;
  static int64_t cost(std::span<const Strip> p, uint8_t filter, int32_t start = 0);
  static void writeRow(RunPngEncoder& enc, std::span<const Strip> p);
  // Appends a strip ending at `end`, joined to the last one when alike.
  static void appendStrip(std::vector<Strip>& out, int32_t end, uint32_t even, uint32_t odd);
  static void upFiltered(std::span<const Strip> row, std::span<const Strip> above, std::vector<Strip>& out);
  // Appends row r's lit runs, from its strips as encoded, to out.
  static void litFromStrips(LitRuns& out, int32_t r, std::span<const Strip> row);

  int32_t width_ = 0, height_ = 0;
  uint32_t background_ = 0;
  uint8_t r_ = 0, g_ = 0, b_ = 0;  // colour of the polygon being laid
  // Pieces of each row; an empty row is all background.
  std::vector<std::vector<Piece>> rows_;
  std::vector<Piece> scratch_;
  // The row Spans composited last and whether it held nothing before.
  int32_t lastRow_ = -1;
  bool lastWasEmpty_ = false;
  mutable std::vector<Strip> stripScratch_;
  mutable std::vector<std::pair<int32_t, int32_t>> dimmed_, near_;
  // Dark columns of row r: dark_[darkStart_[r] .. darkStart_[r + 1]).
  mutable std::vector<uint32_t> darkStart_;
  mutable std::vector<std::pair<int32_t, int32_t>> dark_;
  // The dark columns hold for the image as it is and this key channel and threshold.
  mutable bool darkValid_ = false;
  mutable int darkChannel_ = 0;
  mutable uint8_t darkThreshold_ = 0;
};

}  // namespace plyframe
