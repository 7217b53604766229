/* plyframe C API: convert an STL / 3MF / OBJ / SLC / SVG file into one PNG per
 * layer and pack them into the archive the printer host reads, from any
 * language that can call C.
 *
 * Every function returns a plyframe_status (0 = PLYFRAME_OK) except
 * plyframe_strerror, plyframe_version and plyframe_errmsg; none lets a C++
 * exception escape.  A setter that fails changes nothing.
 *
 * Settings use the command line's units and defaults: resolution 100
 * micrometres per pixel, frame 1920 x 1080, model centred, no dimming, layer
 * thickness 0.1 millimetres.  Layer images go to the folder "frames" (relative
 * to the current directory) unless plyframe_set_output_dir says otherwise; the
 * mask "public/plates/mask.png" is read from the current directory when present.
 *
 * Threads.  plyframe_run blocks on the calling thread.  plyframe_pause,
 * plyframe_resume, plyframe_kill and plyframe_set_cores may be called from any
 * thread at any time -- also from inside the progress and log callbacks: they
 * only make a request and never wait for the run.  Other calls on a handle
 * whose run is in progress return PLYFRAME_E_BUSY.
 *
 * Several converters may run at once in one process, each on its own thread
 * and into its own layer folder (a second run into a folder in use returns
 * PLYFRAME_E_BUSY).  Each run's result, counts and plyframe_errmsg are its
 * own: a log record counts for the converter whose run added it (on the
 * thread of plyframe_run or on one of its render threads).  The render
 * threads are shared: each converter runs at most its cores + 1 layers at
 * once, all together at most the largest cores among them + 1, and a
 * converter waiting for a render thread is served before one that has more
 * running.  The log's memory window and the plate statistics stay
 * process-wide.
 *
 * Pause.  Once plyframe_pause has returned, no further layer starts until
 * plyframe_resume or plyframe_kill; the layers already started (at most
 * cores + 1) finish, are written and are reported by the progress callback.
 */
#ifndef PLYFRAME_C_H
#define PLYFRAME_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum plyframe_status {
  PLYFRAME_OK = 0,
  PLYFRAME_STOPPED = 1,        /* run: stopped by plyframe_kill, and only then */
  PLYFRAME_E_ARGUMENT = -1,    /* a null handle or pointer */
  PLYFRAME_E_EXTENSION = -2,   /* create: the file name ends in none of .stl .3mf .obj .slc .svg */
  PLYFRAME_E_BUSY = -3,        /* a conversion is running on this handle, or (run) into its layer folder */
  PLYFRAME_E_IDLE = -4,        /* kill: no conversion is running */
  PLYFRAME_E_PACK = -5,        /* pack: the folder could not be listed (the archive is left as it was),
                                  or the archive could not be written completely */
  PLYFRAME_E_MEMORY = -6,      /* out of memory */
  PLYFRAME_E_INTERNAL = -7,    /* an unexpected failure inside the library */
  PLYFRAME_E_REFUSED = -8,     /* run: input refused, nothing was converted: the input (missing, unreadable,
                                  not a regular file, malformed before its first layer, too many layers),
                                  the frame or the fit was refused */
  PLYFRAME_E_FAILED = -9,      /* run: converted with Error records (a truncated file, layers that could
                                  not be written, ...): layers may be missing; see the result */
  PLYFRAME_E_OUTPUT = -10,     /* run: output refused, nothing was converted: the layer folder is missing,
                                  not a folder or not writable; pack: the archive would lie inside the
                                  folder it packs, names a folder, or its folder is missing */
  PLYFRAME_E_RANGE = -11       /* a setter's value is out of range (see each setter); nothing changed */
} plyframe_status;

/* A converter for one input file (opaque). */
typedef struct plyframe_converter plyframe_converter;

/* What a finished conversion did. */
typedef struct plyframe_result {
  int32_t layer_count;     /* layers of the input */
  int32_t layers_written;  /* layer images this run wrote */
  int32_t layers_missing;  /* layers without an image at the end */
  int32_t errors;          /* Error records of this run */
  int32_t warnings;        /* Warning records of this run */
  int32_t killed;          /* 1 when stopped by plyframe_kill */
  int32_t clipped;         /* 1: the model sticks out of the frame, 0: it fits, -1: not checked */
  double solid_area_mm2;   /* solid area of the written layers */
  double volume_mm3;       /* solid volume when the layer thickness is known (STL), else 0 */
} plyframe_result;

