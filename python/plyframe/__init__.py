"""plyframe: a 3D model (STL, 3MF, OBJ) or slice file (SLC, SVG) to the layer
images of a projector-based resin printer, packed into a ZIP archive.

    import plyframe

    r = plyframe.convert("part.stl", output="part.zip", frame=(1920, 1080),
                         resolution_um=50, thickness_mm=0.05,
                         on_progress=lambda layer, done, count: print(done, "of", count))
    print(r.layers_written, "layers,", r.volume_mm3, "mm3")

A failure raises PlyframeError (its status, message and, after a run, the
result).  Ctrl-C (KeyboardInterrupt) during a run stops it once the layers
already started are written, then propagates.  For pause, resume and kill from
another thread use a Converter.  Settings take the command line's units and
defaults; the library is the installed libplyframe.so.1 (plyframe_c.h), called
through ctypes.
"""
from __future__ import annotations

import ctypes as C
import dataclasses
import enum
import os
import shutil
import signal
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Optional, Tuple, Union

from . import _capi
from ._capi import lib

__all__ = ["convert", "Converter", "Result", "LogRecord", "Status", "PlyframeError", "pack", "set_log_stderr",
           "__version__"]
__version__: str = lib.plyframe_version().decode()

PathLike = Union[str, "os.PathLike[str]"]  # str or pathlib.Path
# on_progress(layer, done, count): called once per layer image written, on the
# render thread that wrote it (never twice at once for one converter).
ProgressFn = Callable[[int, int, int], None]


class Status(enum.IntEnum):
    """plyframe_status of plyframe_c.h."""
    OK = 0
    STOPPED = 1       # stopped by kill (or Ctrl-C, or an exception in on_progress)
    ARGUMENT = -1
    EXTENSION = -2    # not .stl .3mf .obj .slc .svg
    BUSY = -3         # this converter runs, or another run uses its layer folder
    IDLE = -4
    PACK = -5         # the folder could not be listed, or the archive not written
    MEMORY = -6
    INTERNAL = -7
    REFUSED = -8      # input refused: nothing converted
    FAILED = -9       # converted with Error records: layers may be missing
    OUTPUT = -10      # output refused: layer folder or archive place
    RANGE = -11       # a setting out of range

    def describe(self) -> str:
        return lib.plyframe_strerror(int(self)).decode()


@dataclass(frozen=True)
class Result:
    """What a run did (plyframe_result_v2), with its status and first Error."""
    status: Status
    status_name: str         # "ok", "repaired", "failed", "refused", "stopped", as the report's
    layer_count: int
    layers_written: int      # by this run
    layers_missing: int      # should have an image and have none
    layers_empty: int        # written with nothing lit
    layers_none: int         # planes with no section
    errors: int              # Error records, repairs aside
    repairs: int             # Error records reporting repairs of broken contours
    warnings: int
    killed: bool
    clipped: Optional[bool]  # None: no extent to check
    islands: Optional[int]   # None: not checked (islands=True)
    island_layers: Optional[int]
    solid_area_mm2: float    # drawn in the layers this run wrote
    volume_mm3: float        # drawn volume
    model_volume_mm3: float  # from the contours (overlapping shells twice)
    message: str = ""        # the run's first Error record, "" when none
    archive: Optional[str] = None  # convert(): the archive written

    @property
    def ok(self) -> bool:
        return self.status == Status.OK


@dataclass(frozen=True)
class LogRecord:
    level: int        # -2 Error, -1 Warning, 0 Notice, 1 Debug, other Info
    level_name: str
    module: str
    message: str
    line: str         # the JSON line
    time: str


class PlyframeError(Exception):
    """A call of the library failed: its status, why, and the run's result when there was one."""

    def __init__(self, status: int, message: str = "", result: Optional[Result] = None) -> None:
        self.status = Status(status)
        self.message = message or self.status.describe()
        self.result = result
        super().__init__(f"{self.message} [{self.status.name}]")


