// Per-layer agreement of two layer stacks (ZIP archives of PNG layers, in
// name order, numbers compared as numbers; thumbnails skipped): for each
// layer pair the IoU of the grey levels (sum of min over sum of max) and
// the lit-area difference (|A - B| / B).  The second stack may be mirrored
// top-bottom (--flip-y) or shifted by whole layers (--shift K: layer i of
// the first against layer i + K of the second).
//
//   layers_iou A.zip B.zip [--flip-y] [--shift K] [--first N] [--per-layer]
// prints "layers L  min_iou X  mean_iou Y  max_area_diff_pct Z  worst_layer W",
// after "layer N iou X area_diff_pct Z" for each layer with --per-layer.
#include <spng.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Layer {
  std::string name;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> grey;  // red channel
};

bool Decode(const std::vector<unsigned char>& bytes, Layer* out) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr;
  size_t size = 0;
  bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
  std::vector<uint8_t> px(size);
  ok = ok && spng_decode_image(ctx, px.data(), size, SPNG_FMT_RGBA8, 0) == 0;
  spng_ctx_free(ctx);
  if (!ok) return false;
  out->w = ihdr.width;
  out->h = ihdr.height;
  out->grey.resize(size_t(out->w) * out->h);
  for (size_t i = 0; i < out->grey.size(); ++i) out->grey[i] = px[4 * i];
  return true;
}

// Digits in the name as a number (layer order), -1 when none.
long Number(const std::string& n) {
  std::string d;
  for (char c : n)
    if (c >= '0' && c <= '9') d += c;
  return d.empty() ? -1 : std::atol(d.c_str());
}

bool Read(const char* path, std::vector<Layer>* out) {
  int err = 0;
  zip_t* za = zip_open(path, ZIP_RDONLY, &err);
  if (!za) return false;
  for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) continue;
    std::string name = st.name;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".png" || name.find("thumbnail") != std::string::npos)
      continue;
    std::vector<unsigned char> bytes(st.size);
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!f || zip_fread(f, bytes.data(), st.size) != zip_int64_t(st.size)) return false;
    zip_fclose(f);
    Layer l;
    l.name = name;
    if (!Decode(bytes, &l)) return false;
    out->push_back(std::move(l));
  }
  zip_close(za);
  std::sort(out->begin(), out->end(), [](const Layer& a, const Layer& b) { return Number(a.name) < Number(b.name); });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s A.zip B.zip [--flip-y] [--shift K] [--first N] [--per-layer]\n", argv[0]);
    return 2;
  }
  bool flip = false, perLayer = false;
  long shift = 0, first = 0;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--flip-y")) flip = true;
    else if (!std::strcmp(argv[i], "--shift") && i + 1 < argc) shift = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--first") && i + 1 < argc) first = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--per-layer")) perLayer = true;
  }
  std::vector<Layer> a, b;
  if (!Read(argv[1], &a) || !Read(argv[2], &b)) {
    std::fprintf(stderr, "cannot read the archives\n");
    return 1;
  }
  double minIou = 1, sumIou = 0, maxDiff = 0;
  long n = 0, worst = 0;
  for (long i = 0; i < long(a.size()); ++i) {
    const long j = i + shift;
    if (j < 0 || j >= long(b.size()) || (first > 0 && i >= first)) continue;
    const Layer &x = a[size_t(i)], &y = b[size_t(j)];
    if (x.w != y.w || x.h != y.h) {
      std::fprintf(stderr, "layer %ld: sizes differ\n", i + 1);
      return 1;
    }
    double mn = 0, mx = 0, sa = 0, sb = 0;
    for (uint32_t r = 0; r < x.h; ++r) {
      const uint8_t* pa = &x.grey[size_t(r) * x.w];
      const uint8_t* pb = &y.grey[size_t(flip ? y.h - 1 - r : r) * y.w];
      for (uint32_t c = 0; c < x.w; ++c) {
        mn += std::min(pa[c], pb[c]);
        mx += std::max(pa[c], pb[c]);
        sa += pa[c];
        sb += pb[c];
      }
    }
    if (mx == 0) continue;  // both empty
    const double iou = mn / mx, diff = sb > 0 ? std::abs(sa - sb) / sb * 100 : 100;
    if (perLayer) std::printf("layer %ld iou %.5f area_diff_pct %.3f\n", i + 1, iou, diff);
    if (iou < minIou) minIou = iou, worst = i + 1;
    maxDiff = std::max(maxDiff, diff);
    sumIou += iou;
    ++n;
  }
  std::printf("layers %ld  min_iou %.5f  mean_iou %.5f  max_area_diff_pct %.2f  worst_layer %ld\n", n, minIou,
              n ? sumIou / n : 0, maxDiff, worst);
  return 0;
}
