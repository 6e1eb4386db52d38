#!/usr/bin/env python3
"""64 modules on two local Dask workers of two threads each against
modrender -j 4, side by side.

    taskset -c 4-7 /usr/bin/python3 bench/collection.py build-rel [TURNS] [OPTIONS...]

Starts a scheduler and two workers (--nthreads 2, no nanny) on 127.0.0.1,
makes 64 modules (the shipped one under 64 names), and in each turn renders
them with python3 -m poemplay.collection into one new folder and with
modrender -j 4 into another (both with OPTIONS, by default --loops 10: ten
passes of the Sound Blaster's stream),
each timed whole from outside, the client's start included. Prints the
median of the turns' ratios (the collection over modrender) with their
range, and checks that both folders hold the same bytes."""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-rel")
turns = int(sys.argv[2]) if len(sys.argv) > 2 else 5
here = os.path.dirname(os.path.abspath(__file__))
env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
options = sys.argv[3:] or ["--loops", "10"]


def dask(role):
    return [shutil.which("dask") or "dask", role]


with tempfile.TemporaryDirectory() as folder:
    songs = os.path.join(folder, "songs")
    os.mkdir(songs)
    for i in range(64):
        shutil.copy(os.path.join(here, "..", "assets", "poemtune.mod"),
                    os.path.join(songs, "tune%02d.mod" % i))
    file = os.path.join(folder, "scheduler.json")
    logs = open(os.path.join(folder, "dask.log"), "w")
    procs = [subprocess.Popen(dask("scheduler") + [
        "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--dashboard-address",
        "127.0.0.1:0", "--scheduler-file", file], stdout=logs, stderr=logs, env=env)]
    while not os.path.exists(file):
        time.sleep(0.1)
    address = json.load(open(file))["address"]
    for i in range(2):
        procs.append(subprocess.Popen(dask("worker") + [
            "--scheduler-file", file, "--host", "127.0.0.1", "--nthreads", "2", "--no-nanny",
            "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--local-directory",
            os.path.join(folder, "w%d" % i)], stdout=logs, stderr=logs, env=env))
    time.sleep(5)
    ratios, theirs, ours = [], [], []
    try:
        for turn in range(turns):
            a_out = os.path.join(folder, "m%d" % turn)
            b_out = os.path.join(folder, "d%d" % turn)
            os.mkdir(a_out)
            os.mkdir(b_out)
            t0 = time.perf_counter()
            subprocess.run([os.path.join(build, "modrender"), "-q", "-j", "4", "-O", a_out,
                            *sorted(os.path.join(songs, n) for n in os.listdir(songs)),
                            *options], check=True)
            a = time.perf_counter() - t0
            t0 = time.perf_counter()
            subprocess.run([sys.executable, "-m", "poemplay.collection", "-q", "--scheduler",
                            address, songs, "-O", b_out, *options], check=True, env=env)
            b = time.perf_counter() - t0
            for name in os.listdir(a_out):
                with open(os.path.join(a_out, name), "rb") as x, \
                        open(os.path.join(b_out, name), "rb") as y:
                    assert x.read() == y.read(), name
            shutil.rmtree(a_out)
            shutil.rmtree(b_out)
            ratios.append(b / a)
            theirs.append(a)
            ours.append(b)
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            p.wait()
    print("64 modules, %s: modrender -j 4 %.2f s, collection on 2 x 2 threads %.2f s "
          "(medians); ratio median %.3f, range %.3f-%.3f over %d turns" % (
              " ".join(options), statistics.median(theirs), statistics.median(ours),
              statistics.median(ratios), min(ratios), max(ratios), turns))
