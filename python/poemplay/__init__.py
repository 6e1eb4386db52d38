"""Four-channel modules played by the poem show's own player on a simulated
PC, as numpy arrays.

    >>> import poemplay
    >>> poemplay.info("song.mod")["title"]
    >>> sound, rate = poemplay.render("song.mod", device="gus", rate=48000)
    >>> for block in poemplay.blocks("song.mod", loops=10): ...

A module is a path (str, bytes or os.PathLike) or its contents (bytes,
bytearray, memoryview). The Sound Blaster's and the DAC's own stream is
uint8 mono (80h is silence) at the timer's rate, 16124 Hz; the GUS's is
int16 of shape (n, 2) at 44100 Hz; with `rate` every device gives int16 of
shape (n, 2) at that rate, through modrender's band-limited converter.

A module the player does not play raises a ModuleError (NotAModuleError,
RefusedModuleError, ModuleReadError), a wrong argument TypeError or
ValueError, each with the cause. The renders run in the C library without
the interpreter's lock, so threads render at once.
"""

import ctypes
import numbers
import os

import numpy as np

from . import _native
from ._native import lib as _lib, text as _text

__all__ = ["info", "render", "blocks", "Render", "ModuleError", "NotAModuleError",
           "RefusedModuleError", "ModuleReadError", "RenderError", "version"]


class ModuleError(Exception):
    """A module that cannot be played, with the cause: `code` is the status
    (modrender's exit code for it), `message` modrender's words."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


class NotAModuleError(ModuleError):
    """Not a four-channel module (65)."""


class RefusedModuleError(ModuleError):
    """A module of a kind the player does not play (67)."""


class ModuleReadError(ModuleError, OSError):
    """The file cannot be opened or read (66)."""


class RenderError(ModuleError):
    """The render failed inside the library (70)."""


_ERRORS = {
    _native.ERR_NOT_A_MODULE: NotAModuleError,
    _native.ERR_REFUSED: RefusedModuleError,
    _native.ERR_NO_INPUT: ModuleReadError,
}


def version():
    """The C library's version, "1.0.0"."""
    return _text(_lib.poemplay_version())


def _raise(status, message):
    if status == _native.ERR_USAGE:
        raise ValueError(message)
    raise _ERRORS.get(status, RenderError)(status, message)


def _module_argument(module):
    """('path', bytes) or ('memory', bytes) for what the caller gave."""
    # bytes are a module's contents; a path comes as str or os.PathLike.
    if isinstance(module, (bytes, bytearray, memoryview)):
        return "memory", bytes(module)
    if isinstance(module, (str, os.PathLike)):
        path = os.fsencode(module)
        if not path:
            raise ValueError("module: an empty path")
        if b"\0" in path:
            raise ValueError("module: a path with a NUL character in it")
        return "path", path
    raise TypeError("module wants a path (str or os.PathLike) or the module's bytes, got "
                    + type(module).__name__)


def _whole(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} wants a whole number, got {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} wants {low} to {high}, got {value}")
    return int(value)


def _config(device, rate, loops, seconds, volume, strict, keep_channels=False):
    config = _native.Config()
    _lib.poemplay_config_init(config)
    if not isinstance(device, str):
        raise TypeError(f"device wants \"sb\", \"gus\" or \"dac\", got {type(device).__name__}")
    if device not in _native.DEVICES:
        raise ValueError(f"device wants \"sb\", \"gus\" or \"dac\", got {device!r}")
    config.device = _native.DEVICES[device]
    if rate is not None:
        config.rate_hz = _whole("rate", rate, 8000, 192000)
    if seconds is not None:
        if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
            raise TypeError(f"seconds wants a number, got {type(seconds).__name__}")
        if not 0 < float(seconds) <= 86400:
            raise ValueError(f"seconds wants a length above 0 and up to 86400, got {seconds}")
        if loops != 1:
            raise ValueError("seconds and loops both say when to stop; give one")
        config.seconds = float(seconds)
    config.loops = _whole("loops", loops, 1, 1000)
    config.volume = _whole("volume", volume, 0, 64)
    config.strict = 1 if strict else 0
    config.keep_channels = 1 if keep_channels else 0
    return config


