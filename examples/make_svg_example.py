#!/usr/bin/env python3
"""Writes examples/square_with_hole.svg: a 20 x 20 mm square with an 8 x 8 mm
hole in its middle, over five layers, as a slice document lays it out (one
group per layer, solid outlines styled "fill: white", holes any other fill,
millimetres, Y down, an external DOCTYPE that is never fetched).

Convert it with:  ./plyframe -f examples/square_with_hole.svg -r 1000 -w 64 -e 48

make_svg_example.py --bench OUT [--layers N] [--vertices V] writes a large
document for the whole-conversion benchmark instead: per layer a wavy ring
(outer outline of V vertices, a hole of V / 2) that turns a little from layer
to layer; the defaults give about 100 MB.
"""
import argparse
import math
import os

HEAD = (
    '<?xml version="1.0" standalone="no"?>\n'
    '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
    '"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n'
)


def svg_open(size_mm):
    return (
        f'<svg width="{size_mm}mm" height="{size_mm}mm" viewBox="0 0 {size_mm} {size_mm}" '
        'version="1.1" xmlns="http://www.w3.org/2000/svg">\n'
    )


def polygon(points, style, fmt="{:g},{:g}"):
    pts = " ".join(fmt.format(x, y) for x, y in points)
    return f'    <polygon points="{pts}" style="{style}"/>\n'


def write_example(path):
    square = [(10, 10), (30, 10), (30, 30), (10, 30)]
    hole = [(16, 16), (16, 24), (24, 24), (24, 16)]
    out = [HEAD, svg_open(40)]
    for n in range(5):
        out.append(f'  <g id="layer{n}">\n')
        out.append(polygon(square, "fill: white"))
        out.append(polygon(hole, "fill: black"))
        out.append("  </g>\n")
    out.append("</svg>\n")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(out)


def ring(cx, cy, radius, waves, amplitude, turn, count):
    pts = []
    for i in range(count):
        a = 2 * math.pi * i / count
        r = radius + amplitude * math.sin(waves * a + turn)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def write_bench(path, layers, vertices):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(HEAD)
        f.write(svg_open(120))
        for n in range(layers):
            turn = n * 0.01
            f.write(f'  <g id="layer{n}">\n')
            f.write(polygon(ring(60, 60, 45, 12, 4, turn, vertices), "fill: white", "{:.4f},{:.4f}"))
            f.write(polygon(ring(60, 60, 25, 8, 3, -turn, vertices // 2), "fill: black", "{:.4f},{:.4f}"))
            f.write("  </g>\n")
        f.write("</svg>\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", help="output path (default: examples/square_with_hole.svg)")
    ap.add_argument("--bench", action="store_true", help="write the large benchmark document")
    ap.add_argument("--layers", type=int, default=1000)
    ap.add_argument("--vertices", type=int, default=4000)
    a = ap.parse_args()
    if a.bench:
        if not a.out:
            ap.error("--bench needs an output path")
        write_bench(a.out, a.layers, a.vertices)
    else:
        here = os.path.dirname(os.path.abspath(__file__))
        write_example(a.out or os.path.join(here, "square_with_hole.svg"))


if __name__ == "__main__":
    main()
