#!/usr/bin/env python3
"""Writes slice files whose layers hold very many small contours, for the
whole-conversion benchmark (bench/convert.sh).

    python3 bench/make_contours.py slc|svg OUT [--layers N] [--nx 400] [--ny 250]

Each layer is an nx x ny grid of 0.2 mm squares at a 0.4 mm pitch (100 000
contours with the defaults, spanning 160 x 100 mm): a step that is quadratic
in the contours of a layer or in the polygons of a document shows at once.
"""
import argparse
import struct


def squares(nx, ny):
    for i in range(nx):
        for j in range(ny):
            x, y = i * 0.4, j * 0.4
            yield [(x, y), (x + 0.2, y), (x + 0.2, y + 0.2), (x, y + 0.2)]


def write_slc(path, layers, nx, ny):
    with open(path, "wb") as f:
        f.write(b"-SLCVER 2.0 -UNIT MM -TYPE PART\r\n\x1a" + b"\0" * 256 + b"\0")
        for layer in range(layers):
            f.write(struct.pack("<fI", 0.1 * (layer + 1), nx * ny))
            for sq in squares(nx, ny):  # counter-clockwise with Y up: solid
                f.write(struct.pack("<II", 4, 0) + b"".join(struct.pack("<ff", x, y) for x, y in sq))
        f.write(struct.pack("<fI", 0.0, 0xFFFFFFFF))


def write_svg(path, layers, nx, ny):
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg">\n')
        for _ in range(layers):
            f.write("<g>\n")
            for sq in squares(nx, ny):
                pts = " ".join("%g,%g" % p for p in sq)
                f.write('<polygon points="%s" style="fill: white"/>\n' % pts)
            f.write("</g>\n")
        f.write("</svg>\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kind", choices=["slc", "svg"])
    ap.add_argument("out")
    ap.add_argument("--layers", type=int, default=5)
    ap.add_argument("--nx", type=int, default=400)
    ap.add_argument("--ny", type=int, default=250)
    a = ap.parse_args()
    (write_slc if a.kind == "slc" else write_svg)(a.out, a.layers, a.nx, a.ny)


if __name__ == "__main__":
    main()
