// Light-uniformity mask and pixel dimming, the two corrections applied to a
// layer image after its polygons are painted and before it is written.
//
// Image bytes ("pix") are RGBA rows without padding; pixel p = row * width +
// column has its bytes at 4p .. 4p + 3.  Alpha is never changed.
#pragma once

#include <cstdint>
#include <span>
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

// Multiplies the red, green and blue bytes of pix by the mask bytes at the
// same offsets, as floor(pix * mask / 255), over the first min(maskLen,
// pix.size(), mask.size()) / 4 pixels.  A mask of another size than the image
// is applied byte by byte all the same (it shears; nothing is reported).
void MaskOffset(int32_t maskLen, std::span<uint8_t> pix, std::span<const uint8_t> mask);

// Dims the interior of solid areas in place.
//  dimmingType: 0 off, 1 checkerboard (a candidate pixel p is dimmed when
//    p + row + layerNumber is even), anything else homogeneous.
//  Layers numbered up to dimSkip (compared as signed 32-bit) are left alone.
//  maxDimming: brightness kept, factor maxDimming / 255.
//  wall: pixels with a pixel darker than the threshold, in the key channel of
//    the solid colour (r, g, b), within wall rows and wall columns of them on
//    the linear pixel order keep full brightness.  A negative wall counts as 0.
//  Candidates run from pixel (wall + 1) * (width + 1) up to, excluding,
//  width * height - wall * (width + 2) - 1, so every window lies in the image.
// pix must hold width * height pixels; otherwise nothing is changed.
void Dimming(int32_t width, int32_t height, int32_t layerNumber, int32_t wall, uint32_t dimSkip,
             uint8_t dimmingType, uint8_t maxDimming, uint8_t r, uint8_t g, uint8_t b,
             std::span<uint8_t> pix);

// True when any byte of channel colorKey in the (2 wall + 1)^2 window around
// the pixel at byte offset count (offsets (j + width * i) * 4 + count + colorKey
// for i, j in -wall..wall) is below maxColorDimming.  Offsets outside pix are
// skipped.  Dimming computes the same answer for all pixels at once.
bool wallCheck(int64_t count, int32_t wall, int32_t width, int colorKey, uint8_t maxColorDimming,
               std::span<const uint8_t> pix);

// The edge-detection channel of a solid colour (0 red, 1 green, 2 blue) and
// the threshold in it, as Dimming uses them.
int DimmingColorKey(uint8_t r, uint8_t g, uint8_t b);
// The dimmed level of every byte value: trunc(v * maxDimming / 255) in
// single precision, as Dimming scales.
void DimmingLevels(uint8_t maxDimming, uint8_t levels[256]);
uint8_t DimmingThreshold(uint8_t keyValue, uint8_t maxDimming);

}  // namespace plyframe
