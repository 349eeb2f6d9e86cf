#!/usr/bin/env python3
"""Runs the launch script of `make run` without a display and checks what it left: status 0, the
screenshot's path printed first, no Stillpick or photo-library process left, and the picture
showing the grid of stills (the task area's colour on the left, white box backgrounds and
coloured thumbnail pixels on the right).

usage: run_stillpick_probe.py SOURCE_DIR BUILD_DIR
"""
import os
import struct
import subprocess
import sys
import uuid
import zlib


def read_png(path):
    """RGB(A) 8-bit PNG, non-interlaced, as (width, height, channels, rows of bytes)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


# Every process a run of the script starts carries this mark in its environment, so programs
# other tests run at the same time from the same build are never taken for ours.
RUN_MARK = "VARDO_RUN_PROBE=%d.%s" % (os.getpid(), uuid.uuid4().hex)


def left_behind(build):
    found = []
    mark = RUN_MARK.encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if os.path.join(build, "lib/vardo/Applications") in cmd:
            found.append(pid + " " + cmd)
    return "\n".join(found)


def main():
    source, build = sys.argv[1], sys.argv[2]
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    name, value = RUN_MARK.split("=", 1)
    env[name] = value
    run = subprocess.run([os.path.join(source, "tools", "run-stillpick"), build], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    assert run.returncode == 0, (run.returncode, run.stderr[-2000:])
    lines = run.stdout.strip().splitlines()
    png = lines[0]
    assert png.endswith(".png") and os.path.isfile(png), lines
    assert "grid of stills" in lines[1], lines
    left = left_behind(build)
    assert not left, "processes left behind: " + left
    width, height, ch, rows = read_png(png)
    pixel = lambda x, y: tuple(rows[y][x * ch:x * ch + 3])
    # The task area's colour (0xEE, 0xF0, 0xDC) in the gap between the movie box and the grid.
    assert pixel(264, 400) == (0xEE, 0xF0, 0xDC), pixel(264, 400)
    # The movie box on the left stays drawn with the grid: its picture's strong colours.
    movie = [pixel(x, y) for y in range(240, 380, 4) for x in range(30, 240, 4)]
    assert sum(1 for p in movie if max(p) - min(p) > 120) > len(movie) // 5, "the movie box is blank"
    # The grid on the right: white box backgrounds and many strongly coloured thumbnail pixels.
    grid = [pixel(x, y) for y in range(180, min(height, 560), 3) for x in range(270, min(width, 760), 3)]
    white = sum(1 for p in grid if p == (255, 255, 255))
    vivid = sum(1 for p in grid if max(p) - min(p) > 120)
    assert white > len(grid) // 20, ("white", white, len(grid))
    assert vivid > len(grid) // 5, ("coloured", vivid, len(grid))
    print("ok", png, width, height)


if __name__ == "__main__":
    main()
