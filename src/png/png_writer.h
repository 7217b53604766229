// PNG output of layer images: 8-bit truecolour (colour type 2), no interlace,
// rows unfiltered, one zlib stream.  Scanlines with lit pixels are deflated
// by ISA-L's igzip at its fastest levels; long runs of black scanlines (most
// of a layer image) are written as hand-made deflate blocks without reading
// them, and the Adler-32 of zero bytes is updated in O(1).  The alpha channel
// of the image is dropped (layer images are opaque).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "png/image.h"

namespace plyframe {

// Receives encoded bytes in order; returns false (with a reason) to abort.
struct PngSink {
  virtual ~PngSink() = default;
  virtual bool Write(const uint8_t* data, size_t len, std::string* err) = 0;
};

// igzip level used by SaveToPngFile (0 or 1; chosen by measurement).
constexpr int kPngDeflateLevel = 1;

// Encodes m into sink.  False with a reason in err on an empty image, an
// encoder failure or a sink failure.  level is igzip's level, 0..3.
bool EncodePng(const RGBAImage& m, PngSink& sink, std::string* err,
               int level = kPngDeflateLevel);

// Writes m as a PNG file at filePath, creating or truncating it.  Returns
// false with the first failure of creating, encoding, writing, flushing or
// closing in err, and errno set to the system error of that step (0 when
// the encoder failed); the file may then be incomplete and is left for the
// caller to remove.  An empty image cannot be encoded: the file is created empty and
// false is returned.
bool SaveToPngFile(const std::string& filePath, const RGBAImage& m, std::string* err);
// Creates or truncates filePath and hands encode a buffered sink into it;
// false with the first failure in err and errno set to its system error when
// encode, a write or the close fails (the file is then left for the caller to
// remove).
bool WritePngFile(const std::string& filePath,
                  const std::function<bool(PngSink&, std::string*)>& encode, std::string* err);

}  // namespace plyframe
