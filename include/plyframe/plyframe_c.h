/* plyframe C API: convert an STL / SLC / SVG file into one PNG per layer and
 * pack them into the archive the printer host reads, from any language that
 * can call C.
 *
 * Every function returns a plyframe_status (0 = PLYFRAME_OK) except
 * plyframe_strerror and plyframe_version; none lets a C++ exception escape.
 *
 * Settings use the command line's units and defaults: resolution 100
 * micrometres per pixel, frame 1920 x 1080, model centred, no dimming, layer
 * thickness 0.1 millimetres.  Layer images go to the directory "frames" (relative
 * to the current directory) unless plyframe_set_output_dir says otherwise; the
 * mask "public/plates/mask.png" is read from the current directory when present.
 *
 * Threads: plyframe_run blocks on the calling thread; plyframe_pause,
 * plyframe_resume, plyframe_kill and plyframe_set_cores may be called from
 * any other thread meanwhile.  The log, the plate statistics and the render
 * pool are process-wide: run one conversion per process at a time.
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
  PLYFRAME_E_ARGUMENT = -1,    /* a null handle or pointer, or a value that is not a finite number */
  PLYFRAME_E_EXTENSION = -2,   /* create: the file name ends in none of .stl .3mf .obj .slc .svg */
  PLYFRAME_E_BUSY = -3,        /* a conversion is running on this handle */
  PLYFRAME_E_IDLE = -4,        /* kill: no conversion is running */
  PLYFRAME_E_PACK = -5,        /* pack: the archive could not be written completely */
  PLYFRAME_E_MEMORY = -6,      /* out of memory */
  PLYFRAME_E_INTERNAL = -7,    /* an unexpected failure inside the library */
  PLYFRAME_E_REFUSED = -8,     /* run: nothing was converted: the input (unreadable, malformed before its
                                  first layer, too many layers), the frame or the fit was refused */
  PLYFRAME_E_FAILED = -9       /* run: converted with Error records (a truncated file, layers that could
                                  not be written, ...): layers may be missing; see the result */
} plyframe_status;

/* A converter for one input file (opaque). */
typedef struct plyframe_converter plyframe_converter;

/* What a finished conversion did. */
typedef struct plyframe_result {
  int32_t layer_count;     /* layers of the input */
  int32_t layers_written;  /* layer images this run wrote */
  int32_t layers_missing;  /* layers without an image at the end */
  int32_t errors;          /* Error records logged while it ran */
  int32_t warnings;        /* Warning records logged while it ran */
  int32_t killed;          /* 1 when stopped by plyframe_kill */
  int32_t clipped;         /* 1: the model sticks out of the frame, 0: it fits, -1: not checked */
  double solid_area_mm2;   /* solid area of the written layers */
  double volume_mm3;       /* solid volume when the layer thickness is known (STL), else 0 */
} plyframe_result;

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
} plyframe_log_record;

typedef void (*plyframe_log_fn)(void* user, const plyframe_log_record* record);
/* Called once per layer image written, from the render thread that wrote it,
   never twice at the same time: layer number, images written so far, layer count. */
typedef void (*plyframe_progress_fn)(void* user, int32_t layer, int32_t done, int32_t count);

const char* plyframe_strerror(plyframe_status status); /* never NULL */
const char* plyframe_version(void);                    /* PLYFRAME_VERSION of plyframe/version.h */

/* Creates a converter for file, chosen by its extension (.stl .3mf .obj .slc .svg, case-sensitive). */
plyframe_status plyframe_create(const char* file, plyframe_converter** out);
/* Frees it; PLYFRAME_E_BUSY (and nothing freed) while it runs.  NULL is accepted. */
plyframe_status plyframe_destroy(plyframe_converter* c);