/* Everything a host shows of a finished run (since 1.1).  The host sets size
   to sizeof(plyframe_result_v2) before the call; the library fills the fields
   that fit in size (a host built against an older header gets its own
   fields) and sets size to the bytes it filled. */
typedef struct plyframe_result_v2 {
  size_t size;
  plyframe_status status;  /* as plyframe_run returned it */
  const char* status_name; /* "ok", "repaired", "failed", "refused", "stopped", as the report's;
                              static text */
  int32_t layer_count;     /* layers of the input */
  int32_t layers_written;  /* layer images this run wrote */
  int32_t layers_missing;  /* layers that should have an image and have none */
  int32_t layers_empty;    /* images written with nothing lit */
  int32_t layers_none;     /* planes with no section: no image, not missing */
  int32_t errors;          /* Error records of this run, repairs aside */
  int32_t repairs;         /* Error records reporting repairs of broken contours ("Issue on layer") */
  int32_t warnings;        /* Warning records of this run */
  int32_t killed;          /* 1 when stopped by plyframe_kill */
  int32_t clipped;         /* 1: the model sticks out of the frame, 0: it fits, -1: not checked */
  int32_t islands;         /* islands over all layers; -1 when not checked (plyframe_set_islands) */
  int32_t island_layers;   /* layers with islands; -1 when not checked */
  double solid_area_mm2;   /* area drawn in the layers this run wrote */
  double volume_mm3;       /* drawn volume: solid_area_mm2 times the layer height */
  double model_volume_mm3; /* contour areas times the layer height (overlapping shells count twice) */
  double pixel_width_mm;   /* the pitch every area is made with, across and down */
  double pixel_height_mm;
  double layer_height_mm;  /* 0 when unknown */
} plyframe_result_v2;

/* One log record; the strings are valid during the callback only. */
typedef struct plyframe_log_record {
  int32_t level;           /* -2 Error, -1 Warning, 0 Notice, 1 Debug, other Info */
  const char* level_name;  /* as in the line ("Info" for the duplicate-suppression record) */
  const char* module;      /* "STL", "SLC", "SVG", "Render", "Logging", ... */
  int32_t layer;
  const char* message;
  const char* line;        /* the JSON line */
  const char* time;        /* local time, "YYYY-MM-DD hh:mm:ss[.micro]" */
  int64_t unix_micros;
  /* Since 1.1: the converter whose run added the record (NULL for records of
     no run, e.g. those of plyframe_create). */
  plyframe_converter* converter;
} plyframe_log_record;

typedef void (*plyframe_log_fn)(void* user, const plyframe_log_record* record);
/* Called once per layer image written, from the render thread that wrote it,
   never twice at the same time for one converter: layer number, images
   written so far, layer count. */
typedef void (*plyframe_progress_fn)(void* user, int32_t layer, int32_t done, int32_t count);
/* The same with the converter it reports on (since 1.1). */
typedef void (*plyframe_progress_v2_fn)(void* user, plyframe_converter* converter, int32_t layer, int32_t done,
                                        int32_t count);

const char* plyframe_strerror(plyframe_status status); /* never NULL */
const char* plyframe_version(void);                    /* PLYFRAME_VERSION of plyframe/version.h */

/* Creates a converter for file, chosen by its extension (.stl .3mf .obj .slc .svg, case-sensitive).
   The file itself is read by plyframe_run (or plyframe_info). */
plyframe_status plyframe_create(const char* file, plyframe_converter** out);
/* Frees it; PLYFRAME_E_BUSY (and nothing freed) while it runs.  NULL is accepted.
   The handle must not be used after. */
plyframe_status plyframe_destroy(plyframe_converter* c);
/* Why the last call on c failed: after plyframe_run, the message of the run's
   first Error record (or why the output folder was refused); after a setter,
   why its value was refused; "" after a call that succeeded.  Never NULL
   (c NULL gives ""); valid until the next call on c. */
