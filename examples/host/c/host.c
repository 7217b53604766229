/* A C host: converts a model through the C API and packs the layer images.
   usage: host_c MODEL ARCHIVE     build: cc host.c $(pkg-config --cflags --libs plyframe) */
#include <plyframe/plyframe_c.h>
#include <stdio.h>
#include <sys/stat.h>

static void on_log(void* user, const plyframe_log_record* r) {
  if (r->level <= -1) printf("%s from %s: %s\n", r->level_name, r->module, r->message);
  (void)user;
}

static void on_progress(void* user, int32_t layer, int32_t done, int32_t count) {
  int32_t* last = user; /* called on render threads, never twice at once */
  *last = done;
  if (done % 25 == 0 || done == count) printf("layer %d written, %d of %d\n", layer, done, count);
}

static int fail(const char* what, plyframe_status s) {
  fprintf(stderr, "%s: %s\n", what, plyframe_strerror(s));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: %s MODEL ARCHIVE\n", argv[0]), 2;
  printf("plyframe %s\n", plyframe_version());
  plyframe_set_log_stderr(0);
  plyframe_set_log_callback(on_log, NULL);

  plyframe_converter* c = NULL;
  plyframe_status s = plyframe_create(argv[1], &c);
  if (s != PLYFRAME_OK) return fail("create", s);
  int32_t last = 0;
  mkdir("c-layers", 0755);
  plyframe_set_output_dir(c, "c-layers");
  plyframe_set_thickness(c, 0.05); /* millimetres, as --tickness */
  plyframe_set_progress(c, on_progress, &last);

  s = plyframe_run(c);
  if (s != PLYFRAME_OK && s != PLYFRAME_STOPPED) return fail("run", s);
  plyframe_result r;
  plyframe_get_result(c, &r);
  printf("run: %s; %d of %d layers written, %d missing, %d errors, volume %.1f mm3\n",
         plyframe_strerror(s), r.layers_written, r.layer_count, r.layers_missing, r.errors, r.volume_mm3);

  char err[256];
  s = plyframe_pack("c-layers", argv[2], r.layer_count, err, sizeof err); /* zero-padded names */
  if (s != PLYFRAME_OK) return fprintf(stderr, "pack: %s: %s\n", plyframe_strerror(s), err), 1;
  printf("packed %s\n", argv[2]);
  printf("kill when idle: %s\n", plyframe_strerror(plyframe_kill(c)));
  plyframe_destroy(c);
  return r.errors == 0 && r.layers_missing == 0 ? 0 : 1;
}