class Render:
    """One render of a module, read a block at a time (a context manager;
    close() ends the render at once). Arguments as render()'s."""

    def __init__(self, module, device="sb", rate=None, loops=1, seconds=None, volume=64,
                 strict=False, keep_channels=False):
        kind, data = _module_argument(module)
        config = _config(device, rate, loops, seconds, volume, strict, keep_channels)
        self._handle = _native.Handle()
        if kind == "path":
            status = _lib.poemplay_open_file(data, config, self._handle)
        else:
            status = _lib.poemplay_open_memory(data, len(data), config, self._handle)
        if status != _native.OK:
            message = _text(_lib.poemplay_message(self._handle))
            self.close()
            _raise(status, message)
        fmt = _native.Format()
        _lib.poemplay_get_format(self._handle, fmt)
        self.rate = int(fmt.rate_hz)
        self.exact_rate = float(fmt.exact_rate_hz)
        self.channels = int(fmt.channels)
        self.dtype = np.dtype(np.uint8 if fmt.bits == 8 else np.int16)
        # The render's length in frames when known in advance, else None.
        self.frames = int(fmt.frames) if fmt.frames >= 0 else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 - at the interpreter's end the library may be gone
            pass

    def close(self):
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value:
            _lib.poemplay_close(handle)

    def _live(self):
        if self._handle is None or not self._handle.value:
            raise ValueError("the render is closed")
        return self._handle

    def _shape(self, frames):
        return (frames,) if self.channels == 1 else (frames, self.channels)

    def facts(self):
        """The module's header: see info()."""
        handle = self._live()
        facts = _native.Facts()
        status = _lib.poemplay_get_facts(handle, facts)
        if status != _native.OK:
            _raise(status, _text(_lib.poemplay_message(handle)))
        samples = []
        for i in range(facts.sample_count):
            s = _native.Sample()
            if _lib.poemplay_get_sample(handle, i, s) != _native.OK:
                break
            samples.append({"name": _text(s.name), "length": s.length,
                            "loop_start": s.loop_start, "loop_length": s.loop_length,
                            "looped": s.loop_length >= 3, "finetune": s.finetune,
                            "volume": s.volume})
        return {
            "title": _text(facts.title),
            "signature": _text(facts.signature),
            "sample_count": facts.sample_count,
            "song_length": facts.song_length,
            "restart": facts.restart,
            "orders": list(facts.orders[:min(facts.song_length, 128)]),
            "patterns": facts.patterns,
            "samples": samples,
            "file_bytes": facts.file_bytes,
            "missing_bytes": facts.missing_bytes,
            "plays": bool(facts.plays),
            "refusal": facts.refusal,
            "reason": _text(facts.reason),
            "notes": self.notes(),
        }

    def pass_seconds(self):
        """One pass through the order list on this device (None when the
        song does not come back to an earlier order within an hour)."""
        handle = self._live()
        seconds = ctypes.c_double()
        status = _lib.poemplay_pass_seconds(handle, seconds)
        if status != _native.OK:
            _raise(status, _text(_lib.poemplay_message(handle)))
        return seconds.value if seconds.value >= 0 else None

    def read(self, frames=65536):
        """The next frames, up to `frames` of them, as an array: fewer only at
        the end, empty once the render is over."""
        frames = _whole("frames", frames, 1, 1 << 40)
        out = np.empty(self._shape(frames), dtype=self.dtype)
        got = self._read_into(out, frames)
        return out[:got] if got < frames else out

    def _read_into(self, out, frames):
        handle = self._live()
        written = ctypes.c_size_t()
        status = _lib.poemplay_render(handle, out.ctypes.data, frames, written)
        if status != _native.OK:
            _raise(status, _text(_lib.poemplay_message(handle)))
        return written.value

    def read_all(self):
        """Everything the render has left, as one array."""
        if self.frames is not None:
            done, _ = self.position()
            left = self.frames - done
            out = np.empty(self._shape(max(left, 0) + 1), dtype=self.dtype)
            got = self._read_into(out, len(out)) if len(out) > 0 else 0
            return out[:got]
        parts = []
        size = 1 << 18
        while True:
            out = np.empty(self._shape(size), dtype=self.dtype)
            got = self._read_into(out, size)
            parts.append(out[:got])
            if got < size:
                break
            size = min(size * 2, 1 << 23)
        return parts[0] if len(parts) == 1 else np.concatenate(parts)

    def position(self):
        """(frames, seconds) handed out so far."""
        frames = ctypes.c_uint64()
        seconds = ctypes.c_double()
        _lib.poemplay_position(self._live(), frames, seconds)
        return frames.value, seconds.value

    def report(self):
        """What came of the render once it is over (None before): the length
        of a pass, of the render, the passes, the frames, the effects played,
        the limits the module went beyond, the notes."""
        handle = self._live()
        r = _native.Report()
        status = _lib.poemplay_get_report(handle, r)
        if status != _native.OK:
            _raise(status, _text(_lib.poemplay_message(handle)))
        if not r.ended:
            return None
        effects = _text(_lib.poemplay_effects(handle))
        return {
            "pass_s": r.pass_seconds if r.pass_seconds >= 0 else None,
            "length_s": r.seconds,
            "passes": r.passes,
            "frames": r.frames,
            "effects": effects.split(",") if effects else [],
            "limits": self.limits(),
            "notes": self.notes(),
        }

    def limits(self):
        handle = self._live()
        limits = {}
        i = 0
        name = ctypes.c_char_p()
        count = ctypes.c_uint64()
        while _lib.poemplay_get_limit(handle, i, name, count) == _native.OK:
            limits[_text(name.value)] = count.value
            i += 1
        return limits

    def notes(self):
        handle = self._live()
        notes = []
        while True:
            note = _lib.poemplay_note(handle, len(notes))
            if note is None:
                return notes
            notes.append(_text(note))


