// The PNG container around an encoder's image data: the signature, chunks
// with their CRC, the header of an 8-bit truecolour image, and a buffered
// file to write it all into.  The image data itself comes from the run
// encoder (run_png_encoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace plyframe {

// Receives encoded bytes in order; returns false (with a reason) to abort.
struct PngSink {
  virtual ~PngSink() = default;
  virtual bool Write(const uint8_t* data, size_t len, std::string* err) = 0;
};

// Writes one chunk: its length, type, data[0..len) and CRC.
bool WritePngChunk(PngSink& sink, const char type[4], const uint8_t* data, size_t len, std::string* err);
// Writes the PNG signature and the IHDR chunk of a width x height image,
// 8-bit truecolour (colour type 2; greyscale, type 0, when grey), deflate, a
// filter type per row, no interlace.
bool WritePngHead(PngSink& sink, uint32_t width, uint32_t height, std::string* err, bool grey = false);

// Creates or truncates filePath and hands encode a buffered sink into it;
// false with the first failure in err and errno set to its system error when
// encode, a write or the close fails (the file is then left for the caller to
// remove).
bool WritePngFile(const std::string& filePath,
                  const std::function<bool(PngSink&, std::string*)>& encode, std::string* err);

}  // namespace plyframe
