#!/usr/bin/env python3
"""A Python host: the plyframe package (installed by cmake --install).  Converts a
model into a fresh layer folder, pauses and resumes it from another thread,
stops it from on_progress and finishes it with a second run, then packs the
layer images.        usage: host.py MODEL ARCHIVE"""
import sys
import tempfile
import threading

import plyframe

model, archive = sys.argv[1], sys.argv[2]
plyframe.set_log_stderr(False)
paused, killed = threading.Event(), threading.Event()


def on_progress(layer: int, done: int, count: int) -> None:  # on render threads
    if done == 10 and not paused.is_set():
        conv.pause()  # no further layer starts until resume()
        paused.set()
    if done == 20 and not killed.is_set():
        killed.set()
        conv.kill()  # a request: run() then returns status STOPPED


def on_log(r: plyframe.LogRecord) -> None:
    if r.level == -2:
        print(f"Error from {r.module}: {r.message}")


def controller() -> None:
    paused.wait()
    print("paused after 10 layers; resuming")
    conv.resume()


print("plyframe", plyframe.__version__)
with tempfile.TemporaryDirectory(prefix="layers-", dir=".") as layers:  # fresh and empty, removed after
    with plyframe.Converter(model, output_dir=layers, thickness_mm=0.05, on_progress=on_progress,
                            on_log=on_log) as conv:
        threading.Thread(target=controller, daemon=True).start()
        try:
            r = conv.run()  # blocks; Ctrl-C stops it within a layer
            print("first run:", r.status.name)
            if r.status == plyframe.Status.STOPPED:
                r = conv.run()  # the images already written are kept
                print("second run:", r.status.name)
        except plyframe.PlyframeError as e:
            sys.exit(f"{model}: {e}")
        print(f"{r.status_name}: {r.layers_written} of {r.layer_count} layers written, {r.layers_missing} missing, "
              f"{r.errors} errors, {r.repairs} repairs, volume {r.volume_mm3:.1f} mm3")
        print(conv.report_json(), end="")  # as --report
        conv.pack(archive)
        print("packed", archive)
