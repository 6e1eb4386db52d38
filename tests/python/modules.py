"""Small four-channel modules made here for the tests, and modrender run on them."""

import os
import random
import struct
import subprocess

BINARY_DIR = os.environ.get("POEM_BINARY_DIR", "build")
SOURCE_DIR = os.environ.get("POEM_SOURCE_DIR", ".")
MODRENDER = os.path.join(BINARY_DIR, "modrender")
SHIPPED = os.path.join(SOURCE_DIR, "assets", "poemtune.mod")


def module(title="test", rows=64, notes=((0, 0, 1, 214),), orders=(0,), sample=None,
           effects=(), finetune=0, volume=64):
    """A 31-sample "M.K." module with one looped sample and one pattern:
    `notes` are (row, channel, sample, period), `effects` (row, channel,
    effect, param)."""
    if sample is None:
        sample = bytes((i * 9) & 0xFF for i in range(256))
    head = title.encode()[:20].ljust(20, b"\0")
    for i in range(31):
        if i == 0:
            head += b"tone".ljust(22, b"\0") + struct.pack(
                ">HBBHH", len(sample) // 2, finetune, volume, 0, len(sample) // 2)
        else:
            head += bytes(22) + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    head += bytes([len(orders), 127]) + bytes(orders).ljust(128, b"\0") + b"M.K."
    cells = {}
    for row, ch, s, period in notes:
        cells[(row, ch)] = [s, period, 0, 0]
    for row, ch, eff, param in effects:
        c = cells.setdefault((row, ch), [0, 0, 0, 0])
        c[2], c[3] = eff, param
    pattern = bytearray()
    for row in range(64):
        for ch in range(4):
            s, period, eff, param = cells.get((row, ch), [0, 0, 0, 0])
            pattern += bytes([(s & 0xF0) | (period >> 8), period & 0xFF,
                              ((s & 0x0F) << 4) | eff, param])
    if rows < 64:
        # A pattern break ends the pattern early.
        at = (rows - 1) * 16 + 12
        pattern[at + 2] = (pattern[at + 2] & 0xF0) | 0xD
        pattern[at + 3] = 0
    return head + bytes(pattern) * (max(orders) + 1) + sample


def song(seed, rows=64):
    """A song of its own for each seed: notes on every channel, a few effects."""
    r = random.Random(seed)
    periods = [856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285, 254, 226, 214]
    notes = [(row, ch, 1, r.choice(periods)) for row in range(0, rows, 2) for ch in range(4)
             if r.random() < 0.5]
    effects = [(r.randrange(rows), r.randrange(4), r.choice([0xA, 0xC, 0x4, 0x0]),
                r.randrange(1, 0x40)) for _ in range(6)]
    return module(title="song %d" % seed, rows=rows, notes=notes, effects=effects,
                  orders=tuple(range(r.randrange(1, 3))))


def modrender(*args, check=True):
    run = subprocess.run([MODRENDER, *args], capture_output=True, text=True)
    if check and run.returncode != 0:
        raise AssertionError("modrender %s: %d %s" % (args, run.returncode, run.stderr))
    return run


def wav_data(path):
    """The sample bytes of a WAV file as the project writes it (a 44-byte header)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[36:40] == b"data"
    return data[44:]