def info(module, device="sb", strict=False):
    """The module's header as a dict: title, signature, sample_count,
    song_length, restart, orders, patterns, samples (name, length, loop_start,
    loop_length, looped, finetune, volume), file_bytes, missing_bytes (of a
    last sample cut short, played as silence), plays, refusal and reason
    (why it does not play), notes, and pass_s: one pass on `device` (None
    when not seen within an hour, or when it does not play)."""
    with Render(module, device=device, strict=strict) as r:
        facts = r.facts()
        facts["pass_s"] = r.pass_seconds() if facts["plays"] else None
        return facts


def render(module, device="sb", rate=None, loops=1, seconds=None, volume=64, strict=False):
    """The module's sound and its rate in Hz, as modrender renders it:
    `loops` passes through the order list (1 to 1000) or `seconds` (above 0,
    up to 86400); `volume` the player's master volume (0 to 64); `rate` (8000
    to 192000) resamples to 16-bit stereo; `strict` refuses a module whose
    last sample is cut short."""
    with Render(module, device, rate, loops, seconds, volume, strict) as r:
        return r.read_all(), r.rate


def blocks(module, frames=65536, device="sb", rate=None, loops=1, seconds=None, volume=64,
           strict=False):
    """The sound of render() as arrays of `frames` frames (the last one
    shorter), rendered as they are taken: for long renders."""
    _whole("frames", frames, 1, 1 << 40)
    r = Render(module, device, rate, loops, seconds, volume, strict)

    def generate():
        with r:
            while True:
                block = r.read(frames)
                if len(block) > 0:
                    yield block
                if len(block) < frames:
                    return

    return generate()
