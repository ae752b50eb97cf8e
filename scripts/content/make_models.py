#!/usr/bin/env python3
"""Writes the bundled sample models under assets/models: a rock and a crate as
OBJ, a crate as GLB and a tree as glTF with its buffer embedded. Everything is
computed here (no input files), so running it again gives the same bytes.

Usage: python3 scripts/content/make_models.py [engine root]
"""
import base64
import json
import math
import os
import struct
import sys


def normalize(v):
    length = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    if length < 1e-9:
        return (0.0, 1.0, 0.0)
    return (v[0] / length, v[1] / length, v[2] / length)


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


class Mesh:
    """Vertices (position, normal, uv) and counter-clockwise triangles."""

    def __init__(self):
        self.positions = []
        self.normals = []
        self.uvs = []
        self.triangles = []

    def vertex(self, p, n, uv):
        self.positions.append(p)
        self.normals.append(n)
        self.uvs.append(uv)
        return len(self.positions) - 1

    def append(self, other):
        base = len(self.positions)
        self.positions += other.positions
        self.normals += other.normals
        self.uvs += other.uvs
        self.triangles += [(a + base, b + base, c + base) for a, b, c in other.triangles]


def box(half, uv_scale=1.0):
    """An axis-aligned box centred on the origin, four vertices per face."""
    hx, hy, hz = half
    faces = [
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    mesh = Mesh()
    for n, u, v in faces:
        corners = []
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = tuple((n[k] + su * u[k] + sv * v[k]) * (hx, hy, hz)[k] for k in range(3))
            corners.append(mesh.vertex(p, n, ((su + 1) * 0.5 * uv_scale, (sv + 1) * 0.5 * uv_scale)))
        a, b, c, d = corners
        mesh.triangles += [(a, b, c), (a, c, d)]
    return mesh


def rock():
    """A lumpy rock: an icosphere pushed in and out by a fixed sum of sines,
    flattened at the bottom, with flat-shaded faces."""
    t = (1.0 + math.sqrt(5.0)) / 2.0
    verts = [normalize(v) for v in [
        (-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
        (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(2):
        midpoints = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in midpoints:
                pa, pb = verts[a], verts[b]
                verts.append(normalize(((pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2)))
                midpoints[key] = len(verts) - 1
            return midpoints[key]

        refined = []
        for a, b, c in faces:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            refined += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = refined

    def shaped(p):
        x, y, z = p
        r = 1.0 + 0.16 * math.sin(3.1 * x + 1.3) * math.cos(2.7 * z) + 0.09 * math.sin(5.3 * y + 2.1 * x)
        py = y * 0.72 * r
        if py < -0.35:
            py = -0.35 - (py + 0.35) * 0.1
        return (x * 1.1 * r, py + 0.35, z * 0.95 * r)

    mesh = Mesh()
    for a, b, c in faces:
        pa, pb, pc = shaped(verts[a]), shaped(verts[b]), shaped(verts[c])
        n = normalize(cross(sub(pb, pa), sub(pc, pa)))
        ids = []
        for p in (pa, pb, pc):
            # Spherical mapping of the direction from the centre.
            d = normalize((p[0], p[1] - 0.35, p[2]))
            uv = (0.5 + math.atan2(d[2], d[0]) / (2 * math.pi), 0.5 - math.asin(max(-1.0, min(1.0, d[1]))) / math.pi)
            ids.append(mesh.vertex(p, n, uv))
        mesh.triangles.append(tuple(ids))
    return mesh


def crate():
    """A one-metre crate standing on the ground."""
    mesh = box((0.5, 0.5, 0.5))
    mesh.positions = [(x, y + 0.5, z) for x, y, z in mesh.positions]
    return mesh


def tree():
    """A low-poly tree: an eight-sided trunk under two stacked cones."""
    sides = 8
    mesh = Mesh()
    # Trunk: open cylinder from y 0 to 1.4, radius 0.16.
    for i in range(sides):
        a0 = 2 * math.pi * i / sides
        a1 = 2 * math.pi * (i + 1) / sides
        n0 = (math.cos(a0), 0.0, math.sin(a0))
        n1 = (math.cos(a1), 0.0, math.sin(a1))
        b0 = mesh.vertex((0.16 * n0[0], 0.0, 0.16 * n0[2]), n0, (i / sides, 0.0))
        b1 = mesh.vertex((0.16 * n1[0], 0.0, 0.16 * n1[2]), n1, ((i + 1) / sides, 0.0))
        t1 = mesh.vertex((0.16 * n1[0], 1.4, 0.16 * n1[2]), n1, ((i + 1) / sides, 0.5))
        t0 = mesh.vertex((0.16 * n0[0], 1.4, 0.16 * n0[2]), n0, (i / sides, 0.5))
        mesh.triangles += [(b0, t1, b1), (b0, t0, t1)]
    # Canopy: two cones, each with a closed base.
    for base_y, top_y, radius in ((1.0, 3.0, 1.2), (2.0, 3.8, 0.85)):
        slope = radius / (top_y - base_y)
        for i in range(sides):
            a0 = 2 * math.pi * i / sides
            a1 = 2 * math.pi * (i + 1) / sides
            am = (a0 + a1) / 2
            n0 = normalize((math.cos(a0), slope, math.sin(a0)))
            n1 = normalize((math.cos(a1), slope, math.sin(a1)))
            nm = normalize((math.cos(am), slope, math.sin(am)))
            p0 = mesh.vertex((radius * math.cos(a0), base_y, radius * math.sin(a0)), n0, (i / sides, 0.55))
            p1 = mesh.vertex((radius * math.cos(a1), base_y, radius * math.sin(a1)), n1, ((i + 1) / sides, 0.55))
            tip = mesh.vertex((0.0, top_y, 0.0), nm, ((i + 0.5) / sides, 1.0))
            mesh.triangles.append((p0, tip, p1))
            down = (0.0, -1.0, 0.0)
            c = mesh.vertex((0.0, base_y, 0.0), down, (0.5, 0.55))
            q0 = mesh.vertex((radius * math.cos(a0), base_y, radius * math.sin(a0)), down, (0.0, 0.55))
            q1 = mesh.vertex((radius * math.cos(a1), base_y, radius * math.sin(a1)), down, (1.0, 0.55))
            mesh.triangles.append((c, q0, q1))
    return mesh


def fmt(value):
    text = "%.5f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def write_obj(mesh, path, title):
    lines = ["# %s, written by scripts/content/make_models.py" % title, "o %s" % title]
    lines += ["v %s %s %s" % tuple(fmt(c) for c in p) for p in mesh.positions]
    lines += ["vt %s %s" % tuple(fmt(c) for c in uv) for uv in mesh.uvs]
    lines += ["vn %s %s %s" % tuple(fmt(c) for c in n) for n in mesh.normals]
    for tri in mesh.triangles:
        lines.append("f " + " ".join("%d/%d/%d" % (i + 1, i + 1, i + 1) for i in tri))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def gltf_document(mesh, name, color, buffer_uri):
    """The glTF JSON and the binary buffer of one mesh with one material."""
    count = len(mesh.positions)
    positions = b"".join(struct.pack("<3f", *p) for p in mesh.positions)
    normals = b"".join(struct.pack("<3f", *n) for n in mesh.normals)
    uvs = b"".join(struct.pack("<2f", *uv) for uv in mesh.uvs)
    indices = b"".join(struct.pack("<3I", *t) for t in mesh.triangles)
    blob = positions + normals + uvs + indices
    lo = [min(p[k] for p in mesh.positions) for k in range(3)]
    hi = [max(p[k] for p in mesh.positions) for k in range(3)]
    views = []
    offset = 0
    for chunk, target in ((positions, 34962), (normals, 34962), (uvs, 34962), (indices, 34963)):
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(chunk), "target": target})
        offset += len(chunk)
    buffer = {"byteLength": len(blob)}
    if buffer_uri is not None:
        buffer["uri"] = buffer_uri(blob)
    doc = {
        "asset": {"version": "2.0", "generator": "Halvek content script"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "name": name}],
        "meshes": [{"name": name, "primitives": [{
            "attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2},
            "indices": 3, "material": 0, "mode": 4}]}],
        "materials": [{"name": name + "Material", "pbrMetallicRoughness": {
            "baseColorFactor": color, "metallicFactor": 0.0, "roughnessFactor": 0.8}}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3", "min": lo, "max": hi},
            {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": count, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5125, "count": 3 * len(mesh.triangles), "type": "SCALAR"},
        ],
        "bufferViews": views,
        "buffers": [buffer],
    }
    return doc, blob


def write_gltf(mesh, path, name, color):
    doc, _ = gltf_document(mesh, name, color,
                           lambda blob: "data:application/octet-stream;base64," + base64.b64encode(blob).decode())
    with open(path, "w", newline="\n") as out:
        json.dump(doc, out, separators=(",", ":"))
        out.write("\n")


def write_glb(mesh, path, name, color):
    doc, blob = gltf_document(mesh, name, color, None)
    text = json.dumps(doc, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    blob += b"\0" * (-len(blob) % 4)
    total = 12 + 8 + len(text) + 8 + len(blob)
    with open(path, "wb") as out:
        out.write(struct.pack("<4sII", b"glTF", 2, total))
        out.write(struct.pack("<I4s", len(text), b"JSON") + text)
        out.write(struct.pack("<I4s", len(blob), b"BIN\0") + blob)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    folder = os.path.join(root, "assets", "models")
    os.makedirs(folder, exist_ok=True)
    write_obj(rock(), os.path.join(folder, "rock.obj"), "Rock")
    write_obj(crate(), os.path.join(folder, "crate.obj"), "Crate")
    write_glb(crate(), os.path.join(folder, "crate.glb"), "Crate", [0.62, 0.45, 0.26, 1.0])
    write_gltf(tree(), os.path.join(folder, "tree.gltf"), "Tree", [0.22, 0.42, 0.18, 1.0])


if __name__ == "__main__":
    main()
