"""Renders a collection of modules on a Dask cluster: python3 -m poemplay.collection.

    python3 -m poemplay.collection --scheduler tcp://HOST:8786 songs/ -O out/ --json

Each module's file is read here and sent to the cluster; a worker renders it
through libpoemplay into the bytes of a WAV file and sends them back, and
the file is written here by modrender's output rule: under a temporary name
in the output folder, put in place only when complete, never over a file
that exists (unless --force) or appeared meanwhile. So the workers need no
file system in common with this machine, and a worker lost mid-run leaves
nothing behind: the cluster renders its modules elsewhere.

Results come as they finish: a line per module on standard error (or one
JSON object per module on standard output with --json, as modrender --json
gives them), then a summary. The exit code is that of modrender's table: 0
when every module was rendered, else the code of the first one, in the
order given, that failed; 64 for a bad option, 69 when the scheduler cannot
be reached, 128 + N when stopped by signal N (no file is left half-written).

Only plain data comes back from the cluster (msgpack: numbers, strings,
bytes); nothing sent by the scheduler or a worker is unpickled here, and a
render that raised on a worker is told as a failure without reading what
it sent.
"""

import argparse
import ctypes
import errno
import os
import signal
import sys
import tempfile
import threading
import time

PROGRAM = "poemplay.collection"

EXIT_USAGE = 64
EXIT_NO_INPUT = 66
EXIT_UNAVAILABLE = 69
EXIT_INTERNAL = 70
EXIT_CANNOT_CREATE = 73
EXIT_WRITE_FAILED = 74
WAV_MAX_DATA_BYTES = 0xFFFFFFFF - 36


# ---- on a worker ----

