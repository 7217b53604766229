// SLC reading: header skip, extent pass and Info.
#include <string>

#include "base/byte_reader.h"
#include "plyframe/log.h"
#include "plyframe/slc.h"
#include "render/layer_drawer.h"
#include "slc/slc_format.h"

namespace plyframe {

SLC::SLC() = default;
SLC::~SLC() = default;

void SLC::skipToData() {
  constexpr uint8_t CR = 0x0D, LF = 0x0A, SUB = 0x1A;
  ByteReader& in = *r;
  // headersize counts every byte consumed.  A byte that breaks CR LF SUB is
  // not retried as a CR; the scan goes on with the byte after it.  A file that
  // ends inside the header just leaves the reader at its end: the first read
  // of the extent pass then reports the truncation.
  uint64_t headersize = 0;
  uint8_t b = 0;
  while (headersize <= slc::kHeaderLimit) {
    if (!in.ReadByte(&b)) break;
    ++headersize;
    if (b != CR) continue;
    if (!in.ReadByte(&b)) break;
    ++headersize;
    if (b != LF) continue;
    if (!in.ReadByte(&b)) break;
    ++headersize;
    if (b == SUB) break;
  }
  in.Skip(slc::kReservedBytes);
  uint8_t tableentries = 0;
  if (in.ReadByte(&tableentries)) in.Skip(uint64_t(tableentries) * slc::kTableEntryBytes);
}

bool SLC::determineBoundries(Boundries& bounds) {
  ByteReader& in = *r;
  int32_t numslices = 0;
  bool boundsdetermined = false;
  truncated = false;
  tooManyLayers = false;
  // Four independent tests per vertex, in this order; a NaN coordinate fails
  // them all but still counts as a vertex.
  auto widen = [&](float x, float y) {
    if (x > bounds.Xmax) bounds.Xmax = x;
    if (y > bounds.Ymax) bounds.Ymax = y;
    if (x < bounds.Xmin) bounds.Xmin = x;
    if (y < bounds.Ymin) bounds.Ymin = y;
    boundsdetermined = true;
  };
  for (;;) {
    float zLevel = 0;
    uint32_t numboundries = 0;
    if (!in.ReadF32(&zLevel) || !in.ReadU32(&numboundries)) {
      truncated = true;
      break;
    }
    if (numboundries == slc::kTerminator) break;
    if (numslices == kMaxLayers) {
      // Endless or absurd layer data (a file of zeros is one empty layer per
      // 8 bytes): refused before anything is rendered.
      Log.Add("SLC", kLogError, "SLC file has more than", kMaxLayers, "layers, possible SLC format problem");
      tooManyLayers = true;
      return false;
    }
    // A huge numboundries is consumed as data: the loop ends at the end of the file.
    bool complete = true;
    for (uint32_t i = 0; i < numboundries && complete; ++i) {
      uint32_t numvertices = 0, numgaps = 0;
      if (!in.ReadU32(&numvertices) || !in.ReadU32(&numgaps)) {
        complete = false;
        break;
      }
      if (numvertices > slc::kMaxVertices) {
        Log.Add("SLC", kLogError, "SLC Layer has too many points, possible SLC format problem");
        return false;
      }
      complete = slc::ReadVertices(in, numvertices, widen) && slc::SkipGaps(in, numgaps);
    }
    if (!complete) {
      truncated = true;
      break;
    }
    ++numslices;
  }
  if (in.Stopped()) return false;  // a stop is no truncation: nothing more to say
  LayerCount = numslices;
  if (truncated)
    Log.Add("SLC", kLogError, "SLC file is truncated: it ends before the terminator, complete layers:", numslices);
  if (!boundsdetermined) Log.Add("SLC", kLogError, "Invalid Size");
  return !truncated;
}

void SLC::Info() {
  pixelSize = XYRes * 0.001;
  auto in = std::make_unique<ByteReader>();
  std::string err;
  if (!in->Open(File, &err, slc::kReadBlockBytes)) {
    Log.Add("SLC", kLogError, "SLC Problem", err);
    return;
  }
  r = std::move(in);
  Boundries bounds = StartBoundries();
  skipToData();
  determineBoundries(bounds);
  r.reset();  // closes the file
}

}  // namespace plyframe
