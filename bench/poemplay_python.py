#!/usr/bin/env python3
"""poemplay.render to a numpy array against modrender end to end, side by side.

    PYTHONPATH=build-rel/python taskset -c 2,3 /usr/bin/python3 bench/poemplay_python.py build-rel [TURNS]

Each turn, for each case: modrender renders the shipped module (twenty
passes) to a new WAV file in /tmp, timed from outside as a whole process;
then poemplay.render renders the same into an array in this (warm)
interpreter. Prints the median of the turns' ratios (poemplay over
modrender) with their range; 1.0 is modrender's own time."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-rel"
turns = int(sys.argv[2]) if len(sys.argv) > 2 else 9
sys.path.insert(0, os.path.join(build, "python"))
import poemplay  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
module = os.path.join(here, "..", "assets", "poemtune.mod")
modrender = os.path.join(build, "modrender")
CASES = [
    ("sb", {}, []),
    ("gus", {"device": "gus"}, ["--device", "gus"]),
    ("sb 48 kHz", {"rate": 48000}, ["--rate", "48000"]),
    ("gus 48 kHz", {"device": "gus", "rate": 48000}, ["--device", "gus", "--rate", "48000"]),
]

print("%-12s %10s %10s %14s %16s" % ("case", "modrender", "poemplay", "ratio median",
                                     "range"))
with tempfile.TemporaryDirectory() as folder:
    for name, kwargs, options in CASES:
        ratios, theirs, ours = [], [], []
        for turn in range(turns):
            out = os.path.join(folder, "x%d.wav" % turn)
            t0 = time.perf_counter()
            subprocess.run([modrender, "-q", module, "--loops", "20", "-o", out, *options],
                           check=True)
            a = time.perf_counter() - t0
            os.unlink(out)
            t0 = time.perf_counter()
            sound, rate = poemplay.render(module, loops=20, **kwargs)
            b = time.perf_counter() - t0
            del sound
            ratios.append(b / a)
            theirs.append(a)
            ours.append(b)
        print("%-12s %8.0f ms %8.0f ms %14.3f %9.3f-%.3f" % (
            name, 1000 * statistics.median(theirs), 1000 * statistics.median(ours),
            statistics.median(ratios), min(ratios), max(ratios)))