def wav_header(channels, bits, rate_hz, data_bytes):
    """The 44-byte header of a PCM WAV file, as modrender writes it."""
    block = channels * (bits // 8)
    return (b"RIFF" + (36 + data_bytes).to_bytes(4, "little") + b"WAVEfmt "
            + (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
            + channels.to_bytes(2, "little") + rate_hz.to_bytes(4, "little")
            + (rate_hz * block).to_bytes(4, "little") + block.to_bytes(2, "little")
            + bits.to_bytes(2, "little") + b"data" + data_bytes.to_bytes(4, "little"))


def render_module(data, settings):
    """Renders one module's bytes on a worker: a dict of plain values (the
    result as modrender --json tells it, and the WAV file's bytes). Never
    raises: a module the player does not play, or anything else that goes
    wrong, is a result with its code and cause."""
    import poemplay
    result = {"code": 0, "message": "", "notes": [], "missing_bytes": 0, "pass_s": None,
              "length_s": 0.0, "passes": 0, "samples": 0, "rate_hz": 0, "effects": [],
              "limits": [], "wav": None}
    render = None
    try:
        render = poemplay.Render(data, keep_channels=True, **settings)
        result["missing_bytes"] = render.facts()["missing_bytes"]
        sound = render.read_all()
        report = render.report()
        body = sound.astype(sound.dtype.newbyteorder("<"), copy=False).tobytes()
        result.update(pass_s=report["pass_s"], length_s=report["length_s"],
                      passes=report["passes"], samples=report["frames"], rate_hz=render.rate,
                      effects=report["effects"], notes=report["notes"],
                      limits=[[k, v] for k, v in report["limits"].items()])
        if len(body) > WAV_MAX_DATA_BYTES:
            result.update(code=EXIT_WRITE_FAILED, message="would pass the 4 GiB limit of a WAV file")
        else:
            bits = 8 if sound.dtype.itemsize == 1 else 16
            result["wav"] = wav_header(render.channels, bits, render.rate, len(body)) + body
    except poemplay.ModuleError as e:
        result.update(code=e.code, message=e.message)
        if render is not None:
            # What was found before the failure (a last sample made up).
            result["notes"] = render.notes()
            result["limits"] = [[k, v] for k, v in render.limits().items()]
            result["samples"] = 0
    except Exception as e:  # noqa: BLE001 - a worker's failure is a result, never a crash
        result.update(code=EXIT_INTERNAL, message="internal error: " + str(e), wav=None)
    finally:
        if render is not None:
            render.close()
    return result


# ---- here ----

def json_string(text):
    """`text` as modrender writes a JSON string: control characters, quotes
    and backslashes escaped, what is not UTF-8 (a file name may hold any
    bytes) as U+FFFD."""
    raw = os.fsencode(text) if isinstance(text, str) else text
    out = ['"']
    for ch in raw.decode("utf-8", "replace"):
        code = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif code < 0x20 or code == 0x7F:
            out.append("\\u%04x" % code)
        elif ch == "\ufffd":
            out.append("\\ufffd")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def result_json(r):
    """One module's object on one line, as modrender --json gives it."""
    def number(v):
        return "%.3f" % v

    parts = ['{"file":' + json_string(r["file"]),
             '"output":' + (json_string(r["output"]) if r.get("output") else "null"),
             '"result":"%s"' % ("ok" if r["code"] == 0 else "failed"),
             '"exit_code":%d' % r["code"],
             '"message":' + json_string(r["message"]),
             '"notes":[' + ",".join(json_string(n) for n in r["notes"]) + "]",
             '"pass_s":' + (number(r["pass_s"]) if r["pass_s"] is not None else "null"),
             '"length_s":' + number(r["length_s"]),
             '"passes":%d' % r["passes"],
             '"samples":%d' % r["samples"],
             '"rate_hz":%d' % r["rate_hz"],
             '"effects":[' + ",".join(json_string(e) for e in r["effects"]) + "]",
             '"limits":{' + ",".join(json_string(k) + ":%d" % v for k, v in r["limits"]) + "}"]
    return ",".join(parts) + "}"


def quoted(path):
    return '"' + path + '"'


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def parse(argv):
    p = Parser(prog="python3 -m " + PROGRAM, description=(
        "Renders modules (files, or the .mod files of folders) on a Dask cluster into an "
        "output folder, a WAV file each, as modrender -O does."))
    p.add_argument("inputs", nargs="+", metavar="MODULE|FOLDER")
    p.add_argument("--scheduler", required=True, metavar="ADDRESS",
                   help="the cluster's scheduler, e.g. tcp://10.0.0.5:8786")
    p.add_argument("-O", "--output-dir", default=".", metavar="DIR")
    p.add_argument("--device", default="sb", choices=["sb", "gus"])
    p.add_argument("--rate", type=int, metavar="HZ")
    p.add_argument("--loops", type=int, metavar="N")
    p.add_argument("--seconds", type=float, metavar="S")
    p.add_argument("--volume", type=int, default=64, metavar="V")
    p.add_argument("--strict", action="store_true")
    p.add_argument("--force", action="store_true", help="replace existing output files")
    p.add_argument("--json", action="store_true", help="one JSON object per module on stdout")
    p.add_argument("-q", "--quiet", action="store_true")
    p.add_argument("--timeout", type=float, default=30, metavar="S",
                   help="seconds to wait for the scheduler (default 30)")
    o = p.parse_args(argv)
    if o.loops is not None and o.seconds is not None:
        raise UsageError("--seconds and --loops both say when to stop; give one")
    if o.rate is not None and not 8000 <= o.rate <= 192000:
        raise UsageError("--rate wants a rate in Hz from 8000 to 192000, got %d" % o.rate)
    if o.loops is not None and not 1 <= o.loops <= 1000:
        raise UsageError("--loops wants a count from 1 to 1000, got %d" % o.loops)
    if o.seconds is not None and not 0 < o.seconds <= 86400:
        raise UsageError("--seconds wants a length above 0 and up to 86400, got %g" % o.seconds)
    if not 0 <= o.volume <= 64:
        raise UsageError("--volume wants 0 to 64, got %d" % o.volume)
    if not o.timeout > 0:
        raise UsageError("--timeout wants a number of seconds above 0")
    return o


def modules_of(inputs):
    """The modules named: files as given, and a folder's files ending in
    .mod (any case), sorted."""
    found = []
    for name in inputs:
        if os.path.isdir(name):
            entries = sorted(e for e in os.listdir(name) if e.lower().endswith(".mod"))
            found.extend(os.path.join(name, e) for e in entries
                         if os.path.isfile(os.path.join(name, e)))
        else:
            found.append(name)
    return found


def output_name(module, folder):
    name = os.path.basename(module)
    if len(name) > 4 and name.lower().endswith(".mod"):
        name = name[:-4]
    return os.path.join(folder, name + ".wav")


def read_module(path):
    """The file's bytes, or (code, reason) as modrender says why not."""
    try:
        if os.path.isdir(path):
            return None, (EXIT_NO_INPUT, "it is a folder, not a file")
        with open(path, "rb") as f:
            return f.read(1084 + 128 * 1024 + 31 * 131070 + 1), None
    except OSError as e:
        verb = "read" if isinstance(e, (IsADirectoryError,)) else "open"
        return None, (EXIT_NO_INPUT, "cannot %s it: %s" % (verb, os.strerror(e.errno or errno.EIO)))


def check_output(path, force):
    """None when `path` may be written, else (code, reason) as modrender's."""
    if os.path.isdir(path):
        return EXIT_CANNOT_CREATE, quoted(path) + " is a folder"
    if os.path.lexists(path):
        if not os.path.isfile(path):
            return EXIT_CANNOT_CREATE, quoted(path) + " is not a plain file"
        if not force:
            return EXIT_CANNOT_CREATE, quoted(path) + " exists (use --force to replace it)"
    return None


_RENAME_NOREPLACE = 1


def _rename_noreplace(source, target):
    libc = ctypes.CDLL(None, use_errno=True)
    renameat2 = getattr(libc, "renameat2", None)
    if renameat2 is None:
        raise OSError(errno.ENOSYS, "renameat2")
    at_fdcwd = -100
    if renameat2(at_fdcwd, os.fsencode(source), at_fdcwd, os.fsencode(target),
                 _RENAME_NOREPLACE) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), target)


