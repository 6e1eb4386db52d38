"""python3 -m poemplay.collection on a real Dask cluster: a scheduler and two
workers started here on 127.0.0.1; a folder rendered, every file the same as
modrender -O's byte for byte and every JSON line the same as modrender
--json's; one worker killed mid-run, its modules rendered by the other, and
no file half written."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from modules import modrender, song

LOOPBACK = "127.0.0.1"


def dask_command(role):
    dask = shutil.which("dask")
    if dask:
        return [dask, role]
    return [sys.executable, "-m", "distributed.cli.dask_" + role]


class Cluster:
    """A scheduler and workers on the loopback address only (no dashboard,
    no nanny), ended by the process ids it started."""

    def __init__(self, folder, workers, threads):
        self.folder = folder
        self.file = str(folder / "scheduler.json")
        self.processes = []
        self.logs = []
        self.scheduler = self._start(dask_command("scheduler") + [
            "--host", LOOPBACK, "--port", "0", "--no-dashboard", "--dashboard-address",
            LOOPBACK + ":0", "--scheduler-file", self.file], "scheduler")
        self._wait_for(lambda: os.path.exists(self.file), "the scheduler's file")
        with open(self.file) as f:
            self.address = json.load(f)["address"]
        assert self.address.startswith("tcp://127.0.0.1:")
        self.workers = [self._start(dask_command("worker") + [
            "--scheduler-file", self.file, "--host", LOOPBACK, "--no-nanny", "--nthreads",
            str(threads), "--no-dashboard", "--dashboard-address", LOOPBACK + ":0",
            "--local-directory", str(folder / ("w%d" % i)), "--name", "w%d" % i],
            "worker%d" % i) for i in range(workers)]
        self._wait_for(lambda: all(
            "Registered to" in self.log("worker%d" % i) for i in range(workers)),
            "the workers")

    def _start(self, args, name):
        log = open(self.folder / (name + ".log"), "w")
        self.logs.append(log)
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=os.environ.copy())
        self.processes.append(p)
        return p

    def log(self, name):
        with open(self.folder / (name + ".log")) as f:
            return f.read()

    def _wait_for(self, ready, what, limit_s=60):
        end = time.monotonic() + limit_s
        while not ready():
            assert all(p.poll() is None for p in self.processes), "a Dask process ended"
            assert time.monotonic() < end, "no " + what + " within %d s" % limit_s
            time.sleep(0.1)

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.processes:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for log in self.logs:
            log.close()


@pytest.fixture
def cluster(tmp_path):
    c = Cluster(tmp_path, workers=2, threads=2)
    yield c
    c.close()


def collection(*args):
    return [sys.executable, "-m", "poemplay.collection", *args]


def lines(text):
    return [json.loads(line) for line in text.splitlines()]


def folder_of_modules(path, count):
    path.mkdir()
    names = []
    for i in range(count):
        name = "song%02d.mod" % i
        (path / name).write_bytes(song(i))
        names.append(name)
    return names


def test_a_folder_renders_as_modrender_renders_it_and_failures_are_told(cluster, tmp_path):
    songs = tmp_path / "songs"
    names = folder_of_modules(songs, 6)
    (songs / "zz-notes.mod").write_bytes(b"not a module" * 100)
    for device in ("sb", "gus"):
        ours, theirs = tmp_path / ("ours-" + device), tmp_path / ("theirs-" + device)
        ours.mkdir()
        theirs.mkdir()
        options = ["--device", device] + (["--rate", "32000"] if device == "gus" else [])
        run = subprocess.run(collection("--scheduler", cluster.address, str(songs), "-O",
                                        str(ours), "--json", "-q", *options),
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 65, run.stderr
        mods = sorted(str(songs / n) for n in names + ["zz-notes.mod"])
        said = modrender(*mods, "-O", str(theirs), "--json", "-q", *options, check=False)
        assert said.returncode == 65
        assert sorted(os.listdir(ours)) == sorted(os.listdir(theirs)) == sorted(
            n[:-4] + ".wav" for n in names)
        for name in os.listdir(theirs):
            assert (ours / name).read_bytes() == (theirs / name).read_bytes(), name
        # The same objects, but for the folder named in "output".
        got = sorted(run.stdout.replace(str(ours), "OUT").splitlines())
        want = sorted(said.stdout.replace(str(theirs), "OUT").splitlines())
        assert got == want
        assert json.loads(got[-1])["exit_code"] == 65


def test_outputs_are_never_replaced_unasked_and_bad_options_are_refused(cluster, tmp_path):
    songs = tmp_path / "songs"
    folder_of_modules(songs, 2)
    out = tmp_path / "out"
    out.mkdir()
    (out / "song00.wav").write_bytes(b"mine")
    run = subprocess.run(collection("--scheduler", cluster.address, str(songs), "-O", str(out),
                                    "--json"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 73
    assert (out / "song00.wav").read_bytes() == b"mine"
    assert "exists (use --force to replace it)" in run.stderr
    assert sorted(os.listdir(out)) == ["song00.wav", "song01.wav"]
    run = subprocess.run(collection("--scheduler", cluster.address, str(songs), "-O", str(out),
                                    "--force", "-q"), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert (out / "song00.wav").read_bytes()[:4] == b"RIFF"
    for bad in (["--volume", "65"], ["--loops", "2", "--seconds", "3"], ["--rate", "100"],
                ["--device", "adlib"], []):
        args = ["--scheduler", cluster.address, str(songs), "-O", str(out)] + bad
        if not bad:
            args.remove("--scheduler")
            args.remove(cluster.address)
        run = subprocess.run(collection(*args), capture_output=True, text=True, timeout=60)
        assert run.returncode == 64, (bad, run.stderr)
        assert run.stderr.startswith("poemplay.collection: ") or "usage" in run.stderr
    run = subprocess.run(collection("--scheduler", "tcp://127.0.0.1:9", "--timeout", "2",
                                    str(songs), "-O", str(out), "--force"),
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 69 and "cannot reach the Dask scheduler" in run.stderr


def test_a_worker_killed_mid_run_has_its_modules_rendered_by_the_other(cluster, tmp_path):
    songs = tmp_path / "songs"
    names = folder_of_modules(songs, 8)
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    args = ["--seconds", "600"]  # a tenth of a second or so of work each
    run = subprocess.Popen(collection("--scheduler", cluster.address, str(songs), "-O",
                                      str(ours), "--json", *args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # As soon as a worker has modules under way, it is killed outright.
    import distributed
    with distributed.Client(cluster.address, set_as_default=False) as watcher:
        names_of = {a: w["name"] for a, w in watcher.scheduler_info()["workers"].items()}
        end = time.monotonic() + 60
        while True:
            processing = watcher.processing()
            busiest = max(processing, key=lambda a: len(processing[a]))
            if processing[busiest] or time.monotonic() > end:
                break
            time.sleep(0.005)
        under_way = processing[busiest]
        victim = cluster.workers[int(names_of[busiest][1:])]
        victim.kill()
        victim.wait()
    assert under_way, "no worker had anything to do"
    out, err = run.communicate(timeout=300)
    assert run.returncode == 0, err
    records = lines(out)
    assert sorted(r["file"] for r in records) == sorted(str(songs / n) for n in names)
    assert all(r["result"] == "ok" for r in records)
    modrender(*sorted(str(songs / n) for n in names), "-O", str(theirs), "-q", *args)
    assert sorted(os.listdir(ours)) == sorted(os.listdir(theirs))
    for name in os.listdir(theirs):
        assert (ours / name).read_bytes() == (theirs / name).read_bytes(), name
    # The scheduler saw the worker go; nothing but the sound files is left.
    assert "Remove worker" in cluster.log("scheduler")
    assert not [n for n in os.listdir(ours) if not n.endswith(".wav")]


def test_a_signal_stops_the_run_and_leaves_only_complete_files(cluster, tmp_path):
    songs = tmp_path / "songs"
    folder_of_modules(songs, 12)
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    run = subprocess.Popen(collection("--scheduler", cluster.address, str(songs), "-O",
                                      str(ours), "--json", "--seconds", "600"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    run.stdout.readline()
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=120)
    assert run.returncode == 130, err
    assert "stopped by SIGINT; no output file is left half-written" in err
    kept = os.listdir(ours)
    assert kept and all(n.endswith(".wav") for n in kept)
    modrender(*sorted(str(songs / (n[:-4] + ".mod")) for n in kept), "-O", str(theirs), "-q",
              "--seconds", "600")
    for name in kept:
        assert (ours / name).read_bytes() == (theirs / name).read_bytes(), name
