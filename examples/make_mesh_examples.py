#!/usr/bin/env python3
"""Writes examples/part.3mf and examples/part.obj: the plate of
examples/part.stl (make_stl_example.py) in the two other mesh formats, with
exactly the same single-precision corners.

The 3MF holds the plate turned a quarter turn about z and lowered by 2 mm
(object 1), placed inside object 2 through a component that lifts it back,
and a build item whose transform turns it back: as printed it is the STL's
plate.  The OBJ lists shared vertices and triangles, one face as a
continued line, with CRLF line ends.

    python3 examples/make_mesh_examples.py [examples-dir]
    python3 examples/make_mesh_examples.py --bench DIR

--bench writes the benchmark torus of make_stl_example.py (1 M triangles)
as DIR/torus_1m.3mf (a quarter turn undone by the build transform) and
DIR/torus_1m.obj.
"""
import math
import os
import struct
import sys
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_stl_example  # noqa: E402

CORE_NS = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02"
RELS = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Target="/3D/3dmodel.model" Id="rel0" '
        'Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>\n')
CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>'
                 '</Types>\n')
# Row-vector transform "m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32":
# x' = -y, y' = x (a quarter turn counter-clockwise about z).
QUARTER_TURN = "0 1 0 -1 0 0 0 0 1"


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def num(v):
    return "%.9g" % v  # enough digits to give the single-precision value back


def shared(tris):
    """Vertices (single precision, first-use order) and index triples."""
    index, verts, faces = {}, [], []
    for t in tris:
        face = []
        for p in t:
            p = tuple(f32(c) for c in p)
            if p not in index:
                index[p] = len(verts)
                verts.append(p)
            face.append(index[p])
        faces.append(face)
    return verts, faces


def model_xml(verts, faces, lift):
    """Object 1 holds the mesh turned back a quarter turn (x, y) -> (y, -x)
    and lowered by lift; object 2 lifts it again; the build turns it."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n',
           '<model unit="millimeter" xml:lang="en-US" xmlns="%s">\n' % CORE_NS,
           ' <metadata name="Title">plate with hole</metadata>\n',
           ' <resources>\n  <object id="1" type="model">\n   <mesh>\n    <vertices>\n']
    for x, y, z in verts:
        out.append('     <vertex x="%s" y="%s" z="%s"/>\n' % (num(y), num(-x), num(z - lift)))
    out.append('    </vertices>\n    <triangles>\n')
    for a, b, c in faces:
        out.append('     <triangle v1="%d" v2="%d" v3="%d"/>\n' % (a, b, c))
    out.append('    </triangles>\n   </mesh>\n  </object>\n'
               '  <object id="2" type="model">\n   <components>\n'
               '    <component objectid="1" transform="1 0 0 0 1 0 0 0 1 0 0 %s"/>\n'
               '   </components>\n  </object>\n </resources>\n'
               ' <build>\n  <item objectid="2" transform="%s 0 0 0"/>\n </build>\n</model>\n'
               % (num(lift), QUARTER_TURN))
    return "".join(out)


def write_3mf(path, verts, faces, lift):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        z.writestr("3D/3dmodel.model", model_xml(verts, faces, lift))


def write_obj(path, verts, faces, title):
    with open(path, "w", newline="") as f:
        f.write("# %s\r\no part\r\n" % title)
        for x, y, z in verts:
            f.write("v %s %s %s\r\n" % (num(x), num(y), num(z)))
        for k, (a, b, c) in enumerate(faces):
            if k == 0:
                f.write("f %d \\\r\n  %d %d\r\n" % (a + 1, b + 1, c + 1))
            else:
                f.write("f %d %d %d\r\n" % (a + 1, b + 1, c + 1))


def torus_tris(nu=1000, nv=500, big=30.0, small=10.0):
    # The same corners as make_stl_example.write_torus.
    cu = [math.cos(2 * math.pi * i / nu) for i in range(nu)]
    su = [math.sin(2 * math.pi * i / nu) for i in range(nu)]
    cv = [math.cos(2 * math.pi * j / nv) for j in range(nv)]
    sv = [math.sin(2 * math.pi * j / nv) for j in range(nv)]

    def p(i, j):
        i, j = i % nu, j % nv
        w = big + small * cv[j]
        return (w * cu[i], w * su[i], small * sv[j])

    for i in range(nu):
        for j in range(nv):
            a, b, c, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
            yield (a, b, c)
            yield (a, c, d)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--bench" in sys.argv:
        out = args[0] if args else "."
        verts, faces = shared(torus_tris())
        write_3mf(os.path.join(out, "torus_1m.3mf"), verts, faces, 0.0)
        write_obj(os.path.join(out, "torus_1m.obj"), verts, faces, "torus")
        return
    out = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    # The plate's z is 0 or 5, so lowering by 2 mm and lifting back is exact.
    verts, faces = shared(make_stl_example.triangles())
    write_3mf(os.path.join(out, "part.3mf"), verts, faces, 2.0)
    write_obj(os.path.join(out, "part.obj"), verts, faces, "plate with hole")


if __name__ == "__main__":
    main()
