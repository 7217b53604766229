"""The C API (plyframe_c.h) through ctypes: the library, its structures and
function signatures.  Internal: use the names the package exports."""
from __future__ import annotations

import ctypes as C
import os
from pathlib import Path

LIBRARY = "libplyframe.so.1"


def _candidates() -> list[str]:
    found = [os.environ["PLYFRAME_LIB"]] if os.environ.get("PLYFRAME_LIB") else []
    try:
        from ._paths import LIBDIR_FROM_PACKAGE  # written by cmake --install
        found.append(str((Path(__file__).resolve().parent / LIBDIR_FROM_PACKAGE / LIBRARY).resolve()))
    except ImportError:
        pass
    found.append(LIBRARY)  # the dynamic loader's own search
    return found


def _load() -> C.CDLL:
    errors = []
    for path in _candidates():
        try:
            return C.CDLL(path)
        except OSError as e:
            errors.append(str(e))
    raise ImportError("plyframe: cannot load " + LIBRARY + ": " + "; ".join(errors))


lib = _load()


class Result(C.Structure):
    _fields_ = [(n, C.c_int32) for n in ("layer_count", "layers_written", "layers_missing",
                                         "errors", "warnings", "killed", "clipped")] + \
               [("solid_area_mm2", C.c_double), ("volume_mm3", C.c_double)]


class ResultV2(C.Structure):
    _fields_ = [("size", C.c_size_t), ("status", C.c_int), ("status_name", C.c_char_p)] + \
               [(n, C.c_int32) for n in ("layer_count", "layers_written", "layers_missing", "layers_empty",
                                         "layers_none", "errors", "repairs", "warnings", "killed", "clipped",
                                         "islands", "island_layers")] + \
               [(n, C.c_double) for n in ("solid_area_mm2", "volume_mm3", "model_volume_mm3", "pixel_width_mm",
                                          "pixel_height_mm", "layer_height_mm")]


class LogRecord(C.Structure):
    _fields_ = [("level", C.c_int32), ("level_name", C.c_char_p), ("module", C.c_char_p),
                ("layer", C.c_int32), ("message", C.c_char_p), ("line", C.c_char_p),
                ("time", C.c_char_p), ("unix_micros", C.c_int64), ("converter", C.c_void_p)]


LOG_FN = C.CFUNCTYPE(None, C.c_void_p, C.POINTER(LogRecord))
PROGRESS_FN = C.CFUNCTYPE(None, C.c_void_p, C.c_void_p, C.c_int32, C.c_int32, C.c_int32)

_H = C.c_void_p
_S = C.c_int
_SIGNATURES = {
    "plyframe_strerror": ([_S], C.c_char_p),
    "plyframe_version": ([], C.c_char_p),
    "plyframe_create": ([C.c_char_p, C.POINTER(_H)], _S),
    "plyframe_destroy": ([_H], _S),
    "plyframe_errmsg": ([_H], C.c_char_p),
    "plyframe_set_resolution": ([_H, C.c_double], _S),
    "plyframe_set_frame": ([_H, C.c_int32, C.c_int32], _S),
    "plyframe_set_skip_center": ([_H, C.c_int], _S),
    "plyframe_set_dimming": ([_H, C.c_int32], _S),
    "plyframe_set_dim_amount": ([_H, C.c_double], _S),
    "plyframe_set_dim_wall": ([_H, C.c_int32], _S),
    "plyframe_set_dim_skip": ([_H, C.c_int32], _S),
    "plyframe_set_thickness": ([_H, C.c_double], _S),
    "plyframe_set_mirror": ([_H, C.c_int, C.c_int], _S),
    "plyframe_set_rotate": ([_H, C.c_int32], _S),
    "plyframe_set_pixel_height": ([_H, C.c_double], _S),
    "plyframe_set_offset": ([_H, C.c_double, C.c_double], _S),
    "plyframe_set_strict_fit": ([_H, C.c_int], _S),
    "plyframe_set_preview": ([_H, C.c_char_p], _S),
    "plyframe_set_output_dir": ([_H, C.c_char_p], _S),
    "plyframe_set_ignore_mask": ([_H, C.c_int], _S),
    "plyframe_set_progress_v2": ([_H, PROGRESS_FN, C.c_void_p], _S),
    "plyframe_set_cores": ([_H, C.c_int32], _S),
    "plyframe_info": ([_H, C.POINTER(C.c_int32)], _S),
    "plyframe_run": ([_H], _S),
    "plyframe_pause": ([_H], _S),
    "plyframe_resume": ([_H], _S),
    "plyframe_kill": ([_H], _S),
    "plyframe_get_result": ([_H, C.POINTER(Result)], _S),
    "plyframe_get_result_v2": ([_H, C.POINTER(ResultV2)], _S),
    "plyframe_layer_area": ([_H, C.c_int32, C.POINTER(C.c_double)], _S),
    "plyframe_report_json": ([_H, C.POINTER(C.c_char_p)], _S),
    "plyframe_set_islands": ([_H, C.c_int], _S),
    "plyframe_pack": ([C.c_char_p, C.c_char_p, C.c_int32, C.c_char_p, C.c_size_t], _S),
    "plyframe_set_log_callback": ([LOG_FN, C.c_void_p], _S),
    "plyframe_set_log_stderr": ([C.c_int], _S),
}
for _name, (_args, _ret) in _SIGNATURES.items():
    _f = getattr(lib, _name)
    _f.argtypes = _args
    _f.restype = _ret

