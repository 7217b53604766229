/*
 * Decodes a mask PNG to RGBA bytes, or gives an empty list, length 0 and a reason. The checks go
 * from cheap to costly: file status, a non-blocking open, the header, the decoded size, then the
 * pixels, so pixel memory is taken only for a size within the bound. The overload that logs tells
 * a missing file from a refused one by whether the reason is empty.
 */
#include "raster/mask.h"

#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/regular_file.h"
#include "plyframe/log.h"

namespace plyframe {

std::pair<std::vector<uint8_t>, int32_t> LoadMask() { return LoadMaskFile(kMaskPath); }

std::pair<std::vector<uint8_t>, int32_t> LoadMaskFile(const std::string& path) {
  MaskReport report;
  return LoadMaskFile(path, &report);
}

namespace {
const char* ColourTypeName(uint8_t t) {
  switch (t) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return "grey without alpha";
    case SPNG_COLOR_TYPE_INDEXED: return "palette";
    default: return "of an unknown colour type";
  }
}
}  // namespace

std::pair<std::vector<uint8_t>, int32_t> LoadMaskFile(const std::string& path, MaskReport* report) {
  *report = MaskReport{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file leaves why empty, which keeps the logging overload silent about it.
    if (errno != ENOENT) report->why = std::string("its status cannot be read: ") + std::strerror(errno);
    return {};
  }
  // Opened without blocking: a FIFO or a device is refused, never waited on.
  const int fd = OpenRegularFile(path, &report->why);
  if (fd < 0) return {};
  // Once fdopen succeeds, fclose also closes fd; when it fails the deleter does not run on the
  // null pointer, so fd has to be closed by hand.
  std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(fd, "rb"), &std::fclose);
  if (!f) {
    ::close(fd);
    report->why = "it cannot be read";
    return {};
  }
  // Declared after f, so it is destroyed first, while the stream it reads from is still open.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) {
    report->why = "out of memory";
    return {};
  }
  // Bound what ancillary chunks may cost; pixel memory is bounded below.
  spng_set_chunk_limits(ctx.get(), 1u << 20, 1u << 24);
  if (spng_set_png_file(ctx.get(), f.get()) != 0) {
    report->why = "it cannot be read";
    return {};
  }
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) {
    report->why = std::string("it is not a PNG image: ") + spng_strerror(e);
    return {};
  }
  // Stored before the format checks, so a refused image still reports its size.
  report->width = ihdr.width;
  report->height = ihdr.height;
  if (ihdr.bit_depth != 8) {
    report->why = "it has " + std::to_string(ihdr.bit_depth) + " bits per sample, only 8 are used";
    return {};
  }
  if (ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR &&
      ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA &&
      ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) {
    report->why = std::string("it is ") + ColourTypeName(ihdr.color_type) +
                  ", only truecolour and grey with alpha are used";
    return {};
  }
  size_t size = 0;
  // At 4 bytes per pixel, 8192 x 8192 comes to exactly 2^28 bytes and is still accepted; one more
  // row is refused.
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 || size == 0 ||
      size > size_t(kMaxMaskBytes)) {
    report->why = "its " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
                  " pixels are more than a mask may have";
    return {};
  }
  std::vector<uint8_t> pix;
  try {
    pix.resize(size);
  } catch (const std::bad_alloc&) {
    report->why = "out of memory";
    return {};
  }
  // Without SPNG_DECODE_TRNS a truecolour image decodes with alpha 255.
  if (int e = spng_decode_image(ctx.get(), pix.data(), size, SPNG_FMT_RGBA8, 0); e != 0) {
    report->why = std::string("it cannot be decoded: ") + spng_strerror(e);
    return {};
  }
  // The size bound above keeps this cast from overflowing.
  const int32_t len = static_cast<int32_t>(size);
  return {std::move(pix), len};
}

std::pair<std::vector<uint8_t>, int32_t> LoadMask(std::string_view module, int32_t width,
                                                   int32_t height) {
  MaskReport report;
  auto mask = LoadMaskFile(kMaskPath, &report);
  if (mask.second > 0) {
    // Both sides are widened to 64 bits so that a negative frame size cannot turn into a large
    // unsigned number and match.
    if (int64_t(report.width) == width && int64_t(report.height) == height) {
      Log.Add(module, kLogNotice, "Mask", kMaskPath, "in use:", report.width, "x", report.height, "pixels");
    } else {
      Log.Add(module, kLogWarning, "Mask", kMaskPath, "of", report.width, "x", report.height,
              "pixels does not match the frame of", width, "x", height,
              "pixels: it is applied byte by byte and shears");
    }
  } else if (!report.why.empty()) {
    Log.Add(module, kLogWarning, "Mask", kMaskPath, "is ignored:", report.why);
  }
  return mask;
}

}  // namespace plyframe
