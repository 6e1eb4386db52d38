"""poemplay in Python: the samples of modrender's files as numpy arrays,
blocks, facts, the ModuleError family, wrong arguments as TypeError and
ValueError, threads, and hostile bytes that never take the interpreter down."""

import os
import random
import threading

import numpy as np
import pytest

import poemplay
from modules import SHIPPED, modrender, module, song, wav_data


@pytest.fixture
def song_file(tmp_path):
    path = tmp_path / "song.mod"
    path.write_bytes(song(7))
    return path


CASES = [
    ({}, []),
    ({"device": "gus"}, ["--device", "gus"]),
    ({"rate": 48000}, ["--rate", "48000"]),
    ({"device": "gus", "rate": 22050, "seconds": 2.5},
     ["--device", "gus", "--rate", "22050", "--seconds", "2.5"]),
    ({"loops": 3, "volume": 35}, ["--loops", "3", "--volume", "35"]),
]


@pytest.mark.parametrize("kwargs,options", CASES)
def test_render_gives_the_samples_of_modrenders_file(tmp_path, song_file, kwargs, options):
    out = tmp_path / "x.wav"
    modrender("-q", str(song_file), "-o", str(out), *options)
    expected = wav_data(out)
    sound, rate = poemplay.render(song_file, **kwargs)
    native = "rate" not in kwargs
    if native and kwargs.get("device", "sb") == "sb":
        assert sound.dtype == np.uint8 and sound.ndim == 1
        assert rate == 16124
        assert sound.tobytes() == expected
    else:
        assert sound.dtype == np.int16 and sound.shape[1] == 2
        assert rate == kwargs.get("rate", 44100)
        if native or kwargs.get("device") == "gus":
            assert sound.astype("<i2").tobytes() == expected
        else:
            # The Sound Blaster resampled: modrender's mono in both channels.
            mono = np.frombuffer(expected, dtype="<i2")
            assert np.array_equal(sound[:, 0], mono) and np.array_equal(sound[:, 1], mono)
    # The same from the bytes, and in blocks of any size.
    again, _ = poemplay.render(song_file.read_bytes(), **kwargs)
    assert np.array_equal(again, sound)
    parts = list(poemplay.blocks(str(song_file), frames=10007, **kwargs))
    assert all(len(p) == 10007 for p in parts[:-1]) and 0 < len(parts[-1]) <= 10007
    assert np.array_equal(np.concatenate(parts), sound)


def test_info_tells_the_header_and_the_pass():
    facts = poemplay.info(SHIPPED)
    assert facts["title"] == "poemtune"
    assert facts["signature"] == "M.K."
    assert facts["orders"] == [0, 1, 2, 3]
    assert facts["plays"] and facts["reason"] == ""
    assert facts["samples"][0]["name"] == "plucked string"
    assert facts["samples"][0]["finetune"] == -3
    info = modrender("--info", SHIPPED).stdout
    assert "One pass:     %.3f s" % facts["pass_s"] in info


def test_a_render_reports_effects_limits_and_notes(tmp_path):
    loud = module(effects=[(0, 0, 0xC, 0xFF)])
    with poemplay.Render(loud[:-5]) as r:
        assert r.read_all().size > 0
        report = r.report()
    assert report["effects"] == ["C"]
    assert report["limits"]["MissingSampleBytes"] == 5
    assert report["limits"]["MixVolumeLimited"] > 0
    assert report["notes"] == [
        "its last sample is cut short by 5 bytes; the missing bytes play as silence"]
    with pytest.raises(poemplay.NotAModuleError):
        poemplay.render(loud[:-5], strict=True)


