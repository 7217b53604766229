#!/usr/bin/env python3
"""Writes the benchmark meshes as binary STL into a directory.

    python3 bench/make_meshes.py OUTDIR [names...]

prism       an 8 mm tall 600-gon prism (2 400 triangles)
pillars     a 30 mm tall grid of 60 round pillars (many contours per layer, ~11.5k triangles)
voids       a 60 mm sphere with 20 spherical internal voids (dense and curved, ~650k triangles)
sphere10k / sphere100k / sphere1m / sphere2m
            30 mm spheres of about 10k, 100k, 1M and 2M triangles (scaling at equal height)
wall1m      a 2 mm tall prism of 500 000 sides: every layer crosses 1M triangles
pins100k    100 000 hexagonal pins, 1 mm tall: 100k contours in every layer (2.4M triangles)
block       a 100 x 94 x 20 mm block (about 45 % of a 1920 x 1080 frame at 0.1 mm) with
            V-grooves along its side faces and shallow pockets under its top face
rings       20 chains of 6 standing rings (tori) in a 5 x 4 grid: 578k triangles, 60.6 mm
            tall, up to 80 contours per layer
sponge      edge-dense: a 60 mm level-4 Menger sponge of 0.74 mm voxel faces (673k
            triangles), hundreds of square holes per layer
"""
import math
import os
import struct
import sys


def write_stl(path, tris):
    with open(path, "wb") as f:
        f.write(b"plyframe benchmark mesh".ljust(80, b" "))
        f.write(struct.pack("<I", len(tris)))
        rec = struct.Struct("<12f2x")
        for a, b, c in tris:
            f.write(rec.pack(0.0, 0.0, 0.0, *a, *b, *c))


def prism(n=600, r=20.0, h=8.0, cx=0.0, cy=0.0):
    pts = [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n)) for i in range(n)]
    tris = []
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        tris.append(((cx, cy, 0.0), (x1, y1, 0.0), (x0, y0, 0.0)))  # bottom, facing down
        tris.append(((cx, cy, h), (x0, y0, h), (x1, y1, h)))        # top, facing up
        tris.append(((x0, y0, 0.0), (x1, y1, 0.0), (x1, y1, h)))
        tris.append(((x0, y0, 0.0), (x1, y1, h), (x0, y0, h)))
    return tris


def pillars(nx=10, ny=6, r=2.0, pitch=6.0, h=30.0, seg=48):
    tris = []
    for i in range(nx):
        for j in range(ny):
            tris += prism(seg, r, h, (i - (nx - 1) / 2) * pitch, (j - (ny - 1) / 2) * pitch)
    return tris


def sphere(r, slices, stacks, c=(0.0, 0.0, 0.0), inward=False):
    cx, cy, cz = c

    # Exact shared corners: the seam wraps to slice 0 and the poles are single points.
    def p(i, j):
        i %= slices
        if j == 0 or j == stacks:
            return (cx, cy, cz + (r if j == 0 else -r))
        th = math.pi * j / stacks
        ph = 2 * math.pi * i / slices
        return (cx + r * math.sin(th) * math.cos(ph), cy + r * math.sin(th) * math.sin(ph), cz + r * math.cos(th))

    tris = []
    for j in range(stacks):
        for i in range(slices):
            a, b, cc, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
            if j > 0:
                t = (a, d, b)
                tris.append(t[::-1] if inward else t)
            if j < stacks - 1:
                t = (b, d, cc)
                tris.append(t[::-1] if inward else t)
    return tris


def voids():
    tris = sphere(30.0, 720, 380, (0.0, 0.0, 30.0))
    k = 0
    for layer in range(4):
        for i in range(5):
            a = 2 * math.pi * (i + 0.5 * layer) / 5
            tris += sphere(3.0, 40, 20, (12 * math.cos(a), 12 * math.sin(a), 12.0 + 12.0 * layer), inward=True)
            k += 1
    return tris


def sized_sphere(n):
    # about 2 * slices * stacks triangles with slices = 2 * stacks
    stacks = max(4, int(math.sqrt(n / 4)))
    return sphere(15.0, 2 * stacks, stacks, (0.0, 0.0, 15.0))


def pins(nx=400, ny=250, r=0.1, pitch=0.4, h=1.0, seg=6):
    tris = []
    for i in range(nx):
        for j in range(ny):
            tris += prism(seg, r, h, (i - (nx - 1) / 2) * pitch, (j - (ny - 1) / 2) * pitch)
    return tris


def extrude(pts, z0, z1):
    """A prism over a polygon that is star-shaped from its centroid (fan faces)."""
    n = len(pts)
    cx = sum(p[0] for p in pts) / n
    cy = sum(p[1] for p in pts) / n
    tris = []
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        tris.append(((cx, cy, z0), (x1, y1, z0), (x0, y0, z0)))
        tris.append(((cx, cy, z1), (x0, y0, z1), (x1, y1, z1)))
        tris.append(((x0, y0, z0), (x1, y1, z0), (x1, y1, z1)))
        tris.append(((x0, y0, z0), (x1, y1, z1), (x0, y0, z1)))
    return tris


def box(x0, y0, z0, x1, y1, z1, inward=False):
    tris = extrude([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], z0, z1)
    return [t[::-1] for t in tris] if inward else tris


