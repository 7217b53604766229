// Compares the layer images of two ZIP archives pixel by pixel, decoding
// every PNG (so two encodings of the same pixels compare equal).  Prints one
// line per differing or missing entry and a summary; exit status 0 when both
// archives hold the same entry names with identical decoded pixels, 1 when
// not, 2 on a usage or archive error.
//
//   frames_diff a.zip b.zip
#include <spng.h>
#include <zip.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// Entry name -> the PNG file's bytes, for every entry ending in ".png".
// Images are decoded one pair at a time when compared, so that archives of
// 8K and 12K layers need memory for two images only.
bool Load(const char* path, std::map<std::string, std::vector<unsigned char>>* out) {
  int zerr = 0;
  zip_t* za = zip_open(path, ZIP_RDONLY, &zerr);
  if (!za) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return false;
  }
  for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) continue;
    const std::string name = st.name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
    std::vector<unsigned char>& bytes = (*out)[name];
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!f) continue;
    bytes.resize(st.size);
    const zip_int64_t got = zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    if (got != zip_int64_t(st.size)) bytes.clear();
  }
  zip_close(za);
  return true;
}

Decoded Decode(const std::vector<unsigned char>& bytes) {
  Decoded d;
  if (bytes.empty()) return d;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr;
  size_t size = 0;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    d.rgba.resize(size);
    if (spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
      d.ok = true;
      d.width = ihdr.width;
      d.height = ihdr.height;
    }
  }
  spng_ctx_free(ctx);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s a.zip b.zip\n", argv[0]);
    return 2;
  }
  std::map<std::string, std::vector<unsigned char>> a, b;
  if (!Load(argv[1], &a) || !Load(argv[2], &b)) return 2;
  long same = 0, differ = 0;
  for (const auto& [name, xBytes] : a) {
    const auto it = b.find(name);
    if (it == b.end()) {
      std::printf("%s: only in %s\n", name.c_str(), argv[1]);
      ++differ;
      continue;
    }
    const Decoded x = Decode(xBytes), y = Decode(it->second);
    if (!x.ok || !y.ok) {
      std::printf("%s: cannot decode (%s%s)\n", name.c_str(), x.ok ? "" : argv[1], y.ok ? "" : " b");
      ++differ;
    } else if (x.width != y.width || x.height != y.height) {
      std::printf("%s: size %ux%u vs %ux%u\n", name.c_str(), x.width, x.height, y.width, y.height);
      ++differ;
    } else if (x.rgba != y.rgba) {
      long pixels = 0;
      for (size_t p = 0; p < x.rgba.size(); p += 4)
        if (x.rgba[p] != y.rgba[p] || x.rgba[p + 1] != y.rgba[p + 1] || x.rgba[p + 2] != y.rgba[p + 2] ||
            x.rgba[p + 3] != y.rgba[p + 3])
          ++pixels;
      std::printf("%s: %ld pixels differ\n", name.c_str(), pixels);
      ++differ;
    } else {
      ++same;
    }
  }
  for (const auto& [name, y] : b)
    if (!a.count(name)) {
      std::printf("%s: only in %s\n", name.c_str(), argv[2]);
      ++differ;
    }
  std::printf("%ld identical, %ld different\n", same, differ);
  return differ == 0 ? 0 : 1;
}