const char* plyframe_errmsg(const plyframe_converter* c);

/* Settings, as the command line's options; PLYFRAME_E_BUSY while running,
   PLYFRAME_E_RANGE (nothing changed) for a value outside the range given. */
plyframe_status plyframe_set_resolution(plyframe_converter* c, double micrometres_per_pixel); /* > 0, <= 1e6 */
/* 1 .. 1048576 pixels per side, at most 2^28 pixels. */
plyframe_status plyframe_set_frame(plyframe_converter* c, int32_t width, int32_t height);
plyframe_status plyframe_set_skip_center(plyframe_converter* c, int skip);
plyframe_status plyframe_set_dimming(plyframe_converter* c, int32_t mode); /* 0 off, 1 checkerboard, 2 homogeneous */
plyframe_status plyframe_set_dim_amount(plyframe_converter* c, double percent); /* 0 .. 100 */
plyframe_status plyframe_set_dim_wall(plyframe_converter* c, int32_t pixels);   /* 0 .. 1048576 */
plyframe_status plyframe_set_dim_skip(plyframe_converter* c, int32_t layers);   /* >= 0 */
plyframe_status plyframe_set_thickness(plyframe_converter* c, double millimetres); /* > 0, <= 1000; STL, 3MF, OBJ only,
                                                                                        ignored otherwise */
/* Display geometry, as --mirror-x/--mirror-y, --rotate (0, 90, 180 or 270
 * degrees clockwise), --yresolution (micrometres, 0 .. 1e6; 0: square pixels),
 * --offset-x/--offset-y (millimetres right / up, -1e6 .. 1e6) and --strict-fit. */
plyframe_status plyframe_set_mirror(plyframe_converter* c, int mirror_x, int mirror_y);
plyframe_status plyframe_set_rotate(plyframe_converter* c, int32_t degrees);
plyframe_status plyframe_set_pixel_height(plyframe_converter* c, double micrometres);
plyframe_status plyframe_set_offset(plyframe_converter* c, double x_mm, double y_mm);
plyframe_status plyframe_set_strict_fit(plyframe_converter* c, int strict);
/* As --preview: after each run a PNG picture of the model in the frame is
 * written to png_path (NULL or "": none); a failure is an Error record. */
plyframe_status plyframe_set_preview(plyframe_converter* c, const char* png_path);
/* The layer folder; it must exist when plyframe_run starts.  Existing images
   in it are kept and not drawn again: give each conversion a fresh, empty folder. */
plyframe_status plyframe_set_output_dir(plyframe_converter* c, const char* dir);
plyframe_status plyframe_set_ignore_mask(plyframe_converter* c, int ignore);
/* As --islands: every layer is checked for regions that touch nothing lit in
   the layer below (one Warning per layer with any; counted in the result). */
plyframe_status plyframe_set_islands(plyframe_converter* c, int on);
/* Print corrections (since 1.2; all off by default), as the command line's options:
 * --elephant-foot MM:LAYERS with --elephant-foot-min-width (mm 0 .. 5, layers
 * 1 .. 1000, min_width_mm 0 .. 5), --xy-offset and --hole-offset (mm, -5 .. 5;
 * plyframe_clear_hole_offset: holes follow the xy offset again), --xy-scale
 * (each above 0, at most 10), --aa-gamma (0 .. 100), --min-grey (0 .. 255)
 * and --grey. */
plyframe_status plyframe_set_elephant_foot(plyframe_converter* c, double mm, int32_t layers, double min_width_mm);
plyframe_status plyframe_set_xy_offset(plyframe_converter* c, double mm);
plyframe_status plyframe_set_hole_offset(plyframe_converter* c, double mm);
plyframe_status plyframe_clear_hole_offset(plyframe_converter* c);
plyframe_status plyframe_set_xy_scale(plyframe_converter* c, double sx, double sy);
plyframe_status plyframe_set_aa_gamma(plyframe_converter* c, double gamma);
plyframe_status plyframe_set_min_grey(plyframe_converter* c, int32_t level);
plyframe_status plyframe_set_grey(plyframe_converter* c, int on);
/* Progress callbacks (fn NULL removes it); one of the two kinds at a time. */
plyframe_status plyframe_set_progress(plyframe_converter* c, plyframe_progress_fn fn, void* user);
plyframe_status plyframe_set_progress_v2(plyframe_converter* c, plyframe_progress_v2_fn fn, void* user);
/* Render threads, 0 .. 4096; 0 = logical processors - 2 (at least 1).
   Allowed while running: it applies from the next layer. */
