"""The C library, libpoemplay, through ctypes: its types and functions as
poemplay.h declares them, and where the library is found."""

import ctypes
import os

OK = 0
ERR_USAGE = 64
ERR_NOT_A_MODULE = 65
ERR_NO_INPUT = 66
ERR_REFUSED = 67
ERR_INTERNAL = 70

DEVICES = {"sb": 0, "gus": 1, "dac": 2}


class Config(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("device", ctypes.c_int),
        ("loops", ctypes.c_uint32),
        ("seconds", ctypes.c_double),
        ("volume", ctypes.c_uint32),
        ("rate_hz", ctypes.c_uint32),
        ("keep_channels", ctypes.c_int),
        ("strict", ctypes.c_int),
    ]


class Facts(ctypes.Structure):
    _fields_ = [
        ("plays", ctypes.c_int),
        ("refusal", ctypes.c_int),
        ("reason", ctypes.c_char * 256),
        ("title", ctypes.c_char * 21),
        ("signature", ctypes.c_char * 5),
        ("sample_count", ctypes.c_int),
        ("song_length", ctypes.c_int),
        ("restart", ctypes.c_int),
        ("orders", ctypes.c_uint8 * 128),
        ("patterns", ctypes.c_int),
        ("file_bytes", ctypes.c_uint64),
        ("missing_bytes", ctypes.c_uint64),
    ]


class Sample(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 23),
        ("length", ctypes.c_uint32),
        ("loop_start", ctypes.c_uint32),
        ("loop_length", ctypes.c_uint32),
        ("finetune", ctypes.c_int),
        ("volume", ctypes.c_int),
    ]


class Format(ctypes.Structure):
    _fields_ = [
        ("rate_hz", ctypes.c_uint32),
        ("exact_rate_hz", ctypes.c_double),
        ("channels", ctypes.c_int),
        ("bits", ctypes.c_int),
        ("frame_bytes", ctypes.c_size_t),
        ("frames", ctypes.c_int64),
    ]


class Report(ctypes.Structure):
    _fields_ = [
        ("ended", ctypes.c_int),
        ("pass_seconds", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("passes", ctypes.c_uint32),
        ("frames", ctypes.c_uint64),
    ]


Handle = ctypes.c_void_p


def _candidates():
    """Where the library may be: POEMPLAY_LIBRARY, then beside the package as
    the build or the installation put it, then the loader's own paths."""
    named = os.environ.get("POEMPLAY_LIBRARY")
    if named:
        yield named
        return
    try:
        from . import _location
        here = os.path.dirname(os.path.abspath(__file__))
        yield os.path.normpath(os.path.join(here, _location.LIBRARY))
    except ImportError:
        pass
    yield "libpoemplay.so.1"


def _load():
    failures = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            failures.append(str(e))
    raise ImportError("poemplay: the C library libpoemplay cannot be loaded (set "
                      "POEMPLAY_LIBRARY to its path): " + "; ".join(failures))


lib = _load()

_P = ctypes.POINTER


def _declare(name, result, *args):
    f = getattr(lib, name)
    f.restype = result
    f.argtypes = list(args)


_declare("poemplay_config_init", None, _P(Config))
_declare("poemplay_open_file", ctypes.c_int, ctypes.c_char_p, _P(Config), _P(Handle))
_declare("poemplay_open_memory", ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, _P(Config),
         _P(Handle))
_declare("poemplay_close", ctypes.c_int, _P(Handle))
_declare("poemplay_status", ctypes.c_int, Handle)
_declare("poemplay_message", ctypes.c_char_p, Handle)
_declare("poemplay_status_text", ctypes.c_char_p, ctypes.c_int)
_declare("poemplay_version", ctypes.c_char_p)
_declare("poemplay_get_facts", ctypes.c_int, Handle, _P(Facts))
_declare("poemplay_get_sample", ctypes.c_int, Handle, ctypes.c_int, _P(Sample))
_declare("poemplay_pass_seconds", ctypes.c_int, Handle, _P(ctypes.c_double))
_declare("poemplay_get_format", ctypes.c_int, Handle, _P(Format))
_declare("poemplay_render", ctypes.c_int, Handle, ctypes.c_void_p, ctypes.c_size_t,
         _P(ctypes.c_size_t))
_declare("poemplay_position", ctypes.c_int, Handle, _P(ctypes.c_uint64), _P(ctypes.c_double))
_declare("poemplay_get_report", ctypes.c_int, Handle, _P(Report))
_declare("poemplay_effects", ctypes.c_char_p, Handle)
_declare("poemplay_get_limit", ctypes.c_int, Handle, ctypes.c_size_t, _P(ctypes.c_char_p),
         _P(ctypes.c_uint64))
_declare("poemplay_note", ctypes.c_char_p, Handle, ctypes.c_size_t)


def text(raw):
    """A C string of the library as str (file names may hold any bytes)."""
    return raw.decode("utf-8", "surrogateescape") if raw is not None else ""
