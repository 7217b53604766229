#!/usr/bin/env python3
"""Writes SLC slice files for plyframe.

Default: examples/square_hole.slc, five 0.1 mm layers of a 20 x 20 mm square
with an 8 x 8 mm square hole in its middle.  Convert it with

    plyframe -f examples/square_hole.slc

make_slc_example.py --bench OUT [--layers N] [--vertices V] writes a large file for the
whole-conversion benchmark instead: per layer a wavy ring (outer contour of V
vertices, counter-clockwise, and a hole of V/2 vertices, clockwise) whose
radius changes with Z; the defaults give about 100 MB.

Layout (little-endian): header text ended by CR LF SUB, 256 reserved bytes,
a one-byte sampling-table count with 16 bytes per entry, then per layer
Z (float), boundary count, and per boundary vertex count, gap count and X, Y
floats in millimetres (Y up); counter-clockwise contours are solid, clockwise
ones holes.  A layer whose boundary count is 0xFFFFFFFF ends the data.
"""
import argparse
import math
import os
import struct
import sys
from array import array

TERMINATOR = 0xFFFFFFFF


def header(thickness_mm):
    text = b"-SLCVER 2.0 -UNIT MM -TYPE PART -PACKAGE plyframe-example"
    out = bytearray(text + b"\r\n\x1a")
    out += bytes(256)  # reserved
    out += bytes([1])  # one sampling-table entry: min Z, thickness, line width, reserved
    out += struct.pack("<4f", 0.0, thickness_mm, 0.05, 0.0)
    return out


def boundary(points):
    """points: [(x, y), ...] in millimetres; the closing edge is implied."""
    flat = array("f", (c for p in points for c in p))
    if sys.byteorder != "little":
        flat.byteswap()
    return struct.pack("<II", len(points), 0) + flat.tobytes()


def layer(z, contours):
    return struct.pack("<fI", z, len(contours)) + b"".join(contours)


def terminator(z):
    return struct.pack("<fI", z, TERMINATOR)


def square(x0, y0, x1, y1, ccw=True):
    pts = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    return pts if ccw else pts[::-1]


def write_example(path):
    thickness = 0.1
    out = header(thickness)
    z = 0.0
    for _ in range(5):
        z += thickness
        out += layer(z, [boundary(square(0, 0, 20, 20)), boundary(square(6, 6, 14, 14, ccw=False))])
    out += terminator(z)
    with open(path, "wb") as f:
        f.write(out)


def write_bench(path, layers, vertices):
    thickness = 0.05
    cos_o = [math.cos(2 * math.pi * i / vertices) for i in range(vertices)]
    sin_o = [math.sin(2 * math.pi * i / vertices) for i in range(vertices)]
    hv = max(3, vertices // 2)
    cos_i = [math.cos(-2 * math.pi * i / hv) for i in range(hv)]  # clockwise: hole
    sin_i = [math.sin(-2 * math.pi * i / hv) for i in range(hv)]
    wave = [1.0 + 0.03 * math.sin(24 * 2 * math.pi * i / vertices) for i in range(vertices)]
    with open(path, "wb") as f:
        f.write(header(thickness))
        z = 0.0
        for n in range(layers):
            z += thickness
            r_out = 35.0 + 10.0 * math.sin(n / 150.0)
            r_in = 0.45 * r_out
            outer = array("f")
            for c, s, w in zip(cos_o, sin_o, wave):
                outer.append(r_out * w * c)
                outer.append(r_out * w * s)
            inner = array("f")
            for c, s in zip(cos_i, sin_i):
                inner.append(r_in * c)
                inner.append(r_in * s)
            if sys.byteorder != "little":
                outer.byteswap()
                inner.byteswap()
            f.write(struct.pack("<fI", z, 2))
            f.write(struct.pack("<II", vertices, 0) + outer.tobytes())
            f.write(struct.pack("<II", hv, 0) + inner.tobytes())
        f.write(terminator(z))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", default=os.path.join(here, "square_hole.slc"))
    ap.add_argument("--bench", action="store_true", help="write the large benchmark file")
    ap.add_argument("--layers", type=int, default=1000)
    ap.add_argument("--vertices", type=int, default=8300)
    a = ap.parse_args()
    if a.bench:
        write_bench(a.out, a.layers, a.vertices)
    else:
        write_example(a.out)


if __name__ == "__main__":
    main()
