#!/usr/bin/env python3
"""Writes examples/part.stl: a 20 x 20 x 5 mm plate with a round
through-hole of 8 mm diameter (a 32-gon), closed, facets counter-clockwise
seen from outside, as binary STL.

    python3 examples/make_stl_example.py [output.stl] [--ascii]
    python3 examples/make_stl_example.py --bench output.stl

--bench writes the benchmark mesh instead: a torus of 1000 x 500 quads
(1 M triangles, 50 MB), major radius 30 mm, minor radius 10 mm.
"""
import math
import struct
import sys

HALF = 10.0      # half the plate's side, mm
RADIUS = 4.0     # hole radius, mm
HEIGHT = 5.0     # plate thickness, mm
SEGMENTS = 32    # hole facets; a multiple of 4 so the plate corners are vertices


def ring():
    """Inner (hole) and outer (square) points on rays from the centre."""
    inner, outer = [], []
    for i in range(SEGMENTS):
        a = math.pi / 4 + 2 * math.pi * i / SEGMENTS
        c, s = math.cos(a), math.sin(a)
        inner.append((RADIUS * c, RADIUS * s))
        k = HALF / max(abs(c), abs(s))
        outer.append((k * c, k * s))
    return inner, outer


def triangles():
    inner, outer = ring()
    tris = []
    z0, z1 = 0.0, HEIGHT
    for i in range(SEGMENTS):
        j = (i + 1) % SEGMENTS
        ia, ib, oa, ob = inner[i], inner[j], outer[i], outer[j]
        # Top face (normal +z): counter-clockwise seen from above.
        tris.append(((*ia, z1), (*oa, z1), (*ob, z1)))
        tris.append(((*ia, z1), (*ob, z1), (*ib, z1)))
        # Bottom face (normal -z).
        tris.append(((*ia, z0), (*ob, z0), (*oa, z0)))
        tris.append(((*ia, z0), (*ib, z0), (*ob, z0)))
        # Outer wall, facing away from the centre.
        tris.append(((*oa, z0), (*ob, z0), (*ob, z1)))
        tris.append(((*oa, z0), (*ob, z1), (*oa, z1)))
        # Hole wall, facing into the hole.
        tris.append(((*ia, z0), (*ib, z1), (*ib, z0)))
        tris.append(((*ia, z0), (*ia, z1), (*ib, z1)))
    return tris


def normal(t):
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = t
    ex, ey, ez = bx - ax, by - ay, bz - az
    fx, fy, fz = cx - ax, cy - ay, cz - az
    n = (ey * fz - ez * fy, ez * fx - ex * fz, ex * fy - ey * fx)
    l = math.sqrt(sum(v * v for v in n)) or 1.0
    return tuple(v / l for v in n)


def write_binary(path, tris):
    with open(path, "wb") as f:
        f.write(b"plate with hole".ljust(80, b" "))
        f.write(struct.pack("<I", len(tris)))
        for t in tris:
            f.write(struct.pack("<3f", *normal(t)))
            for v in t:
                f.write(struct.pack("<3f", *v))
            f.write(b"\0\0")


def write_ascii(path, tris):
    with open(path, "w") as f:
        f.write("solid plate_with_hole\n")
        for t in tris:
            f.write("  facet normal %g %g %g\n    outer loop\n" % normal(t))
            for v in t:
                f.write("      vertex %.6f %.6f %.6f\n" % v)
            f.write("    endloop\n  endfacet\n")
        f.write("endsolid plate_with_hole\n")


def write_torus(path, nu=1000, nv=500, big=30.0, small=10.0):
    cu = [math.cos(2 * math.pi * i / nu) for i in range(nu)]
    su = [math.sin(2 * math.pi * i / nu) for i in range(nu)]
    cv = [math.cos(2 * math.pi * j / nv) for j in range(nv)]
    sv = [math.sin(2 * math.pi * j / nv) for j in range(nv)]

    def p(i, j):
        i, j = i % nu, j % nv
        w = big + small * cv[j]
        return (w * cu[i], w * su[i], small * sv[j])

    rec = struct.Struct("<12fH")
    with open(path, "wb") as f:
        f.write(b"torus".ljust(80, b" "))
        f.write(struct.pack("<I", 2 * nu * nv))
        for i in range(nu):
            row = []
            for j in range(nv):
                a, b, c, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
                row.append(rec.pack(0, 0, 0, *a, *b, *c, 0))
                row.append(rec.pack(0, 0, 0, *a, *c, *d, 0))
            f.write(b"".join(row))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--bench" in sys.argv:
        write_torus(args[0] if args else "torus_1m.stl")
        return
    path = args[0] if args else "examples/part.stl"
    (write_ascii if "--ascii" in sys.argv else write_binary)(path, triangles())


if __name__ == "__main__":
    main()