class Outputs:
    """The files being written, so that a signal removes what is not
    complete."""

    def __init__(self):
        self._lock = threading.RLock()  # a signal handler may come in while it is held
        self._temporaries = set()

    def write(self, path, data, force):
        """Writes `data` to `path` by the output rule: None, or (code, reason)."""
        folder = os.path.dirname(path) or "."
        base = os.path.basename(path)
        try:
            fd, temp = tempfile.mkstemp(prefix="." + base[:180] + ".", suffix=".partial",
                                        dir=folder)
        except OSError as e:
            return EXIT_CANNOT_CREATE, "cannot create a file beside %s: %s" % (
                quoted(path), os.strerror(e.errno))
        with self._lock:
            self._temporaries.add(temp)
        try:
            try:
                with os.fdopen(fd, "wb") as f:
                    f.write(data)
            except OSError as e:
                return EXIT_WRITE_FAILED, "writing %s failed: %s" % (quoted(path),
                                                                    os.strerror(e.errno))
            return self._place(temp, path, force)
        finally:
            try:
                os.unlink(temp)
            except FileNotFoundError:
                pass
            with self._lock:
                self._temporaries.discard(temp)

    @staticmethod
    def _place(temp, path, force):
        if os.path.lexists(path) and not os.path.isfile(path):
            return EXIT_CANNOT_CREATE, quoted(path) + " is not a plain file"
        try:
            if force:
                os.replace(temp, path)
                return None
            try:
                os.link(temp, path)
            except OSError as e:
                if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS, errno.EMLINK):
                    raise
                _rename_noreplace(temp, path)  # a file system without hard links
            return None
        except FileExistsError:
            return EXIT_CANNOT_CREATE, (quoted(path)
                                        + " appeared during the run (use --force to replace it)")
        except OSError as e:
            return EXIT_WRITE_FAILED, "cannot rename onto %s: %s" % (quoted(path),
                                                                     os.strerror(e.errno))

    def remove_all(self):
        with self._lock:
            for temp in list(self._temporaries):
                try:
                    os.unlink(temp)
                except OSError:
                    pass
            self._temporaries.clear()


class Stop:
    """SIGINT, SIGTERM and SIGHUP ask the run to stop; the first one's number holds."""

    def __init__(self):
        self.signal = 0
        self.event = threading.Event()
        self.on_second = None
        self._previous = {}

    def __enter__(self):
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            self._previous[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, handler in self._previous.items():
            signal.signal(s, handler)

    def _handle(self, number, frame):
        if self.signal == 0:
            self.signal = number
            self.event.set()
            return
        # A second signal ends the program at once, still removing what is
        # not complete.
        if self.on_second is not None:
            self.on_second()
        os._exit(128 + self.signal)


SIGNAL_NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}