def _text(b: Optional[bytes]) -> str:
    return b.decode("utf-8", "replace") if b else ""


# The C log callback is process-wide: one dispatcher hands each record to the
# on_log of the converter whose run added it.
_log_lock = threading.Lock()
_log_targets: Dict[int, Callable[[LogRecord], None]] = {}


@_capi.LOG_FN
def _dispatch_log(_user: object, rec: "C._Pointer[_capi.LogRecord]") -> None:
    r = rec.contents
    with _log_lock:
        target = _log_targets.get(r.converter or 0)
    if target is not None:
        try:
            target(LogRecord(r.level, _text(r.level_name), _text(r.module), _text(r.message), _text(r.line),
                             _text(r.time)))
        except Exception:  # a failing handler loses its record, never the run
            pass


def set_log_stderr(on: bool) -> None:
    """Print the library's JSON log lines on standard error (on by default)."""
    lib.plyframe_set_log_stderr(1 if on else 0)


def pack(folder: PathLike, archive: PathLike, *, zero_pad_layers: Optional[int] = None) -> None:
    """Packs the layer images of folder into archive, as the command line does
    (zero_pad_layers: rename n.png to zero-padded names for that layer count
    first).  Nothing is replaced when the folder cannot be listed or the
    archive would lie inside it."""
    err = C.create_string_buffer(1024)
    s = lib.plyframe_pack(str(folder).encode(), str(archive).encode(),
                          -1 if zero_pad_layers is None else int(zero_pad_layers), err, len(err))
    if s < 0:
        raise PlyframeError(s, _text(err.value))


