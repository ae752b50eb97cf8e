#!/usr/bin/env python3
"""Writes a skinned glTF model and a scene of many characters drawing it, for
measuring what the editor keeps and peaks at when characters share one model.

    make_character_crowd.py <folder> [--vertices N] [--characters N] [--plain]

The folder gets assets/models/crowd.glb (a grid of N vertices, two bones, each
vertex weighted between them; 64 bytes per vertex once imported) and
samples/Crowd.fwscene with the characters in a row (--plain leaves out the
character component, so the same entities draw the model without skinning)."""
import argparse
import json
import math
import os
import struct


def grid(vertices):
    side = max(2, int(math.isqrt(vertices)))
    rows = max(2, vertices // side)
    return side, rows


def skinned_glb(path, vertices):
    cols, rows = grid(vertices)
    count = cols * rows
    positions = bytearray()
    normals = struct.pack("<3f", 0.0, 0.0, 1.0) * count
    uvs = bytearray()
    joints = struct.pack("<4B", 0, 1, 0, 0) * count
    weights = bytearray()
    for r in range(rows):
        y = 2.0 * r / (rows - 1)
        w = r / (rows - 1)
        row_weights = struct.pack("<4f", 1.0 - w, w, 0.0, 0.0)
        for c in range(cols):
            x = c / (cols - 1) - 0.5
            positions += struct.pack("<3f", x, y, 0.0)
            uvs += struct.pack("<2f", c / (cols - 1), r / (rows - 1))
            weights += row_weights
    indices = bytearray()
    for r in range(rows - 1):
        for c in range(cols - 1):
            a = r * cols + c
            indices += struct.pack("<6I", a, a + 1, a + cols, a + 1, a + cols + 1, a + cols)
    identity = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    inverse_bind = struct.pack("<16f", *identity) + struct.pack(
        "<16f", *[1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, -1.0, 0, 1.0])
    chunks = [(bytes(positions), 34962), (normals, 34962), (bytes(uvs), 34962), (joints, 34962),
              (bytes(weights), 34962), (bytes(indices), 34963), (inverse_bind, None)]
    views, blob = [], b""
    for data, target in chunks:
        view = {"buffer": 0, "byteOffset": len(blob), "byteLength": len(data)}
        if target:
            view["target"] = target
        views.append(view)
        blob += data + b"\0" * (-len(data) % 4)
    doc = {
        "asset": {"version": "2.0", "generator": "Halvek crowd bench"},
        "scene": 0,
        "scenes": [{"nodes": [0, 1]}],
        "nodes": [{"mesh": 0, "skin": 0, "name": "Body"},
                  {"name": "Hip", "children": [2]},
                  {"name": "Chest", "translation": [0, 1.0, 0]}],
        "skins": [{"joints": [1, 2], "inverseBindMatrices": 6}],
        "meshes": [{"name": "Body", "primitives": [{
            "attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2, "JOINTS_0": 3, "WEIGHTS_0": 4},
            "indices": 5, "mode": 4}]}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3",
             "min": [-0.5, 0.0, 0.0], "max": [0.5, 2.0, 0.0]},
            {"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": count, "type": "VEC2"},
            {"bufferView": 3, "componentType": 5121, "count": count, "type": "VEC4"},
            {"bufferView": 4, "componentType": 5126, "count": count, "type": "VEC4"},
            {"bufferView": 5, "componentType": 5125, "count": len(indices) // 4, "type": "SCALAR"},
            {"bufferView": 6, "componentType": 5126, "count": 2, "type": "MAT4"},
        ],
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob)}],
    }
    text = json.dumps(doc, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    total = 12 + 8 + len(text) + 8 + len(blob)
    with open(path, "wb") as out:
        out.write(struct.pack("<4sII", b"glTF", 2, total))
        out.write(struct.pack("<I4s", len(text), b"JSON") + text)
        out.write(struct.pack("<I4s", len(blob), b"BIN\0") + blob)
    return count, len(indices) // 4


def scene(path, characters, plain):
    lines = ["FWSCENE 7", "name=Crowd"]
    for i in range(characters):
        eid = i + 1
        lines += ["entity=%d|Walker %d" % (eid, eid), "enabled=%d|1" % eid,
                  "transform=%d|%g|0|6|0|0|0|1|1|1" % (eid, (i - characters / 2) * 1.2),
                  "mesh=%d|assets/models/crowd.glb|0|1" % eid]
        if not plain:
            lines.append("character=%d|0|1|0.35|1.8|5|9|5.5|assets/models/crowd.glb|" % eid)
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--vertices", type=int, default=71_000_000 // 64)
    parser.add_argument("--characters", type=int, default=30)
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    os.makedirs(os.path.join(args.folder, "assets", "models"), exist_ok=True)
    os.makedirs(os.path.join(args.folder, "samples"), exist_ok=True)
    count, index_count = skinned_glb(os.path.join(args.folder, "assets", "models", "crowd.glb"), args.vertices)
    scene(os.path.join(args.folder, "samples", "Crowd.fwscene"), args.characters, args.plain)
    print("crowd.glb: %d vertices (%.1f MB as engine vertices), %d indices" %
          (count, count * 64 / 1e6, index_count))


if __name__ == "__main__":
    main()
