// The preview picture of a conversion: the frame at reduced scale with the
// model's footprint shaded by height (the topmost lit layer of each preview
// pixel; dark = low, bright = high), the frame border, the part of the model
// outside the frame in red, and island marks labelled with their layer.
//
// It is built while the layers are rendered, from each layer's lit runs: a
// layer adds the preview pixels it lights, keeping the highest layer number
// per pixel, so the layers may arrive in any order from any thread.  The
// lit runs cover the frame only; when the model sticks out, the canvas also
// covers the placed model's extent and each layer's polygons are drawn at
// preview scale for the part outside the frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plyframe/geometry.h"

namespace plyframe {

struct LitRuns;
struct IslandReport;

// What the caption under the picture states.
struct PreviewCaption {
  double mmPerPixelX = 0;  // image pixel width, for the scale bar (0: no bar)
  int32_t layers = 0;
  double heightMM = 0;
  double resinML = 0;
  bool islands = false;    // islands were looked for: their mark is in the legend
};

class PreviewCanvas {
 public:
  // Longest side of the canvas, pixels; smaller frames are drawn 1:1.
  static constexpr int32_t kLongestSide = 800;
  // Rows of the caption below the picture.
  static constexpr int32_t kCaptionHeight = 38;
  // Island marks kept at most (a hostile model may have millions).
  static constexpr size_t kMaxMarks = 4096;

  // A frame of width x height image pixels; the placed model's extent in
  // image pixels (left, top, right, bottom; X right, Y down), when known,
  // widens the canvas where it lies outside the frame.
  PreviewCanvas(int32_t width, int32_t height);
  PreviewCanvas(int32_t width, int32_t height, double left, double top, double right, double bottom);

  // Layer n (from 1): its lit runs inside the frame, and when the canvas is
  // widened its polygons (image pixels, painted largest first as the layer
  // was) for the part outside the frame.  Any thread.
  void AddLayer(int32_t layer, const LitRuns& lit, const Area& areas, bool checkBackBeforeEmpty);
  // Marks each island of layer n at its centroid.  Any thread.
  void MarkIslands(int32_t layer, const IslandReport& r);

  // The picture as 8-bit RGB rows (3 bytes per pixel), top row first, with
  // the caption's rows below it when one is given.
  std::vector<uint8_t> Pixels(const PreviewCaption* caption = nullptr) const;
  // Writes the picture and its caption as PNG under a unique temporary name,
  // renamed into place.  False with the reason in *err; nothing is left
  // under either name then.
  bool Write(const std::string& path, const PreviewCaption& caption, std::string* err) const;

 private:
  struct Painter;
  void drawCaption(Painter& pic, const PreviewCaption& c) const;
  void setup(int32_t width, int32_t height, double left, double top, double right, double bottom);
  struct Span {
    int32_t row, from, to;  // preview row, columns [from, to)
  };
  void raise(const Span& s, int32_t layer);
  void addOutside(const Area& areas, bool checkBackBeforeEmpty, std::vector<Span>& out) const;

  int32_t fw_ = 0, fh_ = 0;        // the frame, image pixels
  double ox_ = 0, oy_ = 0;         // canvas origin, image pixels
  double scale_ = 1;               // preview pixels per image pixel (at most 1)
  int32_t cw_ = 1, ch_ = 1;        // canvas size, preview pixels
  bool widened_ = false;
  // The preview column of each image column and the preview row of each
  // image row (the preview pixel holding the image pixel's centre).
  std::vector<int32_t> colOf_, rowOf_;
  // Preview pixels whose centre lies inside the frame: columns [fx0_, fx1_),
  // rows [fy0_, fy1_).
  int32_t fx0_ = 0, fx1_ = 0, fy0_ = 0, fy1_ = 0;

  mutable std::mutex mu_;
  // Per preview row, the highest layer lit at each pixel as pieces of equal
  // layer (0: none): a layer's span costs the pieces it meets, not its
  // pixels.
  struct Piece {
    int32_t end;  // one past its last column; it starts where the one before ends
    int32_t layer;
  };
  std::vector<std::vector<Piece>> rows_;
  std::vector<Piece> scratch_;
  struct Mark {
    int32_t layer;
    float x, y;  // preview pixels
  };
  std::vector<Mark> marks_;
};

}  // namespace plyframe
