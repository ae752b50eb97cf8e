#!/usr/bin/env python3
"""Writes the bundled scene twice: games/ferrowind/scenes/dev.fwscene (the
developer scene) and samples/Starter.fwscene (the starter scene of a packaged
folder). Both are "FWSCENE 7" text laid out exactly as the engine's scene
writer lays it out, so loading and saving them in the editor changes nothing.

The scene: one single-tile terrain with a grass material and a few sculpt
stamps, rocks, crates, a glowing stone, a trigger that plays a chime, an audio
source, trees and one player start. Props stand on the terrain: their heights
come from the terrain's height function, computed here the way the engine
computes it.

Asset paths are relative to the engine root (assets/...).

Usage: python3 scripts/content/make_scenes.py [engine root]
"""
import math
import os
import struct
import sys


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def num(value):
    """A float as the scene writer prints it: six significant digits, no
    trailing zeros, whole numbers as integers."""
    value = f32(value)
    if value == int(value) and abs(value) < 1e6 and not (value == 0 and math.copysign(1, value) < 0):
        return str(int(value))
    text = "%.6g" % value
    if "e" in text:
        raise ValueError("keep scene numbers in plain notation: %r" % value)
    return text


def flag(value):
    return "1" if value else "0"


# The terrain: 64 x 64 metres, one tile, centred on the origin.
TERRAIN = {
    "size": 64.0,
    "resolution": 65,
    "amplitude": 2.5,
    "frequency": 0.075,
    "seed": 7,
    # mode (0 raise, 1 lower, 2 flatten), x, z, radius, strength, target height
    "stamps": [
        (2, 0.0, 2.0, 9.0, 1.0, 0.5),
        (0, -16.0, 14.0, 9.0, 3.0, 0.0),
        (0, 18.0, 20.0, 7.0, 2.0, 0.0),
        (1, 12.0, -14.0, 6.0, 1.5, 0.0),
    ],
}


def terrain_height(x, z):
    """The terrain's height function, in single precision like the engine's."""
    t = TERRAIN
    f = f32(max(t["frequency"], 0.001))
    s = f32(f32(float(t["seed"])) * f32(0.17320508))
    h = math.cos((z - 0.7 * s) * f * 0.83) * math.sin((s + x) * f)
    h += 0.42 * math.sin((1.91 * x + 0.73 * z + s) * f * 2.3)
    h = (h + 0.16 * math.cos((3.17 * x - 2.11 * z - s) * f * 4.7)) * t["amplitude"]
    for mode, sx, sz, radius, strength, target in t["stamps"]:
        r = max(radius, 0.01)
        d = math.hypot(x - sx, z - sz)
        if d < r:
            u = 1.0 - d / r
            w = (3.0 - 2.0 * u) * u * u * strength
            if mode == 0:
                h += w
            elif mode == 1:
                h -= w
            else:
                h += (target - h) * min(max(w, 0.0), 1.0)
    return h


def ground(x, z, lift=0.0):
    """Height for a prop at (x, z): a little below the surface so that no gap
    shows under it, rounded to centimetres."""
    return round(terrain_height(x, z) - 0.05 + lift, 2)


class SceneText:
    def __init__(self, name):
        self.lines = ["FWSCENE 7", "name=" + name]
        self.next_id = 1

    def line(self, key, *fields):
        self.lines.append(key + "=" + "|".join(fields))

    def world(self):
        self.line("world",
                  flag(True), flag(False), num(10.5), num(20), num(1), num(0.22),
                  num(0.18), num(0.36), num(0.62),      # day sky
                  num(0.006), num(0.01), num(0.025),    # night sky
                  num(0.55), num(0.28), num(0.12),      # horizon
                  flag(True), flag(True), flag(True), num(1), num(1), num(1),
                  "", "", "",                           # built-in sun, moon and star models
                  num(-2048), num(8192), num(-64), flag(True))

    def entity(self, name, position, rotation=(0, 0, 0), scale=(1, 1, 1)):
        eid = str(self.next_id)
        self.next_id += 1
        self.line("entity", eid, name)
        self.line("enabled", eid, flag(True))
        self.line("transform", eid, *[num(v) for v in (*position, *rotation, *scale)])
        return eid

    def mesh(self, eid, path):
        self.line("mesh", eid, path, "0", flag(True))

    def terrain(self, eid):
        t = TERRAIN
        size = num(t["size"])
        self.line("terrain", eid, "", size, size, str(t["resolution"]), num(t["amplitude"]),
                  num(t["frequency"]), str(t["seed"]), "1", "1", size, "4", "192")
        for mode, x, z, radius, strength, target in t["stamps"]:
            self.line("terrainedit", eid, str(mode), num(x), num(z), num(radius), num(strength), num(target))

    def material(self, eid, color, roughness, metallic=0.0, emissive=0.0, texture=""):
        self.line("material", eid, *[num(c) for c in color], num(roughness), num(metallic), num(emissive),
                  texture, "", "", "")

    def rigid_body(self, eid, half_extents):
        # Static box collider: body type 0, shape 0.
        self.line("rigidbody", eid, "0", "0", num(1), *[num(v) for v in half_extents], num(0.5), num(1),
                  flag(True))

    def player_start(self, eid):
        self.line("playerstart", eid, flag(True), flag(True), num(1.68))

    def audio_source(self, eid, clip, volume, delay):
        self.line("audiosource", eid, clip, num(volume), num(1), flag(False), flag(True), flag(True),
                  num(1), num(24), num(delay), num(0.2))

    def vegetation(self, eid, harvestable, strength, speed):
        self.line("vegetation", eid, flag(harvestable), flag(True), num(strength), num(speed), num(100),
                  "chop" if harvestable else "none")

    def trigger(self, eid, half_extents, cooldown):
        # Enabled, any player, not once, server authority, box shape, Player Enter.
        self.line("trigger", eid, flag(True), flag(True), flag(False), flag(True), "0", "0",
                  *[num(v) for v in half_extents], num(1.5), num(cooldown))

    def play_audio_action(self, eid, clip, name, volume):
        # Kind 2 (Play Audio), no target entity, sound one metre above the trigger.
        self.line("triggeraction", eid, "2", "0", clip, name, num(0), num(0), num(1), num(0), num(volume),
                  flag(False))

    def text(self):
        return "\n".join(self.lines) + "\n"