def empty_result(module):
    return {"file": module, "output": None, "code": 0, "message": "", "notes": [],
            "pass_s": None, "length_s": 0.0, "passes": 0, "samples": 0, "rate_hz": 0,
            "effects": [], "limits": []}


def connect(address, timeout):
    """A client that takes only plain data from the cluster."""
    import dask
    import distributed
    dask.config.set({"distributed.scheduler.pickle": False})
    client = distributed.Client(address, timeout=timeout, set_as_default=False,
                                serializers=["msgpack"], deserializers=["msgpack"])

    # The scheduler tells of a task that raised with the exception pickled;
    # it is not unpickled here: the future just fails.
    def erred(key=None, **_):
        state = client.futures.get(key)
        if state is not None:
            state.set_error(ClusterFailure("the task failed on the cluster"), None)

    client._stream_handlers["task-erred"] = erred
    client._state_handlers["erred"] = erred
    return client


class ClusterFailure(Exception):
    pass


def run(o, out, err):
    modules = modules_of(o.inputs)
    if not modules:
        raise UsageError("no module found in " + ", ".join(quoted(i) for i in o.inputs))
    folder = o.output_dir
    if not os.path.isdir(folder):
        err.write("%s: the output folder %s %s\n" % (
            PROGRAM, quoted(folder), "is not a folder" if os.path.exists(folder)
            else "does not exist"))
        return EXIT_CANNOT_CREATE
    outputs = [output_name(m, folder) for m in modules]
    seen = {}
    for m, path in zip(modules, outputs):
        if path in seen:
            raise UsageError("%s and %s would both be written to %s" % (
                quoted(seen[path]), quoted(m), quoted(path)))
        seen[path] = m

    settings = {"device": o.device, "rate": o.rate, "volume": o.volume, "strict": o.strict}
    if o.seconds is not None:
        settings["seconds"] = o.seconds
    else:
        settings["loops"] = o.loops or 1

    started = time.monotonic()
    results = [None] * len(modules)
    written = Outputs()
    printed = [0]

    def tell(i):
        r = results[i]
        if o.json:
            out.write(result_json(r) + "\n")
            out.flush()
        if not o.quiet:
            for note in r["notes"]:
                err.write("%s: note: %s\n" % (PROGRAM, note))
        if r["code"] != 0:
            err.write("%s: %s\n" % (PROGRAM, r["message"]))
        elif not o.quiet:
            if r["pass_s"] is not None:
                line = ": %.3f s (a pass %.3f s), %d samples" % (r["length_s"], r["pass_s"],
                                                                 r["samples"])
            else:
                line = ": %.3f s, %d samples" % (r["length_s"], r["samples"])
            err.write('%s: %s -> %s%s\n' % (PROGRAM, quoted(r["file"]), quoted(r["output"]),
                                           line))
        err.flush()
        printed[0] += 1

    def fail(i, code, reason, named=True):
        r = results[i] or empty_result(modules[i])
        r.update(code=code, message=(quoted(modules[i]) + ": " + reason) if named else reason,
                 output=None)
        results[i] = r

    # What can be told here is told before anything is sent.
    to_send = []
    for i, path in enumerate(outputs):
        refused = check_output(path, o.force)
        if refused:
            fail(i, refused[0], refused[1], named=False)
        else:
            to_send.append(i)

    with Stop() as stop:
        stop.on_second = written.remove_all
        try:
            client = connect(o.scheduler, o.timeout)
        except Exception as e:  # noqa: BLE001 - any way of not reaching it
            err.write("%s: cannot reach the Dask scheduler at %s: %s\n" % (PROGRAM, o.scheduler,
                                                                          e or type(e).__name__))
            return EXIT_UNAVAILABLE
        try:
            return collect(o, client, modules, outputs, results, to_send, settings, written,
                           stop, tell, fail, started, err)
        finally:
            written.remove_all()
            try:
                client.close(timeout=5)
            except Exception:  # noqa: BLE001 - closing is best effort
                pass


