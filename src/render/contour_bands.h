// The edges of a layer's closed contours, in integer coordinates, sorted
// into horizontal bands: to tell exactly, and in about linear time for the
// contours a slice has, whether the contours are simple and apart (no two
// edges meet but neighbours at their shared corner), and which contours
// hold a point.  A layer whose contours are apart needs no polygon clipping
// to be resolved: its region follows from the contours' nesting.
#pragma once

#include <polyclipping/clipper.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace plyframe {

class ContourBands {
 public:
  // Sorts the edges of the closed paths into bands.  False when a path has
  // fewer than 3 corners or the edges crowd so that the bands would not pay
  // (the caller then takes the general way).
  bool Build(const ClipperLib::Paths& paths);

  // Whether every path is simple (no fold back, some area) and no two paths
  // meet.  Exact.  False as well when the pairs to test exceed a budget
  // linear in the number of edges.
  bool Apart() const;

  // The paths whose inside (even-odd) holds q, in no particular order; a q
  // on an edge may count as inside or outside that path.
  void Holding(ClipperLib::IntPoint q, std::vector<uint32_t>* out) const;

 private:
  struct Edge {
    ClipperLib::cInt x0, y0, x1, y1;
    uint32_t path;
    uint32_t index;  // in the path
  };
  struct Entry {
    ClipperLib::cInt xlo, xhi;  // of the edge within the band, widened by one unit
    uint32_t edge;
  };
  bool meet(const Edge& a, const Edge& b) const;
  size_t bandOf(ClipperLib::cInt y) const;

  std::vector<Edge> edges_;
  std::vector<uint32_t> pathSize_;
  std::vector<uint32_t> bandStart_;        // entries of band b: [bandStart_[b], bandStart_[b + 1])
  std::vector<ClipperLib::cInt> bandWidest_;  // widest entry of each band
  std::vector<Entry> entries_;
  std::vector<std::pair<uint32_t, uint32_t>> span_;  // first and last band of each edge
  ClipperLib::cInt minY_ = 0, maxY_ = 0;
  int shift_ = 0;  // bands are 2^shift_ units high
  mutable std::vector<uint8_t> parity_;
  mutable std::vector<uint32_t> touched_;
};

}  // namespace plyframe
