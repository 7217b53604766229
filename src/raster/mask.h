// The light-uniformity mask file: read once per conversion, as RGBA bytes
// (rows without padding, 4 bytes per pixel).  Layers are masked by its runs
// (mask_runs.h): each colour byte of a layer pixel is scaled to floor(byte *
// mask / 255) by the mask byte at the same offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plyframe {

// Where the converters find the mask, relative to the working directory.
inline constexpr const char* kMaskPath = "public/plates/mask.png";

// Largest decoded mask accepted, in bytes (64 Mpixels): a bound on what a
// hostile file can make us allocate; far above any frame.
inline constexpr int64_t kMaxMaskBytes = int64_t{1} << 28;

// Reads "public/plates/mask.png": its pixels as RGBA bytes and their number.
// Only 8-bit PNGs of colour type 2 (alpha 255), 6, or 4 (red = green = blue =
// grey) are used; a missing, unreadable, undecodable or other image gives an
// empty list and 0.  Logs nothing.  A FIFO or device is refused, not waited on.
std::pair<std::vector<uint8_t>, int32_t> LoadMask();
// The same for a mask at path.
std::pair<std::vector<uint8_t>, int32_t> LoadMaskFile(const std::string& path);

// What LoadMaskFile found: the image's size when its header could be read,
// and why no mask was returned (empty when one was, or when there is no file
// at all).
struct MaskReport {
  uint32_t width = 0, height = 0;
  std::string why;
};
std::pair<std::vector<uint8_t>, int32_t> LoadMaskFile(const std::string& path, MaskReport* report);

// LoadMask for a frame of width x height pixels, with one record under module:
// a Notice naming the mask's size when it is used, a Warning when its size is
// not the frame's (it is still applied byte by byte), and a Warning saying why
// when a file is there but not used (FIFO or device, not a PNG, 16 bits, no
// alpha with grey, palette, too large, undecodable).  No mask file: no record.
std::pair<std::vector<uint8_t>, int32_t> LoadMask(std::string_view module, int32_t width,
                                                   int32_t height);

}  // namespace plyframe
