/* A C host: converts a model through the C API into a fresh layer folder,
   pauses and resumes it from another thread, stops it from the progress
   callback and finishes it with a second run, then packs the layer images.
   usage: host_c MODEL ARCHIVE    build: cc host.c $(pkg-config --cflags --libs plyframe) -pthread */
#define _XOPEN_SOURCE 700 /* mkdtemp */
#include <dirent.h>
#include <plyframe/plyframe_c.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int paused, finished; /* under mu */

static void on_log(void* user, const plyframe_log_record* r) {
  if (r->level == -2) printf("Error from %s: %s\n", r->module, r->message);
  (void)user;
}
/* On render threads; pause and kill only make a request, so they are safe here. */
static void on_progress(void* user, plyframe_converter* c, int32_t layer, int32_t done, int32_t count) {
  static int killed; /* calls for one converter never overlap */
  pthread_mutex_lock(&mu);
  if (done == 10 && !paused) plyframe_pause(c), paused = 1, pthread_cond_signal(&changed); /* resumed by main */
  pthread_mutex_unlock(&mu);
  if (done == 20 && !killed) killed = 1, plyframe_kill(c); /* plyframe_run then returns PLYFRAME_STOPPED */
  (void)user, (void)layer, (void)count;
}
static void* run(void* c) {
  plyframe_status s = plyframe_run(c);
  pthread_mutex_lock(&mu), finished = 1, pthread_cond_signal(&changed), pthread_mutex_unlock(&mu);
  return (void*)(intptr_t)s;
}
static void remove_folder(const char* dir) {
  DIR* d = opendir(dir);
  char path[512];
  for (struct dirent* e; d && (e = readdir(d));)
    if (e->d_name[0] != '.') snprintf(path, sizeof path, "%s/%s", dir, e->d_name), unlink(path);
  if (d) closedir(d);
  rmdir(dir);
}

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: %s MODEL ARCHIVE\n", argv[0]), 2;
  printf("plyframe %s\n", plyframe_version());
  plyframe_set_log_stderr(0);
  plyframe_set_log_callback(on_log, NULL);
  plyframe_converter* c = NULL;
  plyframe_status s = plyframe_create(argv[1], &c);
  if (s != PLYFRAME_OK) return fprintf(stderr, "%s: %s\n", argv[1], plyframe_strerror(s)), 1;
  char layers[] = "layers-XXXXXX"; /* a fresh, empty folder for this run */
  if (!mkdtemp(layers)) return perror("mkdtemp"), 1;
  plyframe_set_output_dir(c, layers);
  plyframe_set_thickness(c, 0.05); /* millimetres, as --tickness */
  plyframe_set_progress_v2(c, on_progress, NULL);

  pthread_t t;
  pthread_create(&t, NULL, run, c);
  pthread_mutex_lock(&mu); /* wait for the pause or the run's end, whichever comes */
  while (!paused && !finished) pthread_cond_wait(&changed, &mu);
  pthread_mutex_unlock(&mu);
  if (paused) printf("paused after 10 layers; resuming\n"), plyframe_resume(c);
  void* ret;
  pthread_join(t, &ret);
  s = (plyframe_status)(intptr_t)ret;
  printf("first run: %s\n", plyframe_strerror(s));
  if (s == PLYFRAME_STOPPED) s = plyframe_run(c), printf("second run: %s\n", plyframe_strerror(s));
  plyframe_result_v2 r = {.size = sizeof r};
  plyframe_get_result_v2(c, &r);
  printf("%s: %d of %d layers written, %d missing, %d errors, %d repairs, volume %.1f mm3\n", r.status_name,
         r.layers_written, r.layer_count, r.layers_missing, r.errors, r.repairs, r.volume_mm3);
  const char* report;
  if (plyframe_report_json(c, &report) == PLYFRAME_OK) printf("%s", report); /* as --report */
  if (s == PLYFRAME_OK) {
    char err[256];
    s = plyframe_pack(layers, argv[2], r.layer_count, err, sizeof err); /* zero-padded names */
    if (s != PLYFRAME_OK) fprintf(stderr, "pack: %s: %s\n", plyframe_strerror(s), err);
    else printf("packed %s\n", argv[2]);
  } else {
    fprintf(stderr, "%s: %s: %s\n", argv[1], plyframe_strerror(s), plyframe_errmsg(c));
  }
  remove_folder(layers);
  plyframe_destroy(c);
  return s == PLYFRAME_OK ? 0 : 1;
}
