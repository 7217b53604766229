"""The installed plyframe package against the installed library: a conversion,
control from another thread and from on_progress, errors as exceptions, and
Ctrl-C (SIGINT sent by the test) ending a run within one layer.
    PYTHONPATH=<prefix>/lib/python3.X/site-packages python3 -m unittest test_plyframe"""
import json
import os
import signal
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

import plyframe

ROOT = Path(os.environ.get("PLYFRAME_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PART = ROOT / "examples" / "part.stl"


class PlyframeTest(unittest.TestCase):
    def setUp(self) -> None:
        plyframe.set_log_stderr(False)
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)

    def tearDown(self) -> None:
        self._tmp.cleanup()

    def test_convert_writes_the_archive_and_returns_the_result(self) -> None:
        seen = []
        r = plyframe.convert(PART, self.tmp / "part.zip", frame=(640, 480), resolution_um=100, thickness_mm=0.05,
                             on_progress=lambda layer, done, count: seen.append((done, count)))
        print("\n", r)
        self.assertEqual(r.status, plyframe.Status.OK)
        self.assertTrue(r.ok)
        self.assertEqual(r.layer_count, 100)
        self.assertEqual(r.layers_written, 100)
        self.assertEqual((r.errors, r.layers_missing, r.clipped), (0, 0, False))
        self.assertGreater(r.volume_mm3, 0)
        self.assertEqual(sorted(d for d, _ in seen), list(range(1, 101)))
        with zipfile.ZipFile(r.archive) as z:
            self.assertEqual(len(z.namelist()), 100)
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["part.zip"])  # no layer folder left

    def test_pause_resume_from_another_thread_and_kill_from_on_progress(self) -> None:
        layers = self.tmp / "layers"
        layers.mkdir()
        paused = threading.Event()
        events = []

        def on_progress(layer: int, done: int, count: int) -> None:
            if done == 5 and not paused.is_set():
                conv.pause()
                paused.set()
            if done == 15 and "killed" not in events:
                events.append("killed")
                self.assertTrue(conv.kill())

        with plyframe.Converter(PART, output_dir=layers, frame=(320, 240), thickness_mm=0.05, cores=1,
                                on_progress=on_progress) as conv:
            def controller() -> None:
                paused.wait()
                events.append("resumed")
                conv.resume()

            threading.Thread(target=controller).start()
            r = conv.run()
            self.assertEqual(r.status, plyframe.Status.STOPPED)
            self.assertTrue(r.killed)
            self.assertEqual(events, ["resumed", "killed"])
            self.assertFalse(conv.kill())  # nothing runs
            r2 = conv.run()  # finishes: the images already there are kept
            self.assertEqual(r2.status, plyframe.Status.OK)
            self.assertEqual(r.layers_written + r2.layers_written, 100)
            self.assertEqual(r2.layers_missing, 0)
            report = json.loads(conv.report_json())
            self.assertEqual(report["status"], "ok")
            self.assertEqual(report["layersWritten"], r2.layers_written)
            self.assertEqual(len(report["layers"]), 100)
            self.assertAlmostEqual(conv.layer_area(50), report["layers"][49]["areaMM2"], places=3)
            self.assertEqual(r2.islands, None)  # not checked
            conv.pack(self.tmp / "l.zip")
        with zipfile.ZipFile(self.tmp / "l.zip") as z:
            self.assertEqual(len(z.namelist()), 100)

    def test_errors_are_exceptions_with_status_and_message(self) -> None:
        cases = [
            ("missing model", lambda: plyframe.convert(self.tmp / "missing.stl", self.tmp / "a.zip"),
             plyframe.Status.REFUSED, "missing.stl"),
            ("unknown extension", lambda: plyframe.convert(self.tmp / "m.ply", self.tmp / "a.zip"),
             plyframe.Status.EXTENSION, "m.ply"),
            ("frame out of range", lambda: plyframe.Converter(PART, frame=(0, 0)), plyframe.Status.RANGE, "--width"),
            ("cores -1", lambda: plyframe.Converter(PART, cores=-1), plyframe.Status.RANGE, "cores"),
            ("archive folder missing", lambda: plyframe.convert(PART, self.tmp / "no" / "a.zip"),
             plyframe.Status.OUTPUT, "no"),
            ("layer folder missing", lambda: plyframe.Converter(PART, output_dir=self.tmp / "none").run(),
             plyframe.Status.OUTPUT, "none"),
            ("pack a missing folder", lambda: plyframe.pack(self.tmp / "gone", self.tmp / "a.zip"),
             plyframe.Status.PACK, "gone"),
        ]
        for name, call, status, says in cases:
            with self.subTest(name):
                with self.assertRaises(plyframe.PlyframeError) as e:
                    call()
                self.assertEqual(e.exception.status, status)
                self.assertIn(says, e.exception.message)
        self.assertFalse((self.tmp / "a.zip").exists())

    def test_ctrl_c_stops_the_run_within_one_layer(self) -> None:
        # SIGINT sent to the process at the third layer written: with cores 1
        # at most two layers are in flight then, so at most two more are written.
        seen = []

        def on_progress(layer: int, done: int, count: int) -> None:
            seen.append(done)
            if done == 3:
                os.kill(os.getpid(), signal.SIGINT)
            if done >= 3:
                time.sleep(0.2)  # layers in flight end slowly: the stop comes first

        with self.assertRaises(KeyboardInterrupt):
            plyframe.convert(PART, self.tmp / "i.zip", frame=(320, 240), thickness_mm=0.05, cores=1,
                             on_progress=on_progress)
        print(f"\n  interrupted at layer 3 of 100: {max(seen)} written")
        self.assertLessEqual(max(seen), 5)
        self.assertEqual(list(self.tmp.iterdir()), [])  # no archive, no layer folder


if __name__ == "__main__":
    unittest.main(verbosity=2)
