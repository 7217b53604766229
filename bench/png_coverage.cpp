// Sums the brightness of every PNG layer image in a ZIP archive:
// prints "<images> <coverage in fully lit pixels>", where a pixel at level v
// counts v / 255 of its red (or grey) channel.  Used by bench/compare.sh to
// check that two tools' layer stacks cover the same area.  With --layers it
// first prints "<entry> <coverage>" for each image, in archive order.
//
//   png_coverage [--layers] archive.zip
#include <spng.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool layers = argc == 3 && std::string(argv[1]) == "--layers";
  if (argc != 2 && !layers) {
    std::fprintf(stderr, "usage: %s [--layers] archive.zip\n", argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  int zerr = 0;
  zip_t* za = zip_open(path, ZIP_RDONLY, &zerr);
  if (!za) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  long images = 0;
  double coverage = 0;
  std::vector<unsigned char> bytes, pix;
  for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string name = st.name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
    if (name.find("thumbnail") != std::string::npos) continue;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    bytes.resize(st.size);
    zip_int64_t got = zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(st.size)) continue;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
      pix.resize(size);
      if (spng_decode_image(ctx, pix.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
        uint64_t sum = 0;
        for (size_t p = 0; p < size; p += 4) sum += pix[p];
        coverage += sum / 255.0;
        ++images;
        if (layers) std::printf("%s %.3f\n", name.c_str(), sum / 255.0);
      }
    }
    spng_ctx_free(ctx);
  }
  zip_close(za);
  std::printf("%ld %.1f\n", images, coverage);
  return 0;
}
