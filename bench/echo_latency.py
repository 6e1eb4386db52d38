#!/usr/bin/env python3
"""Typing-to-echo latency of the live window, measured from outside.

Starts an X server (Xvfb) and `poemshow --no-sound` in a 960 x 720 window,
waits for the menu on the machine's text screen, then N times: presses `2`
with xdotool and takes screenshots (xwd) of the window until the character
shows, then erases it with Backspace and waits until it is gone. The
cursor's scan lines (the last three of each 16-line cell) are left out of
the comparison, so its blink is not taken for the echo.

Each latency is given as an interval: from just before the key is sent to
the start of the first screenshot that shows the character (a lower
bound), and to the end of that screenshot (an upper bound).

    bench/echo_latency.py build/poemshow [N]
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 960, 720  # a whole multiple of 320 x 240: the view is the window


def xwd_rows(data):
    """The window's pixels as (width, height, rows of 0xRRGGBB words)."""
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    if bits_per_pixel != 32:
        raise RuntimeError("xwd: %d bits per pixel" % bits_per_pixel)
    start = header_size + ncolors * 12
    little = header[7] == 0
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        rows.append(line)
    return width, height, rows, little


def watched(rows):
    """The window's rows outside the cursor's scan lines, as one bytes."""
    kept = []
    for y, line in enumerate(rows):
        text_line = int((y + 0.5) * 400 / HEIGHT)
        if text_line % 16 < 13:
            kept.append(line)
    return b"".join(kept)


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/poemshow")
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    for tool in ("Xvfb", "xdotool", "xwd"):
        if shutil.which(tool) is None:
            sys.exit("echo_latency: %s is not installed" % tool)
    display = ":%d" % (200 + os.getpid() % 50)
    work = tempfile.mkdtemp()
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    show = None
    try:
        time.sleep(0.5)
        show = subprocess.Popen([program, "--no-sound", "--window", "%dx%d" % (WIDTH, HEIGHT)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, "err.txt"), "w"), cwd=work,
                                env=env)
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                 "^poemshow$"], env=env, capture_output=True, text=True,
                                timeout=20).stdout.split()[0]

        def shot():
            data = subprocess.run(["xwd", "-silent", "-id", window], env=env,
                                  capture_output=True, timeout=10).stdout
            return watched(xwd_rows(data)[2])

        def key(name):
            subprocess.run(["xdotool", "key", "--window", window, name], env=env, check=True)

        time.sleep(1.5)  # the prompt and the menu are written
        blank = shot()
        lows, highs = [], []
        for _ in range(trials):
            sent = time.monotonic()
            key("2")
            while True:
                begun = time.monotonic()
                now = shot()
                ended = time.monotonic()
                if now != blank:
                    break
                if ended - sent > 2:
                    raise RuntimeError("the character did not show within 2 s")
            lows.append((begun - sent) * 1000)
            highs.append((ended - sent) * 1000)
            key("BackSpace")
            deadline = time.monotonic() + 2
            while shot() != blank:
                if time.monotonic() > deadline:
                    raise RuntimeError("Backspace did not erase the character")
            time.sleep(0.1)
        print("key press to the frame that shows it, %d presses (ms):" % trials)
        print("  at least: median %.1f, min %.1f, max %.1f"
              % (statistics.median(lows), min(lows), max(lows)))
        print("  at most:  median %.1f, min %.1f, max %.1f"
              % (statistics.median(highs), min(highs), max(highs)))
        if show.poll() is not None:
            raise RuntimeError("the show ended meanwhile (exit %d): %s"
                               % (show.returncode, open(os.path.join(work, "err.txt")).read()))
        # The window closes on the press, before xdotool sends the release.
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env,
                       stderr=subprocess.DEVNULL)
        show.wait(timeout=5)
    finally:
        if show and show.poll() is None:
            show.kill()
        server.kill()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