ROCK = "assets/models/rock.obj"
CRATE_OBJ = "assets/models/crate.obj"
CRATE_GLB = "assets/models/crate.glb"
TREE = "assets/models/tree.gltf"
GRASS_TEX = "assets/textures/grass.png"
ROCK_TEX = "assets/textures/rock.png"
CRATE_TEX = "assets/textures/crate.png"
CRATE_DDS = "assets/textures/crate_bc1.dds"
CHIME = "assets/audio/chime.wav"


def build(name):
    s = SceneText(name)
    s.world()

    e = s.entity("Terrain", (0, 0, 0))
    s.terrain(e)
    s.material(e, (0.92, 0.96, 0.88, 1), 0.92, texture=GRASS_TEX)

    e = s.entity("Player Start", (2, ground(2, -3, 0.05), -3))
    s.player_start(e)

    e = s.entity("Rock", (5, ground(5, 4), 4), (0, 35, 0), (1.4, 1.2, 1.3))
    s.mesh(e, ROCK)
    s.material(e, (0.9, 0.88, 0.85, 1), 0.95, texture=ROCK_TEX)
    s.rigid_body(e, (1.4, 0.8, 1.2))

    e = s.entity("Rock Small", (-3.5, ground(-3.5, 7), 7), (0, 120, 0), (0.6, 0.6, 0.6))
    s.mesh(e, ROCK)
    s.material(e, (0.9, 0.88, 0.85, 1), 0.95, texture=ROCK_TEX)

    e = s.entity("Crate", (1.5, ground(1.5, 5), 5), (0, 15, 0))
    s.mesh(e, CRATE_GLB)
    s.material(e, (1, 1, 1, 1), 0.8, texture=CRATE_DDS)
    s.rigid_body(e, (0.5, 0.5, 0.5))

    e = s.entity("Crate Stack", (2.7, ground(2.7, 5.6), 5.6), (0, -10, 0), (0.8, 0.8, 0.8))
    s.mesh(e, CRATE_OBJ)
    s.material(e, (1, 1, 1, 1), 0.8, texture=CRATE_TEX)

    e = s.entity("Glow Stone", (-1, ground(-1, 3.5), 3.5), (0, 60, 0), (0.35, 0.35, 0.35))
    s.mesh(e, ROCK)
    s.material(e, (1, 0.78, 0.35, 1), 0.4, emissive=2.5)

    e = s.entity("Chime Trigger", (0, ground(0, 1, 1.5), 1), scale=(1, 1, 1))
    s.trigger(e, (2, 1.5, 1.5), 2)
    s.play_audio_action(e, CHIME, "Chime", 0.8)

    e = s.entity("Chime Source", (-2, ground(-2, 5, 1), 5))
    s.audio_source(e, CHIME, 0.6, 1)

    e = s.entity("Tree", (-7, ground(-7, 9), 9), (0, 20, 0))
    s.mesh(e, TREE)
    s.material(e, (0.8, 0.9, 0.75, 1), 0.85)
    s.vegetation(e, True, 0.12, 1)

    e = s.entity("Tree Tall", (8, ground(8, 10), 10), (0, 200, 0), (1.3, 1.3, 1.3))
    s.mesh(e, TREE)
    s.material(e, (0.8, 0.9, 0.75, 1), 0.85)
    s.vegetation(e, False, 0.1, 0.8)

    e = s.entity("Sapling", (-9, ground(-9, 2), 2), (0, 75, 0), (0.5, 0.5, 0.5))
    s.mesh(e, TREE)
    s.material(e, (0.8, 0.9, 0.75, 1), 0.85)
    s.vegetation(e, False, 0.2, 1.4)
    return s.text()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    for relative, name in ((os.path.join("games", "ferrowind", "scenes", "dev.fwscene"), "Ferrowind Dev"),
                           (os.path.join("samples", "Starter.fwscene"), "Ferrowind Starter")):
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="\n") as out:
            out.write(build(name))


if __name__ == "__main__":
    main()