class Converter:
    """One input file's converter (plyframe_converter).

    run() converts into output_dir (which must exist; give each run a fresh,
    empty folder) and blocks; pause(), resume() and kill() may be called from
    any thread meanwhile, also from on_progress.  Use it as a context manager
    or call close().
    """

    def __init__(self, path: PathLike, *, output_dir: PathLike = "frames",
                 frame: Tuple[int, int] = (1920, 1080), resolution_um: float = 100.0,
                 thickness_mm: float = 0.1, cores: int = 0, skip_center: bool = False,
                 dimming: int = 0, dim_amount_percent: float = 0.0, dim_wall_px: int = 0,
                 dim_skip_layers: int = 0, mirror: Tuple[bool, bool] = (False, False), rotate: int = 0,
                 pixel_height_um: float = 0.0, offset_mm: Tuple[float, float] = (0.0, 0.0),
                 strict_fit: bool = False, preview: Optional[PathLike] = None, ignore_mask: bool = False,
                 islands: bool = False,
                 on_progress: Optional[ProgressFn] = None,
                 on_log: Optional[Callable[[LogRecord], None]] = None) -> None:
        self._h = C.c_void_p()
        s = lib.plyframe_create(str(path).encode(), C.byref(self._h))
        if s < 0:
            raise PlyframeError(s, f"{path}: {Status(s).describe()}")
        self.path = str(path)
        self.output_dir = str(output_dir)
        self._on_progress = on_progress
        self._progress_error: Optional[BaseException] = None
        self._progress_fn = _capi.PROGRESS_FN(self._progress)  # kept alive with the converter
        try:
            self._set(lib.plyframe_set_output_dir, self.output_dir.encode())
            self._set(lib.plyframe_set_frame, int(frame[0]), int(frame[1]))
            self._set(lib.plyframe_set_resolution, float(resolution_um))
            self._set(lib.plyframe_set_thickness, float(thickness_mm))
            self._set(lib.plyframe_set_cores, int(cores))
            self._set(lib.plyframe_set_skip_center, int(bool(skip_center)))
            self._set(lib.plyframe_set_dimming, int(dimming))
            self._set(lib.plyframe_set_dim_amount, float(dim_amount_percent))
            self._set(lib.plyframe_set_dim_wall, int(dim_wall_px))
            self._set(lib.plyframe_set_dim_skip, int(dim_skip_layers))
            self._set(lib.plyframe_set_mirror, int(bool(mirror[0])), int(bool(mirror[1])))
            self._set(lib.plyframe_set_rotate, int(rotate))
            self._set(lib.plyframe_set_pixel_height, float(pixel_height_um))
            self._set(lib.plyframe_set_offset, float(offset_mm[0]), float(offset_mm[1]))
            self._set(lib.plyframe_set_strict_fit, int(bool(strict_fit)))
            self._set(lib.plyframe_set_preview, str(preview).encode() if preview else None)
            self._set(lib.plyframe_set_ignore_mask, int(bool(ignore_mask)))
            self._set(lib.plyframe_set_islands, int(bool(islands)))
            self._set(lib.plyframe_set_progress_v2, self._progress_fn, None)
        except BaseException:
            self.close()
            raise
        if on_log is not None:
            with _log_lock:
                _log_targets[self._h.value or 0] = on_log
            lib.plyframe_set_log_callback(_dispatch_log, None)

    # ---- control, from any thread

    def pause(self) -> None:
        """No further layer starts until resume() or kill(); layers already started finish."""
        lib.plyframe_pause(self._handle())

    def resume(self) -> None:
        lib.plyframe_resume(self._handle())

    def kill(self) -> bool:
        """Asks a running conversion to stop and returns at once; run() then
        returns a result with status STOPPED.  False when nothing runs."""
        return lib.plyframe_kill(self._handle()) == Status.OK

    def set_cores(self, cores: int) -> None:
        """Render threads (0: logical processors - 2); applies from the next layer."""
        self._set(lib.plyframe_set_cores, int(cores))

    # ---- running

    def info(self) -> int:
        """Reads the input and returns its layer count, without drawing."""
        n = C.c_int32()
        self._check(lib.plyframe_info(self._handle(), C.byref(n)))
        return n.value

    def run(self) -> Result:
        """Converts, blocking until the run has ended.  Returns the result (status
        OK, or STOPPED after kill()); raises PlyframeError for a refused or failed
        run, and re-raises KeyboardInterrupt, or an exception of on_progress,
        once the run has stopped."""
        h = self._handle()
        self._progress_error = None
        box: Dict[str, int] = {}
        done = threading.Event()

        def target() -> None:
            # The run's thread and the render threads it starts leave SIGINT
            # and SIGTERM to the others, so that Ctrl-C interrupts the wait below.
            if hasattr(signal, "pthread_sigmask"):
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
            box["status"] = lib.plyframe_run(h)  # ctypes lets go of the interpreter lock meanwhile
            done.set()

        # The run has a thread of its own so that this one stays free to take
        # Ctrl-C: a signal is handled only between Python instructions.
        runner = threading.Thread(target=target, name="plyframe-run", daemon=True)
        runner.start()
        try:
            while not done.wait(0.05):
                pass
        except BaseException:
            self._stop_and_join(runner, done)
            raise
        runner.join()
        status = box["status"]
        if self._progress_error is not None:
            raise self._progress_error
        result = self.result(status)
        if status < 0:
            raise PlyframeError(status, result.message, result)
        return result

    def result(self, status: Optional[int] = None) -> Result:
        """The result of the last run."""
        h = self._handle()
        r = _capi.ResultV2()
        r.size = C.sizeof(r)
        self._check(lib.plyframe_get_result_v2(h, C.byref(r)))
        return Result(Status(r.status if status is None else status), _text(r.status_name), r.layer_count,
                      r.layers_written, r.layers_missing, r.layers_empty, r.layers_none, r.errors, r.repairs,
                      r.warnings, bool(r.killed), None if r.clipped < 0 else bool(r.clipped),
                      None if r.islands < 0 else r.islands, None if r.island_layers < 0 else r.island_layers,
                      r.solid_area_mm2, r.volume_mm3, r.model_volume_mm3, _text(lib.plyframe_errmsg(h)))

    def layer_area(self, layer: int) -> float:
        """The area drawn in layer (from 1) by the last run, mm2; NaN when it did not draw it."""
        area = C.c_double()
        self._check(lib.plyframe_layer_area(self._handle(), int(layer), C.byref(area)))
        return area.value

    def report_json(self) -> str:
        """The last run's report: the command line's --report JSON ("archive": null)."""
        text = C.c_char_p()
        self._check(lib.plyframe_report_json(self._handle(), C.byref(text)))
        return _text(text.value)

    def pack(self, archive: PathLike, *, zero_padding: bool = False) -> None:
        """Packs output_dir into archive (see plyframe.pack)."""
        pack(self.output_dir, archive, zero_pad_layers=self.result().layer_count if zero_padding else None)

    def close(self) -> None:
        if self._h.value:
            with _log_lock:
                _log_targets.pop(self._h.value, None)
            lib.plyframe_destroy(self._h)
            self._h = C.c_void_p()

    def __enter__(self) -> "Converter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    # ---- internals

    def _handle(self) -> C.c_void_p:
        if not self._h.value:
            raise PlyframeError(Status.ARGUMENT, "the converter is closed")
        return self._h

    def _check(self, status: int) -> int:
        if status < 0:
            raise PlyframeError(status, _text(lib.plyframe_errmsg(self._h)))
        return status

    def _set(self, setter: Callable[..., int], *args: object) -> None:
        self._check(setter(self._handle(), *args))

    def _progress(self, _user: object, _conv: object, layer: int, done: int, count: int) -> None:
        if self._on_progress is None or self._progress_error is not None:
            return
        try:
            self._on_progress(layer, done, count)
        except BaseException as e:  # stops the run; run() raises it
            self._progress_error = e
            lib.plyframe_kill(self._h)

    def _stop_and_join(self, runner: threading.Thread, done: threading.Event) -> None:
        # A kill made before the run has started is refused (IDLE): ask again.
        while not done.is_set():
            if lib.plyframe_kill(self._h) != Status.IDLE:
                break
            done.wait(0.001)
        while True:
            try:
                runner.join()
                return
            except KeyboardInterrupt:  # a second Ctrl-C: the stop is under way already
                continue


