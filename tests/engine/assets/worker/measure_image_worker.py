#!/usr/bin/env python3
"""Runs the import worker on image files as the editor runs it and prints,
for each, its peak resident memory, its processor time and its answer. It
plays the editor's side too: each request for room is answered with memory
files of that size, sealed against growth, the most room given said beside
the answer.

usage: measure_image_worker.py <halvek-import-worker> [--make DIR] [FILE...]

With --make DIR the hostile images are written there first: the 51-byte PNG
whose text chunk claims 1 GiB, an 8 x 8 PNG whose pixel data inflates to
6 GiB of zeros past its last row (about 6 MB, in one chunk and in chunks of
64 KiB), and the 118-byte BMP of no
rows (and one 300 pixels wide). Each file is decoded as a texture and as a thumbnail, with the limits
the editor gives a worker: 1536 MiB of address space, 12 s of processor time
and 0.25 s more a MiB of the file.
"""
import fcntl
import os
import select
import socket
import struct
import sys
import zlib

MEMORY_MIB = 1536
# The description a worker asks with and answers with (SealedPixels.h).
DESCRIPTION = struct.Struct("=IIIIIIIIQ")
PIECE_BYTES = 32 << 20


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
    text = b"\x89PNG\r\n\x1a\n" + ihdr + struct.pack(">I", 1 << 30) + b"tEXt" + b"Comment\0ab"
    paths = []
    with open(os.path.join(folder, "text-1gib.png"), "wb") as out:
        out.write(text)
    paths.append(out.name)
    z = zlib.compressobj(9)
    data = z.compress(b"".join(b"\0" + bytes(32) for _ in range(8)))
    block = bytes(64 << 20)
    for _ in range(6 * 16):
        data += z.compress(block)
    data += z.flush()
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 6, 0, 0, 0))
    with open(os.path.join(folder, "zeros-6gib.png"), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + ihdr + chunk(b"IDAT", data) + chunk(b"IEND", b""))
    paths.append(out.name)
    # The same stream in chunks of 64 KiB, as most writers split it.
    split = b"".join(chunk(b"IDAT", data[at:at + 65536]) for at in range(0, len(data), 65536))
    with open(os.path.join(folder, "zeros-6gib-split.png"), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + ihdr + split + chunk(b"IEND", b""))
    paths.append(out.name)
    info = struct.pack("<IiiHHIIiiII", 40, 16, 0, 1, 4, 0, 0, 2835, 2835, 16, 0)
    with open(os.path.join(folder, "no-rows.bmp"), "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 118, 0, 0, 118) + info + bytes(64))
    paths.append(out.name)
    # Wider than a thumbnail: its rows are shrunk, from none.
    info = struct.pack("<IiiHHIIiiII", 40, 300, 0, 1, 24, 0, 0, 2835, 2835, 0, 0)
    with open(os.path.join(folder, "no-rows-wide.bmp"), "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 54, 0, 0, 54) + info)
    paths.append(out.name)
    return paths


def grant(editor, said):
    """Answers a request for room with memory files of its size; their
    descriptors, kept by the editor's side."""
    magic, version, width, height, levels, fmt, _, unused, size = said
    files = []
    for at in range(0, size, PIECE_BYTES):
        fd = os.memfd_create("measure-pixels", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
        os.ftruncate(fd, min(PIECE_BYTES, size - at))
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_GROW)
        files.append(fd)
    answer = DESCRIPTION.pack(magic, version, width, height, levels, fmt, len(files), unused, size)
    socket.send_fds(editor, [answer], files)
    return files


def serve(editor, pid):
    """The editor's side until the worker ends: its wait status and usage,
    the most room it was given and how many times it asked."""
    held = []
    most = 0
    asked = 0
    while True:
        ended, status, usage = os.wait4(pid, os.WNOHANG)
        if ended == pid:
            break
        ready, _, _ = select.select([editor], [], [], 0.01)
        if not ready:
            continue
        try:
            data, fds, _, _ = socket.recv_fds(editor, DESCRIPTION.size, 16, socket.MSG_DONTWAIT)
        except BlockingIOError:
            continue
        for fd in fds:
            os.close(fd)
        if len(data) != DESCRIPTION.size:
            continue
        said = DESCRIPTION.unpack(data)
        if said[6] == 0:
            for fd in held:
                os.ftruncate(fd, 0)
                os.close(fd)
            held = grant(editor, said)
            most = max(most, said[8])
            asked += 1
    for fd in held:
        os.close(fd)
    return status, usage, most, asked


def run(worker, kind, path):
    size = os.path.getsize(path)
    cpu_ms = 12000 + 250 * size // (1 << 20)
    editor, job = socket.socketpair()
    record_read, record_write = os.pipe()
    status_read, status_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(job.fileno(), 0)
        os.dup2(record_write, 3)
        os.dup2(status_write, 4)
        os.execv(worker, [worker, str(os.getppid())])
    job.close()
    os.close(record_write)
    os.close(status_write)
    job = b"%s\0%d\0%d\0%s" % (kind.encode(), MEMORY_MIB, cpu_ms, path.encode())
    editor.sendall(b"%d\0" % len(job) + job)
    status, usage, most, asked = serve(editor, pid)
    record = b""
    while True:
        got = os.read(record_read, 65536)
        if not got:
            break
        record += got
    os.close(record_read)
    os.close(status_read)
    editor.close()
    if os.WIFSIGNALED(status):
        ended = "signal %d" % os.WTERMSIG(status)
    else:
        ended = "exit %d" % os.WEXITSTATUS(status)
    if not record and os.WIFSIGNALED(status):
        record = b"(no answer)"
    words = record[-160:].decode("utf-8", "replace").replace("\0", " ").strip()
    print("%-16s %-9s peak %7.1f MiB  room %7.1f MiB (asked %d)  cpu %6.2f s  %s  %s" % (
        os.path.basename(path), kind, usage.ru_maxrss / 1024, most / (1 << 20), asked,
        usage.ru_utime + usage.ru_stime, ended, words[-100:] if words else "(pixels sent)"))


def main():
    args = sys.argv[1:]
    worker = args.pop(0)
    files = []
    if args[:1] == ["--make"]:
        files += make(args[1])
        args = args[2:]
    files += args
    for path in files:
        for kind in ("texture", "thumbnail"):
            run(worker, kind, os.path.abspath(path))


if __name__ == "__main__":
    main()