/* Settings, as the command line's options; PLYFRAME_E_BUSY while running. */
plyframe_status plyframe_set_resolution(plyframe_converter* c, double micrometres_per_pixel);
plyframe_status plyframe_set_frame(plyframe_converter* c, int32_t width, int32_t height);
plyframe_status plyframe_set_skip_center(plyframe_converter* c, int skip);
plyframe_status plyframe_set_dimming(plyframe_converter* c, int32_t mode); /* 0 off, 1 checkerboard, 2 homogeneous */
plyframe_status plyframe_set_dim_amount(plyframe_converter* c, double percent);
plyframe_status plyframe_set_dim_wall(plyframe_converter* c, int32_t pixels);
plyframe_status plyframe_set_dim_skip(plyframe_converter* c, int32_t layers);
plyframe_status plyframe_set_thickness(plyframe_converter* c, double millimetres); /* STL only; ignored otherwise */
/* Display geometry, as --mirror-x/--mirror-y, --rotate (0, 90, 180 or 270
 * degrees clockwise), --yresolution (micrometres; 0: square pixels),
 * --offset-x/--offset-y (millimetres right / up) and --strict-fit. */
plyframe_status plyframe_set_mirror(plyframe_converter* c, int mirror_x, int mirror_y);
plyframe_status plyframe_set_rotate(plyframe_converter* c, int32_t degrees);
plyframe_status plyframe_set_pixel_height(plyframe_converter* c, double micrometres);
plyframe_status plyframe_set_offset(plyframe_converter* c, double x_mm, double y_mm);
plyframe_status plyframe_set_strict_fit(plyframe_converter* c, int strict);
/* As --preview: after each run a PNG picture of the model in the frame is
 * written to png_path (NULL or "": none); a failure is an Error record. */
plyframe_status plyframe_set_preview(plyframe_converter* c, const char* png_path);
plyframe_status plyframe_set_output_dir(plyframe_converter* c, const char* dir);
plyframe_status plyframe_set_ignore_mask(plyframe_converter* c, int ignore);
plyframe_status plyframe_set_progress(plyframe_converter* c, plyframe_progress_fn fn, void* user);
/* Render threads; 0 = logical processors - 2 (at least 1).  Allowed while running. */
plyframe_status plyframe_set_cores(plyframe_converter* c, int32_t cores);

/* Reads the input and stores its layer count, without drawing. */
plyframe_status plyframe_info(plyframe_converter* c, int32_t* layer_count);
/* Converts, blocking: PLYFRAME_OK when converted without an Error record,
   PLYFRAME_E_REFUSED, PLYFRAME_E_FAILED or PLYFRAME_STOPPED otherwise (see the
   result and the log).  Whatever ends the run, every layer render it started
   has finished when it returns.  May be called again after it returned:
   existing images are kept. */
plyframe_status plyframe_run(plyframe_converter* c);
/* From another thread: hold before the next layer / go on / stop and wait
   until the run has returned.  Pausing an idle converter holds its next run. */
plyframe_status plyframe_pause(plyframe_converter* c);
plyframe_status plyframe_resume(plyframe_converter* c);
plyframe_status plyframe_kill(plyframe_converter* c);
/* The result of the last run; PLYFRAME_E_BUSY while running. */
plyframe_status plyframe_get_result(const plyframe_converter* c, plyframe_result* out);

/* Packs dir into the archive exactly as the command line does.  zero_pad_layers
   >= 0 first renames n.png to zero-padded names for that layer count (as
   --zeropadding); -1 keeps the names.  On failure the reason is copied into
   error (when not NULL, truncated to error_size). */
plyframe_status plyframe_pack(const char* dir, const char* archive, int32_t zero_pad_layers,
                              char* error, size_t error_size);

/* Process-wide log: fn receives every record the log keeps (NULL removes it);
   printing on standard error can be turned off. */
plyframe_status plyframe_set_log_callback(plyframe_log_fn fn, void* user);
plyframe_status plyframe_set_log_stderr(int on);

#ifdef __cplusplus
}
#endif

#endif /* PLYFRAME_C_H */