plyframe_status plyframe_set_cores(plyframe_converter* c, int32_t cores);

/* Reads the input and stores its layer count, without drawing. */
plyframe_status plyframe_info(plyframe_converter* c, int32_t* layer_count);
/* Converts, blocking.  PLYFRAME_OK when converted without an Error record;
   otherwise PLYFRAME_E_OUTPUT (the layer folder, checked before anything is
   read), PLYFRAME_E_BUSY (this handle runs, or another run uses its layer
   folder), PLYFRAME_E_REFUSED, PLYFRAME_E_FAILED or PLYFRAME_STOPPED;
   plyframe_errmsg says why and the result tells more.  Whatever ends the run,
   every layer render it started has finished when it returns.  May be called
   again after it returned: existing images are kept. */
plyframe_status plyframe_run(plyframe_converter* c);
/* From any thread, also from the callbacks; none of them waits for the run.
   pause: no further layer starts until resume (see Pause above); pausing an
   idle converter holds its next run before its first layer.  kill: asks the
   running conversion to stop at its next check and returns at once (also
   while paused, without a resume); plyframe_run then returns
   PLYFRAME_STOPPED once the layers already started have finished.
   PLYFRAME_E_IDLE when no run is in progress. */
plyframe_status plyframe_pause(plyframe_converter* c);
plyframe_status plyframe_resume(plyframe_converter* c);
plyframe_status plyframe_kill(plyframe_converter* c);
/* The result of the last run; PLYFRAME_E_BUSY while running. */
plyframe_status plyframe_get_result(const plyframe_converter* c, plyframe_result* out);
/* The same with everything the report holds (since 1.1): out->size must be set;
   PLYFRAME_E_ARGUMENT when it is smaller than the size field itself. */
plyframe_status plyframe_get_result_v2(const plyframe_converter* c, plyframe_result_v2* out);
/* The area drawn in layer (1 .. the layers of the last run), square
   millimetres: the coverage of the image's pixels inside the frame, before
   dimming and the mask; NaN when the last run did not draw it.
   PLYFRAME_E_RANGE for a layer outside the last run's layers. */
plyframe_status plyframe_layer_area(const plyframe_converter* c, int32_t layer, double* area_mm2);
/* The last run's report: the same JSON object as the command line's
   --report (status, input, version, settings, frame, counts, first Error
   texts, extent, resin, each layer's state and area), with "archive": null
   and the run's own wall time.  *json stays valid until the next call on c. */
plyframe_status plyframe_report_json(plyframe_converter* c, const char** json);

/* Packs dir into the archive exactly as the command line does.  zero_pad_layers
   >= 0 first renames n.png to zero-padded names for that layer count (as
   --zeropadding); -1 keeps the names.  Nothing is written (an existing
   archive is left as it was) when dir cannot be listed (PLYFRAME_E_PACK) or
   the archive's place is refused (PLYFRAME_E_OUTPUT: inside dir, a folder,
   or in a folder that does not exist).  On failure the reason is copied into
   error (when not NULL, truncated to error_size). */
plyframe_status plyframe_pack(const char* dir, const char* archive, int32_t zero_pad_layers,
                              char* error, size_t error_size);

/* Process-wide log: fn receives every record the log keeps, of every
   converter (see the record's converter), on the thread that added it, one
   call at a time (NULL removes it); printing on standard error can be turned
   off. */
plyframe_status plyframe_set_log_callback(plyframe_log_fn fn, void* user);
plyframe_status plyframe_set_log_stderr(int on);

#ifdef __cplusplus
}
#endif

#endif /* PLYFRAME_C_H */