def convert(path: PathLike, output: PathLike = "frames.zip", *, frame: Tuple[int, int] = (1920, 1080),
            resolution_um: float = 100.0, thickness_mm: float = 0.1,
            on_progress: Optional[ProgressFn] = None, zero_padding: bool = False,
            **settings: object) -> Result:
    """Converts path and packs its layer images into output, as the command
    line does: the layers are drawn in a fresh folder beside the archive,
    which is removed at the end.  settings: the other keyword arguments of
    Converter (cores, dimming, rotate, ...).  Raises PlyframeError when the
    input or the archive's place is refused or the conversion failed (no
    archive is written then); KeyboardInterrupt stops the run and propagates."""
    archive = Path(output)
    folder = archive.parent
    if archive.is_dir():
        raise PlyframeError(Status.OUTPUT, f"archive {archive} is a directory")
    if not folder.is_dir():
        raise PlyframeError(Status.OUTPUT, f"cannot create archive {archive}: no folder {folder}")
    layers = Path(tempfile.mkdtemp(prefix=".plyframe-layers-", dir=folder))
    try:
        with Converter(path, output_dir=layers, frame=frame, resolution_um=resolution_um,
                       thickness_mm=thickness_mm, on_progress=on_progress, **settings) as c:  # type: ignore[arg-type]
            result = c.run()
            if result.status == Status.STOPPED:
                return result
            c.pack(archive, zero_padding=zero_padding)
            return dataclasses.replace(result, archive=str(archive))
    finally:
        shutil.rmtree(layers, ignore_errors=True)