@pytest.mark.parametrize("data,error,code,words", [
    (b"", poemplay.NotAModuleError, 65, "empty"),
    (b"x" * 700, poemplay.NotAModuleError, 65, ""),
    (module()[:1080] + b"8CHN" + module()[1084:], poemplay.RefusedModuleError, 67, "8CHN"),
])
def test_modules_that_do_not_play_raise_with_modrenders_words(tmp_path, data, error, code, words):
    path = tmp_path / "bad.mod"
    path.write_bytes(data)
    said = modrender("-q", str(path), "-o", str(tmp_path / "x.wav"), check=False)
    assert said.returncode == code
    with pytest.raises(error) as raised:
        poemplay.render(str(path))
    assert raised.value.code == code
    assert "modrender: %s\n" % raised.value.message == said.stderr
    assert words in str(raised.value)
    assert isinstance(raised.value, poemplay.ModuleError)
    facts = poemplay.info(path)
    assert not facts["plays"] and facts["refusal"] == code and facts["pass_s"] is None


def test_a_file_that_cannot_be_read_is_a_module_read_error(tmp_path):
    with pytest.raises(poemplay.ModuleReadError) as raised:
        poemplay.info(tmp_path / "missing.mod")
    assert raised.value.code == 66
    assert isinstance(raised.value, OSError)
    assert "cannot open it: No such file or directory" in str(raised.value)
    with pytest.raises(poemplay.ModuleReadError, match="it is a folder, not a file"):
        poemplay.render(tmp_path)


@pytest.mark.parametrize("kwargs,error,words", [
    ({"device": 1}, TypeError, "device"),
    ({"device": "adlib"}, ValueError, "device"),
    ({"rate": 44100.0}, TypeError, "rate"),
    ({"rate": 7999}, ValueError, "rate"),
    ({"loops": 0}, ValueError, "loops"),
    ({"loops": True}, TypeError, "loops"),
    ({"seconds": "2"}, TypeError, "seconds"),
    ({"seconds": 0}, ValueError, "seconds"),
    ({"seconds": float("nan")}, ValueError, "seconds"),
    ({"seconds": 2, "loops": 2}, ValueError, "give one"),
    ({"volume": 65}, ValueError, "volume"),
    ({"volume": -1}, ValueError, "volume"),
])
def test_wrong_arguments_are_type_or_value_errors_with_the_cause(song_file, kwargs, error, words):
    with pytest.raises(error, match=words):
        poemplay.render(song_file, **kwargs)


@pytest.mark.parametrize("bad,error", [(3, TypeError), (None, TypeError), ("", ValueError),
                                       ("a\0b", ValueError), ([1, 2], TypeError)])
def test_a_module_is_a_path_or_bytes(bad, error):
    with pytest.raises(error, match="module"):
        poemplay.info(bad)


def test_blocks_and_read_refuse_wrong_sizes(song_file):
    with pytest.raises(ValueError):
        poemplay.blocks(song_file, frames=0)
    with poemplay.Render(song_file) as r:
        with pytest.raises(TypeError):
            r.read(1.5)
    with pytest.raises(ValueError, match="closed"):
        r.read(10)


def test_four_threads_render_what_each_renders_alone(tmp_path):
    songs = [song(s) for s in range(4)]
    alone = [poemplay.render(s, device="gus" if i % 2 else "sb")[0] for i, s in enumerate(songs)]
    together = [None] * 4

    def work(i):
        together[i] = poemplay.render(songs[i], device="gus" if i % 2 else "sb")[0]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)


def test_hostile_bytes_raise_or_play_and_never_take_the_interpreter_down():
    r = random.Random(23)
    base = song(3)
    outcomes = set()
    for _ in range(60):
        data = bytearray(base)
        for _ in range(r.randrange(1, 40)):
            data[r.randrange(len(data))] = r.randrange(256)
        data = bytes(data[:r.randrange(len(data) + 1)])
        try:
            sound, _ = poemplay.render(data, device=r.choice(["sb", "gus"]), seconds=0.5)
            assert len(sound) > 0
            outcomes.add("played")
        except poemplay.ModuleError as e:
            assert e.code in (65, 67)
            outcomes.add(type(e).__name__)
    assert "played" in outcomes and len(outcomes) > 1
