#!/usr/bin/env python3
"""Runs the launch script of `make run` twice and checks what it left.

Without a display: status 0, the screenshot's path printed first and the line saying what the
storyboard holds, no Cineloom or photo-library process left, and the picture showing the main
window (guide area, tool bar and step-1 tab colours, the storyboard area) with the items taken
in: three item boxes, each showing its own thumbnail.
Under Xvfb with a display: the script shows the window and, on SIGTERM, ends with status 0
leaving no process behind.

usage: run_cineloom_probe.py SOURCE_DIR BUILD_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "..",
                                "stillpick", "app", "tests", "probes"))
from run_stillpick_probe import RUN_MARK, left_behind, read_png  # noqa: E402


def headless(source, build, env):
    run = subprocess.run([os.path.join(source, "tools", "run-cineloom"), build], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    assert run.returncode == 0, (run.returncode, run.stderr[-2000:])
    lines = run.stdout.strip().splitlines()
    png = lines[0]
    assert png.endswith(".png") and os.path.isfile(png), lines
    assert "storyboard of three items" in lines[1], lines
    assert not left_behind(build), "processes left behind: " + left_behind(build)
    width, height, ch, rows = read_png(png)
    pixel = lambda x, y: tuple(rows[y][x * ch:x * ch + 3])
    assert width >= 800 and height >= 430, (width, height)
    # The picture holds the whole window, its menu bar (20 pixels) at the top.
    # The guide area's colour left of the step picture, the tool bar's below the tabs.
    assert pixel(4, 60) == (0xB5, 0xA7, 0x5D), pixel(4, 60)
    assert pixel(3, 120) == (0x93, 0xB3, 0xB6), pixel(3, 120)
    # The selected step-1 tab strip (picture 1011) under the first tab.
    assert pixel(31, 157) == (0x2A, 0x6F, 0xD0), pixel(31, 157)
    # The three thumbnails (level 2 of the 4:3 table): each box's fill, and in the middle of
    # its movie rectangle a picture, a different one in each box.
    fills = {(214, 228, 250), (251, 251, 248)}
    middles = []
    for n in range(3):
        left = 16 + 192 * n
        assert pixel(left + 40, 20 + 142 + 17 + 5) in fills, (n, pixel(left + 40, 20 + 142 + 17 + 5))
        middle = pixel(left + 66, 20 + 142 + 17 + 64)
        assert middle not in fills and middle != (0xEE, 0xF0, 0xDC), (n, middle)
        middles.append(middle)
    assert len(set(middles)) == 3, middles
    return png


def with_display_and_term(source, build, env):
    script = os.path.join(source, "tools", "run-cineloom")
    on_display = os.path.join(source, "testing", "ui", "probes", "on-display.sh")
    inner = (
        '"$0" "$1" & s=$!; w=""; '
        'for i in $(seq 1 300); do '
        '  w=$(xdotool search --onlyvisible --name "^Cineloom$" 2>/dev/null | head -n 1); '
        '  [ -n "$w" ] && break; sleep 0.1; '
        'done; '
        '[ -n "$w" ] || { echo "no window"; kill -TERM $s; wait $s; exit 9; }; '
        'sleep 2; kill -TERM $s; wait $s; echo "status $?"')
    on_xvfb = os.path.join(source, "testing", "support", "on-xvfb")
    run = subprocess.run([on_xvfb, "-s", "-screen 0 1280x800x24", on_display,
                          "dbus-run-session", "--", "bash", "-c", inner, script, build],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=240)
    assert "status 0" in run.stdout, (run.stdout, run.stderr[-2000:])
    assert not left_behind(build), "processes left behind: " + left_behind(build)


def main():
    source, build = sys.argv[1], sys.argv[2]
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    name, value = RUN_MARK.split("=", 1)
    env[name] = value
    png = headless(source, build, env)
    with_display_and_term(source, build, env)
    print("ok", png)


if __name__ == "__main__":
    main()
