#!/usr/bin/env python3
"""Writes examples/square_with_hole.svg: a 20 x 20 mm square with an 8 x 8 mm
hole in its middle, over five layers, as a slice document lays it
out (one group per layer, solid outlines styled "fill: white", holes any
other fill, millimetres, Y down, an external DOCTYPE that is never fetched).

Convert it with:  ./plyframe -f examples/square_with_hole.svg -r 1000 -w 64 -e 48
"""
import os

LAYERS = 5
SQUARE = [(10, 10), (30, 10), (30, 30), (10, 30)]
HOLE = [(16, 16), (16, 24), (24, 24), (24, 16)]


def polygon(points, style):
    pts = " ".join(f"{x:g},{y:g}" for x, y in points)
    return f'    <polygon points="{pts}" style="{style}"/>\n'


def main():
    out = [
        '<?xml version="1.0" standalone="no"?>\n',
        '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
        '"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n',
        '<svg width="40mm" height="40mm" viewBox="0 0 40 40" version="1.1" '
        'xmlns="http://www.w3.org/2000/svg">\n',
    ]
    for n in range(LAYERS):
        out.append(f'  <g id="layer{n}">\n')
        out.append(polygon(SQUARE, "fill: white"))
        out.append(polygon(HOLE, "fill: black"))
        out.append("  </g>\n")
    out.append("</svg>\n")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "square_with_hole.svg")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