def collect(o, client, modules, outputs, results, to_send, settings, written, stop, tell, fail,
            started, err):
    import distributed
    for i in range(len(modules)):
        if results[i] is not None:
            tell(i)
    info = client.scheduler_info().get("workers", {})
    workers = len(info)
    # A few modules per thread of the cluster are under way at a time, so
    # that a collection of any size holds only those in memory here.
    window = max(16, 4 * sum(w.get("nthreads", 1) for w in info.values()))
    futures = {}
    pending = distributed.as_completed(loop=client.loop)
    queue = iter(to_send)

    def send_next():
        if stop.signal:
            return
        for i in queue:
            data, failure = read_module(modules[i])
            if failure:
                fail(i, *failure)
                tell(i)
                continue
            # The data goes with the task, so the worker reads nothing of ours.
            f = client.submit(render_module, data, settings, pure=False,
                              key="poemplay-%d-%s" % (i, os.urandom(6).hex()))
            futures[f] = i
            pending.add(f)
            return

    for _ in range(window):
        send_next()
    done = threading.Event()

    def watch():
        # A signal ends the wait for the next result at once.
        while not done.is_set():
            if stop.event.wait(0.1):
                for f in list(futures):
                    f.cancel()
                return

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        for f in pending:
            if stop.signal:
                break
            i = futures[f]
            if f.status in ("lost", "pending"):
                # Its sound was on a worker that went away before it came
                # here: the cluster renders it again, and it is waited for.
                if not o.quiet:
                    err.write("%s: note: %s: its worker went away before its sound came back; "
                              "rendering it again\n" % (PROGRAM, quoted(modules[i])))
                    err.flush()
                pending.add(f)
                continue
            if f.status != "finished":
                # The render raised or its worker kept dying: what the
                # cluster sent about it is not read.
                fail(i, EXIT_INTERNAL, "its render failed on the cluster (%s)" % f.status)
                tell(i)
                send_next()
                continue
            try:
                r = f.result()
            except Exception as e:  # noqa: BLE001 - a result that is not plain data
                fail(i, EXIT_INTERNAL, "its result could not be read: %s" % e)
                tell(i)
                send_next()
                continue
            f.release()
            results[i] = take(r, modules[i], outputs[i], o, written)
            tell(i)
            send_next()
    finally:
        done.set()
    if stop.signal:
        written.remove_all()
        name = SIGNAL_NAMES.get(stop.signal, "signal %d" % stop.signal)
        err.write("%s: stopped by %s; no output file is left half-written\n" % (PROGRAM, name))
        return 128 + stop.signal

    failed = sum(1 for r in results if r["code"] != 0)
    if not o.quiet and len(modules) > 1:
        err.write("%s: %d of %d modules rendered, %d failed (%.2f s, on %d workers)\n" % (
            PROGRAM, len(modules) - failed, len(modules), failed, time.monotonic() - started,
            workers))
    for r in results:
        if r["code"] != 0:
            return r["code"]
    return 0


def take(r, module, path, o, written):
    """A worker's result: its file written here, and its record."""
    record = empty_result(module)
    for key in ("code", "pass_s", "length_s", "passes", "samples", "rate_hz"):
        record[key] = r[key]
    record["effects"] = list(r["effects"])
    record["limits"] = [(k, v) for k, v in r["limits"]]
    notes = list(r["notes"])
    if r["missing_bytes"] and notes:
        notes[0] += " (--strict refuses it)"
    record["notes"] = [quoted(module) + ": " + n for n in notes]
    if r["code"] != 0:
        record["message"] = quoted(module) + ": " + r["message"]
        record["samples"] = 0
        record["rate_hz"] = 0
        return record
    failure = written.write(path, r["wav"], o.force)
    if failure:
        record.update(code=failure[0], message=failure[1], samples=0, rate_hz=0)
        return record
    record["output"] = path
    return record


def main(argv=None):
    try:
        o = parse(sys.argv[1:] if argv is None else argv)
        return run(o, sys.stdout, sys.stderr)
    except UsageError as e:
        sys.stderr.write("%s: %s\n" % (PROGRAM, e))
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
