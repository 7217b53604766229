#!/usr/bin/env python3
# A Python host: the C API through ctypes, no build step.
# usage: PLYFRAME_LIB=/prefix/lib/libplyframe.so.1 host.py MODEL ARCHIVE
import ctypes as C, os, shutil, sys, threading

lib = C.CDLL(os.environ.get("PLYFRAME_LIB", "libplyframe.so.1"))


class Result(C.Structure):
    _fields_ = [(n, C.c_int32) for n in ("layer_count", "layers_written", "layers_missing",
                                         "errors", "warnings", "killed", "clipped")] + \
               [("solid_area_mm2", C.c_double), ("volume_mm3", C.c_double)]


class LogRecord(C.Structure):
    _fields_ = [("level", C.c_int32), ("level_name", C.c_char_p), ("module", C.c_char_p),
                ("layer", C.c_int32), ("message", C.c_char_p), ("line", C.c_char_p),
                ("time", C.c_char_p), ("unix_micros", C.c_int64)]


LOG_FN = C.CFUNCTYPE(None, C.c_void_p, C.POINTER(LogRecord))
PROGRESS_FN = C.CFUNCTYPE(None, C.c_void_p, C.c_int32, C.c_int32, C.c_int32)
lib.plyframe_strerror.restype = C.c_char_p
lib.plyframe_create.argtypes = [C.c_char_p, C.POINTER(C.c_void_p)]
for name in ("run", "pause", "resume", "kill", "destroy"):
    getattr(lib, "plyframe_" + name).argtypes = [C.c_void_p]
lib.plyframe_set_output_dir.argtypes = [C.c_void_p, C.c_char_p]
lib.plyframe_set_progress.argtypes = [C.c_void_p, PROGRESS_FN, C.c_void_p]
lib.plyframe_get_result.argtypes = [C.c_void_p, C.POINTER(Result)]
lib.plyframe_pack.argtypes = [C.c_char_p, C.c_char_p, C.c_int32, C.c_char_p, C.c_size_t]


def check(status):
    if status < 0: raise RuntimeError(lib.plyframe_strerror(status).decode())


@LOG_FN
def on_log(_, rec):  # every record the log keeps; here only the errors
    if rec.contents.level == -2:
        print(f"{rec.contents.level_name.decode()}: {rec.contents.message.decode()}")


held = threading.Event()


@PROGRESS_FN
def on_progress(_, layer, done, count):  # on render threads
    if done == 5 and not held.is_set():  # hold the walk before its next layer
        lib.plyframe_pause(conv)
        held.set()


model, archive = sys.argv[1], sys.argv[2]
check(lib.plyframe_set_log_stderr(0))
check(lib.plyframe_set_log_callback(on_log, None))
conv = C.c_void_p()
check(lib.plyframe_create(model.encode(), C.byref(conv)))
os.makedirs("py-layers", exist_ok=True)
check(lib.plyframe_set_output_dir(conv, b"py-layers"))
check(lib.plyframe_set_progress(conv, on_progress, None))

runner = threading.Thread(target=lambda: print("run:", lib.plyframe_strerror(lib.plyframe_run(conv)).decode()))
runner.start()  # ctypes lets go of the interpreter lock during the call
held.wait()
print("kill:", lib.plyframe_strerror(lib.plyframe_kill(conv)).decode())  # stop it ...
runner.join()
check(lib.plyframe_resume(conv))
result = Result()
check(lib.plyframe_get_result(conv, C.byref(result)))
print(f"killed={result.killed}: {result.layers_written} written, {result.layers_missing} missing")
check(lib.plyframe_run(conv))  # ... and finish: the images already written are kept
check(lib.plyframe_get_result(conv, C.byref(result)))
print(f"second run: {result.layers_written} more written, {result.layers_missing} missing")
err = C.create_string_buffer(256)
check(lib.plyframe_pack(b"py-layers", archive.encode(), -1, err, len(err)))
print("packed", archive)
shutil.rmtree("py-layers")
lib.plyframe_destroy(conv)
