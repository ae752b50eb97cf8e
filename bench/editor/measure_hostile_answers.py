#!/usr/bin/env python3
"""Has the running editor read hostile worker answers and measures what it
pays: for each answer, a stand-in import worker ignores its job and writes
that record, the editor imports a model through it (scene.import_model over
halvek-mcp), and a second client asks editor.status every 0.1 s meanwhile.
Prints the editor's peak resident memory over its baseline (after a first
import through the real worker), the slowest editor.status answer, the import
answer, and whether the editor still answers.

The answers: 16 M empty material names, a skin of 1 M joints, and a record of
1 GiB of vertices (written sparse here; the stand-in's copy into the record
takes 1 GiB of memory while it lasts).

Usage: measure_hostile_answers.py <halvek-editor> <halvek-mcp> <halvek-import-worker> <small model>
Needs an X display in $DISPLAY (scripts/with-display.sh gives one)."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from mcp_measure import Mcp, peak_kib  # noqa: E402

VERTEX_BYTES = 64          # sizeof(Vertex)
LEAST_BONE_BYTES = 4 + 4 + 64 + 64


def record(path, vertices=0, names=0, bones=0):
    """A mesh record of zero-filled lists (sparse on disk)."""
    with open(path, "wb") as f:
        f.write(b"HVKIMP1\0" + bytes([1]))
        for count, item in ((vertices, VERTEX_BYTES), (0, 4), (0, 4), (names, 4), (bones, LEAST_BONE_BYTES)):
            f.write(struct.pack("<Q", count))
            f.seek(count * item, os.SEEK_CUR)
        f.write(bytes(24))  # bounds
        f.truncate()


def run(editor_program, mcp_program, worker, small, answer):
    root = tempfile.mkdtemp(prefix="halvek-answer-measure-")
    try:
        for sub in ("assets/models", "docs", "samples", "outside"):
            os.makedirs(os.path.join(root, sub))
        with open(os.path.join(root, "samples", "Starter.fwscene"), "w") as f:
            f.write("FWSCENE 7\nname=Measure\n")
        # The first import goes to the real worker, every later one to the stand-in.
        stand_in = os.path.join(root, "stand-in.sh")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\nif [ -e '%s/first-done' ]; then cat >/dev/null; exec cat '%s' >&3; fi\n"
                    "touch '%s/first-done'\nexec '%s' \"$@\"\n" % (root, answer, root, worker))
        os.chmod(stand_in, 0o700)
        program = os.path.join(root, "halvek-editor")
        shutil.copy(editor_program, program)
        log = open(os.path.join(root, "editor.log"), "w+")
        env = dict(os.environ, SDL_AUDIODRIVER="dummy", LP_NUM_THREADS="2", HALVEK_IMPORT_WORKER=stand_in)
        editor = subprocess.Popen([program], cwd=root, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            for _ in range(1200):
                if editor.poll() is not None:
                    raise RuntimeError("editor ended at start-up")
                log.seek(0)
                if "dockspace ready" in log.read():
                    break
                time.sleep(0.1)
            importer = Mcp(mcp_program, root)
            watcher = Mcp(mcp_program, root)
            for name in ("small.obj", "model.obj"):
                shutil.copy(small, os.path.join(root, "outside", name))
            importer.tool("scene.import_model", {"path": os.path.join(root, "outside", "small.obj")})
            time.sleep(1.0)  # the standby started after it reads its job from the stand-in too
            base = peak_kib(editor.pid)
            slowest = [0.0]
            done = threading.Event()

            def watch():
                while not done.is_set():
                    start = time.monotonic()
                    watcher.tool("editor.status", {})
                    slowest[0] = max(slowest[0], time.monotonic() - start)
                    time.sleep(0.1)

            thread = threading.Thread(target=watch)
            thread.start()
            start = time.monotonic()
            result = importer.tool("scene.import_model", {"path": os.path.join(root, "outside", "model.obj")})
            seconds = time.monotonic() - start
            time.sleep(2.0)  # status keeps being asked while the editor settles
            done.set()
            thread.join()
            alive = watcher.tool("editor.status", {}).get("ok") is True and editor.poll() is None
            peak = peak_kib(editor.pid)
            said = result.get("status") or result.get("error") or json.dumps(result)[:120]
            importer.close()
            watcher.close()
            return (peak - base) / 1024, slowest[0], seconds, str(said), alive
        finally:
            if editor.poll() is None:
                editor.terminate()
                try:
                    editor.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    editor.kill()
                    editor.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    editor_program, mcp_program, worker, small = (os.path.abspath(a) for a in sys.argv[1:5])
    folder = tempfile.mkdtemp(prefix="halvek-answers-")
    try:
        answers = [("16 M empty names", dict(names=16 << 20)),
                   ("skin of 1 M joints", dict(bones=1 << 20)),
                   ("1 GiB of vertices", dict(vertices=(1 << 30) // VERTEX_BYTES - 2)),
                   ("answer past 1 GiB", dict(vertices=(1 << 30) // VERTEX_BYTES + 1))]
        print("%-20s %8s %10s %8s  %s" % ("answer", "+MiB", "status s", "import s", "import answer"))
        for name, lists in answers:
            path = os.path.join(folder, name.replace(" ", "-") + ".rec")
            record(path, **lists)
            plus, slowest, seconds, said, alive = run(editor_program, mcp_program, worker, small, path)
            print("%-20s %8.1f %10.2f %8.2f  %s%s" % (name, plus, slowest, seconds, said[:140],
                                                   "" if alive else "  [EDITOR NOT ANSWERING]"))
            os.remove(path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
