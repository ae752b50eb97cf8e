#!/usr/bin/env python3
"""Opens a scene of crates, each with a texture of its own, in a packaged editor
and asks halvek-mcp for editor.status back to back while the textures load:
prints the longest wait for an answer (the editor answers once a frame, so this
is also the longest gap between frames), the time until every texture was
uploaded and the editor's peak resident memory (a run with a tiny texture gives
the baseline to subtract). With --sigterm it sends SIGTERM once the first texture is asked for
and prints the exit code and what standard error said.

Usage: measure_texture_load.py <build/bin folder> <display> [--sigterm] texture...
The display must be an X server that is already running."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from mcp_measure import Mcp, peak_kib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def make_project(bin_folder, textures):
    root = tempfile.mkdtemp(prefix="halvek-texture-measure-")
    for sub in ("assets/models", "assets/textures", "docs", "samples"):
        os.makedirs(os.path.join(root, sub))
    shutil.copy(os.path.join(SOURCE, "assets", "models", "crate.obj"), os.path.join(root, "assets", "models"))
    for program in ("halvek-editor", "halvek-import-worker"):
        shutil.copy(os.path.join(bin_folder, program), root)
    shutil.copytree(os.path.join(bin_folder, "shaders"), os.path.join(root, "shaders"))
    lines = ["FWSCENE 7", "name=Textures"]
    for i, texture in enumerate(textures, start=1):
        name = "t%d_%s" % (i, os.path.basename(texture))
        shutil.copy(texture, os.path.join(root, "assets", "textures", name))
        lines += ["entity=%d|Crate %d" % (i, i), "enabled=%d|1" % i,
                  "transform=%d|%d|0.5|4|0|0|0|1|1|1" % (i, 2 * (i - 1)),
                  "mesh=%d|assets/models/crate.obj|0|1" % i,
                  "material=%d|1|1|1|1|0.8|0|0|assets/textures/%s|||" % (i, name)]
    with open(os.path.join(root, "samples", "Starter.fwscene"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return root


def run(bin_folder, display, textures, sigterm):
    root = make_project(bin_folder, textures)
    log = open(os.path.join(root, "editor.log"), "w+")
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    start = time.monotonic()
    # Line-buffered, so that the log shows each upload as it happens.
    proc = subprocess.Popen(["stdbuf", "-oL", os.path.join(root, "halvek-editor")], cwd=root, env=env, stdout=log,
                            stderr=subprocess.STDOUT)
    try:
        def output():
            log.seek(0)
            return log.read()
        while "dockspace ready" not in output():
            if proc.poll() is not None:
                raise RuntimeError("editor ended with %s at start-up" % proc.returncode)
            time.sleep(0.05)
        if sigterm:
            time.sleep(0.5)
            proc.send_signal(signal.SIGTERM)
            ended = time.monotonic()
            code = proc.wait(timeout=60)
            lines = [l for l in output().splitlines() if "recovery" in l.lower() or "SIGTERM" in l or "stuck" in l]
            return {"exit": code, "seconds_to_exit": round(time.monotonic() - ended, 2), "said": lines[-3:]}
        mcp = Mcp(os.path.join(bin_folder, "halvek-mcp"), root)
        longest = 0.0
        answers = 0
        uploaded_at = None
        while True:
            asked = time.monotonic()
            if not mcp.status():
                raise RuntimeError("editor.status failed")
            longest = max(longest, time.monotonic() - asked)
            answers += 1
            uploads = output().count("Texture upload RGBA") + output().count("Texture upload BC")
            if uploads >= len(textures) + 1 and uploaded_at is None:  # and the white default
                uploaded_at = time.monotonic()
            if uploaded_at is not None and time.monotonic() - uploaded_at > 2:
                break
            if time.monotonic() - start > 60:
                raise RuntimeError("textures not uploaded after 60 s")
        mcp.close()
        return {"longest_status_wait_s": round(longest, 3), "answers": answers,
                "all_uploaded_after_s": round(uploaded_at - start, 2), "peak_MiB": peak_kib(proc.pid) // 1024}
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(root, ignore_errors=True)


def main():
    bin_folder, display = sys.argv[1:3]
    rest = sys.argv[3:]
    sigterm = "--sigterm" in rest
    textures = [t for t in rest if t != "--sigterm"]
    print(json.dumps(run(bin_folder, display, textures, sigterm)))


if __name__ == "__main__":
    main()