def block(w=100.0, d=94.0, h=20.0, pitch=4.0, groove=2.0, depth=0.5):
    # Counter-clockwise outline with a V-groove every pitch mm on each side.
    hw, hd = w / 2, d / 2
    corners = [(-hw, -hd), (hw, -hd), (hw, hd), (-hw, hd)]
    pts = []
    for k in range(4):
        (ax, ay), (bx, by) = corners[k], corners[(k + 1) % 4]
        length = math.hypot(bx - ax, by - ay)
        ux, uy = (bx - ax) / length, (by - ay) / length
        nx, ny = uy, -ux  # outward normal of a counter-clockwise outline
        pts.append((ax, ay))
        t = pitch
        while t + groove < length - pitch / 2:
            pts.append((ax + ux * t, ay + uy * t))
            m = t + groove / 2
            pts.append((ax + ux * m - nx * depth, ay + uy * m - ny * depth))
            pts.append((ax + ux * (t + groove), ay + uy * (t + groove)))
            t += pitch
    tris = extrude(pts, 0.0, h)
    # Shallow pockets just under the top face, as closed voids.
    for i in range(8):
        for j in range(6):
            x = -hw + 8 + i * 11.5
            y = -hd + 8 + j * 13.5
            tris += box(x, y, h - 1.5, x + 7, y + 9, h - 0.3, inward=True)
    return tris


def torus(R, r, nu, nv, c, axis):
    """A torus of major radius R and minor radius r around an axis through c
    ("x", "y" or "z"), nu x nv quads, facets counter-clockwise seen from outside."""
    cx, cy, cz = c

    def p(i, j):
        a = 2 * math.pi * (i % nu) / nu
        b = 2 * math.pi * (j % nv) / nv
        s, h = R + r * math.cos(b), r * math.sin(b)
        u, v, w = s * math.cos(a), s * math.sin(a), h  # about the z axis
        if axis == "x":
            u, v, w = w, u, v
        elif axis == "y":
            u, v, w = v, w, u
        return (cx + u, cy + v, cz + w)

    tris = []
    for i in range(nu):
        for j in range(nv):
            a, b, cc, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
            tris.append((a, b, cc))
            tris.append((a, cc, d))
    return tris


def rings(nx=5, ny=4, nz=6, pitch=22.0, R=6.5, r=1.8, link=8.8, nu=86, nv=28):
    # Columns of standing rings, each turned a quarter from the one below and
    # hanging through it like chain links, link mm apart: the tubes of
    # neighbouring rings stay 0.6 mm apart, those of every second ring 0.4 mm.
    tris = []
    for i in range(nx):
        for j in range(ny):
            for k in range(nz):
                axis = "x" if (i + j + k) % 2 else "y"
                c = ((i - (nx - 1) / 2) * pitch, (j - (ny - 1) / 2) * pitch, R + r + k * link)
                tris += torus(R, r, nu, nv, c, axis)
    return tris


def sponge(level=4, size=60.0):
    """The voxel faces between solid and empty cells of a Menger sponge: every
    edge is shared by exactly two facets, outward-facing."""
    n = 3 ** level
    u = size / n
    solid = bytearray(n * n * n)
    for i in range(n):
        for j in range(n):
            for k in range(n):
                a, b, c, keep = i, j, k, 1
                while a or b or c:
                    if (a % 3 == 1) + (b % 3 == 1) + (c % 3 == 1) >= 2:
                        keep = 0
                        break
                    a, b, c = a // 3, b // 3, c // 3
                solid[(i * n + j) * n + k] = keep

    def is_solid(v):
        return all(0 <= x < n for x in v) and solid[(v[0] * n + v[1]) * n + v[2]]

    tris = []
    for i in range(n):
        for j in range(n):
            for k in range(n):
                if not solid[(i * n + j) * n + k]:
                    continue
                for ax in range(3):
                    a1, a2 = (ax + 1) % 3, (ax + 2) % 3
                    for side in (0, 1):
                        nb = [i, j, k]
                        nb[ax] += 1 if side else -1
                        if is_solid(nb):
                            continue
                        base = [i, j, k]
                        base[ax] += side

                        def P(p, q):
                            v = list(base)
                            v[a1] += p
                            v[a2] += q
                            return (v[0] * u, v[1] * u, v[2] * u)

                        quad = [P(0, 0), P(1, 0), P(1, 1), P(0, 1)]
                        if not side:
                            quad.reverse()
                        tris.append((quad[0], quad[1], quad[2]))
                        tris.append((quad[0], quad[2], quad[3]))
    return tris


MESHES = {
    "prism": prism,
    "pillars": pillars,
    "voids": voids,
    "sphere10k": lambda: sized_sphere(10_000),
    "sphere100k": lambda: sized_sphere(100_000),
    "sphere1m": lambda: sized_sphere(1_000_000),
    "sphere2m": lambda: sized_sphere(2_000_000),
    "wall1m": lambda: prism(500_000, 40.0, 2.0),
    "pins100k": pins,
    "block": block,
    "rings": rings,
    "sponge": sponge,
}


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or list(MESHES)
    os.makedirs(out, exist_ok=True)
    for name in names:
        path = os.path.join(out, name + ".stl")
        if not os.path.exists(path):
            write_stl(path, MESHES[name]())
        print(path)


if __name__ == "__main__":
    main()
