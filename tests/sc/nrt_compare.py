#!/usr/bin/python3
"""VokTrain and VokCloud in a SuperCollider server in non-real-time mode against vok.train~ and
vok.cloud~ through `vok render`: the same inputs (float32 files and constants exact in float32),
settings and seed, at one block size. Prints, per unit, the largest difference and the first
differing sample; exits 1 unless every output is the same bits."""
import argparse
import os
import struct
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from osc_score import osc_bundle, osc_message  # noqa: E402

RATE = 48000
SECONDS = 1.0
FRAMES = int(RATE * SECONDS)


def write_wav(path, channels, rate=RATE):
    """A 32-bit float WAV of the float32 arrays in `channels`."""
    data = np.stack([np.asarray(c, dtype="<f4") for c in channels], axis=1).tobytes()
    n = len(channels)
    fmt = struct.pack("<HHIIHH", 3, n, rate, rate * 4 * n, 4 * n, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """The samples of a float WAV as a frames × channels float32 array."""
    blob = open(path, "rb").read()
    at, channels, data = 12, None, None
    while at + 8 <= len(blob):
        tag, size = blob[at : at + 4], struct.unpack("<I", blob[at + 4 : at + 8])[0]
        body = blob[at + 8 : at + 8 + size]
        if tag == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif tag == b"data":
            data = body
        at += 8 + size + (size & 1)
    samples = np.frombuffer(data[: len(data) // 4 * 4], dtype="<f4")
    return samples.reshape(-1, channels)


# SuperCollider's compiled synth definitions (file format 2) and scores.


class SynthDef:
    """A synth definition built unit by unit; an input is a number (a constant) or a pair
    (unit index, output index)."""

    SCALAR, AUDIO = 0, 2

    def __init__(self, name):
        self.name, self.constants, self.units = name, [], []

    def unit(self, name, inputs, outputs, rate=AUDIO):
        self.units.append((name, rate, inputs, outputs))
        return len(self.units) - 1

    def play(self, buffer):
        """A PlayBuf of one channel reading `buffer` once from its start."""
        return self.unit("PlayBuf", [buffer, 1, 0, 0, 0, 0], 1)

    def _input(self, i):
        if isinstance(i, tuple):
            return struct.pack(">ii", *i)
        value = float(np.float32(i))
        if value not in self.constants:
            self.constants.append(value)
        return struct.pack(">ii", -1, self.constants.index(value))

    def compile(self):
        units = b""
        for name, rate, inputs, outputs in self.units:
            ins = b"".join(self._input(i) for i in inputs)
            units += struct.pack(">B", len(name)) + name.encode()
            units += struct.pack(">biih", rate, len(inputs), outputs, 0) + ins
            units += bytes([rate]) * outputs
        out = b"SCgf" + struct.pack(">ih", 2, 1) + struct.pack(">B", len(self.name))
        out += self.name.encode() + struct.pack(">i", len(self.constants))
        out += b"".join(struct.pack(">f", c) for c in self.constants)
        out += struct.pack(">ii", 0, 0) + struct.pack(">i", len(self.units)) + units
        return out + struct.pack(">h", 0)


def score(synthdef, buffers, later=()):
    """The buffers read, the synth started, then `later`'s (seconds, messages) bundles."""
    start = [osc_message("/b_allocRead", i, path) for i, path in enumerate(buffers)]
    start += [osc_message("/d_recv", synthdef.compile()), osc_message("/s_new", "vok", 1000, 0, 0)]
    out = osc_bundle(0.0, start)
    for seconds, messages in later:
        out += osc_bundle(seconds, messages)
    return out + osc_bundle(SECONDS, [osc_message("/c_set", 0, 0)])


# The works: the same sound described once for each side.


def ramp(a, b, frames=FRAMES):
    return np.linspace(a, b, frames).astype(np.float32)


def train_work(folder):
    """Three formants over four channels: a gliding fundamental and first formant from files,
    saw pulsarets with expodec envelopes, two periods each, bursts, a chance and a seed."""
    t = np.arange(FRAMES) / RATE
    fundamental = (120 + 90 * np.sin(2 * np.pi * 1.5 * t)).astype(np.float32)
    write_wav(os.path.join(folder, "fundamental.wav"), [fundamental])
    write_wav(os.path.join(folder, "formant.wav"), [ramp(300, 1800)])
    script = """samplerate 48000
duration 1
object t vok.train~ @formants 3 @chans 4 @voices 256
signal t 1 file fundamental.wav 1
signal t 2 file formant.wav 1
signal t 3 constant 1250
signal t 4 constant 2500.5
signal t 5 constant 0
at 0 t cycles 2
at 0 t waveform saw
at 0 t shape expodec
at 0 t probability 0.75
at 0 t burst 3 1
at 0 t seed 5
at 0 t amps 0.5 0.25 0.125
at 0 t pans 0 0.5 1
at 0 t panlayout circle
output t 1
output t 2
output t 3
"""
    d = SynthDef("vok")
    f0, f1 = d.play(0), d.play(1)
    chans = 4
    formants = [(f1, 0), 1250, 2500.5]
    # fundamental, F, formants, sync, cycles, waveform, shape, attack, decay, probability,
    # burst sounding and silent, antialias, interp, pan layout, seed, reset, voices, waveform
    # and envelope buffers, amps, pans, formant switches, channel masking (mode, no channels)
    settings = [2, 1, 3, 0.25, 0.25, 0.75, 3, 1, 1, 1, 1, 5, 0, 256, -1, -1]
    train = d.unit(
        "VokTrain",
        [(f0, 0), 3] + formants + [0] + settings + [0.5, 0.25, 0.125] + [0, 0.5, 1] + [1, 1, 1]
        + [0, 0],
        chans + 2,
    )
    d.unit("Out", [0] + [(train, c) for c in range(chans + 2)], 0)
    buffers = [os.path.join(folder, n) for n in ("fundamental.wav", "formant.wav")]
    return script, score(d, buffers), chans + 2


def cloud_work(folder):
    """A cloud from a two-channel sound at 44.1 kHz: position and pitch from files, random
    position, pitch, pan and onsets, reversed grains, tukey windows, a scale and a seed."""
    t = np.arange(44100) / 44100
    sound = [np.sin(2 * np.pi * 220 * t) * np.linspace(1, 0, 44100), np.sin(2 * np.pi * 330 * t)]
    write_wav(os.path.join(folder, "sound.wav"), [s.astype(np.float32) for s in sound], 44100)
    write_wav(os.path.join(folder, "position.wav"), [ramp(0.1, 0.9)])
    pitch = (6 * np.sin(2 * np.pi * 0.7 * np.arange(FRAMES) / RATE)).astype(np.float32)
    write_wav(os.path.join(folder, "pitch.wav"), [pitch])
    script = """samplerate 48000
duration 1
buffer snd file sound.wav
object c vok.cloud~ snd @voices 64 @chans 2
signal c 1 constant 0
signal c 2 file position.wav 1
signal c 3 constant 60
signal c 4 file pitch.wav 1
signal c 5 constant 40
signal c 6 constant 0.25
signal c 7 constant 0.5
signal c 8 constant 0
at 0 c window tukey
at 0 c share 0.25
at 0 c rndposition 0.125
at 0 c rndpitch 2
at 0 c rndpan 0.5
at 0 c jitter 0.25
at 0 c reverse 0.25
at 0 c chanmode turn
at 0 c scale 0 2 4 7 9
at 0 c seed 9
output c 1
"""
    d = SynthDef("vok")
    position, pitch = d.play(1), d.play(2)
    # voices, live, buffersize, freeze, steal, interp, chanmode, channel, panlayout, share,
    # rndposition, rndpitch, rndlength, rndpan, rndamp, jitter, reverse, root
    settings = [64, 0, 5, 0, 0, 1, 1, 1, 0, 0.25, 0.125, 2, 0, 0.5, 0, 0.25, 0.25, 0]
    scale = [0, 2, 4, 7, 9]
    cloud = d.unit(
        "VokCloud",
        [0, (position, 0), 60, (pitch, 0), 40, 0.25, 0.5, 0, 0, 1, -1]
        + settings
        + [9, len(scale)]
        + scale,
        2,
    )
    d.unit("Out", [0, (cloud, 0), (cloud, 1)], 0)
    buffers = [os.path.join(folder, n) for n in ("sound.wav", "position.wav", "pitch.wav")]
    return script, score(d, buffers), 2


def step(before, after, at):
    """A setting that changes at frame `at`, a block boundary at 16 and 64 frames."""
    return np.where(np.arange(FRAMES) < at, before, after).astype(np.float32)


# 0.256 s and 0.5 s: frames 12288 and 24000, where blocks of 16 and 64 start.
CHANGE, FREEZE = 12288, 24000


def train_sync_work(folder):
    """One formant on two channels, restarted by a 7 Hz square's rises, its pulsaret limit
    lowered to 2 at 0.256 s (the sounding ones move over to the new pool)."""
    t = np.arange(FRAMES) / RATE
    write_wav(os.path.join(folder, "sync.wav"), [(np.sin(2 * np.pi * 7 * t) > 0).astype(np.float32)])
    write_wav(os.path.join(folder, "voices.wav"), [step(1024, 2, CHANGE)])
    script = """samplerate 48000
duration 1
object t vok.train~ @chans 2
signal t 1 constant 90
signal t 2 constant 700
signal t 3 file sync.wav 1
at 0 t cycles 40
at 0 t shape segments
at 0 t attack 0.125
at 0 t interp 0
at 0 t antialias 0
at 0.256 t voices 2
output t 1
output t 2
output t 3
"""
    d = SynthDef("vok")
    sync, voices = d.play(0), d.play(1)
    settings = [40, 0, 5, 0.125, 0.25, 1, 0, 0, 0, 0, 0, 0, 0, (voices, 0), -1, -1]
    train = d.unit("VokTrain", [90, 1, 700, (sync, 0)] + settings + [0.5, 0.5, 1, 0, 0], 4)
    d.unit("Out", [0] + [(train, c) for c in range(4)], 0)
    return script, score(d, [os.path.join(folder, n) for n in ("sync.wav", "voices.wav")]), 4


def train_buffers_work(folder):
    """A waveform and an envelope from buffers, the waveform replaced by another buffer at
    0.52 s and that buffer read anew from another file at 0.76 s, each between two onsets: the
    tables are built off the audio thread on both sides (the server's non-real-time thread, the
    Max host's main thread). The train starts at frame 2048, after the first tables are in
    place."""
    x = np.arange(2048) / 2048
    wave = np.sin(2 * np.pi * x) + 0.5 * np.sin(6 * np.pi * x) + 0.25 * np.sin(10 * np.pi * x)
    write_wav(os.path.join(folder, "wave.wav"), [wave.astype(np.float32)])
    y = np.arange(1000) / 1000
    write_wav(os.path.join(folder, "wave2.wav"), [(1 - 4 * np.abs(y - 0.5)).astype(np.float32)])
    write_wav(os.path.join(folder, "wave3.wav"), [np.sign(np.sin(2 * np.pi * y)).astype(np.float32)])
    z = np.arange(1024) / 1023
    write_wav(os.path.join(folder, "envelope.wav"), [(np.sin(np.pi * z) ** 3).astype(np.float32)])
    write_wav(os.path.join(folder, "fundamental.wav"), [step(0, 10, 2048)])
    write_wav(os.path.join(folder, "wavebuffer.wav"), [step(0, 1, 24960)])
    script = """samplerate 48000
duration 1
buffer w file wave.wav
buffer w2 file wave2.wav
buffer e file envelope.wav
object t vok.train~ w e @chans 2
signal t 1 file fundamental.wav 1
signal t 2 constant 440
signal t 3 constant 0
at 0 t cycles 4
at 0.52 t wave w2
at 0.76 buffer w2 file wave3.wav
output t 1
output t 2
output t 3
"""
    d = SynthDef("vok")
    fundamental, wave_buffer = d.play(3), d.play(4)
    settings = [4, 0, 1, 0.25, 0.25, 1, 0, 0, 1, 1, 0, 0, 0, 1024, (wave_buffer, 0), 2]
    train = d.unit("VokTrain", [(fundamental, 0), 1, 440, 0] + settings + [0.5, 0.5, 1, 0, 0], 4)
    d.unit("Out", [0] + [(train, c) for c in range(4)], 0)
    names = ("wave.wav", "wave2.wav", "envelope.wav", "fundamental.wav", "wavebuffer.wav")
    # 0.76 s: frame 36480, where blocks of 16 and 64 start.
    again = [(0.76, [osc_message("/b_allocRead", 1, os.path.join(folder, "wave3.wav"))])]
    return script, score(d, [os.path.join(folder, n) for n in names], again), 4


def train_masks_work(folder):
    """Three formants, the second switched off, over three channels: each pulsar to channel 3
    or 1 at random from a seed, in turn from 0.5 s, with a burst of 2 of every 3 pulsars."""
    write_wav(os.path.join(folder, "mode.wav"), [step(2, 1, FREEZE)])
    script = """samplerate 48000
duration 1
object t vok.train~ @formants 3 @chans 3
signal t 1 constant 75
signal t 2 constant 620
signal t 3 constant 1100
signal t 4 constant 2900
signal t 5 constant 0
at 0 t cycles 5
at 0 t fmask 1 0 1
at 0 t chanmask random 3 1
at 0 t burst 2 1
at 0 t seed 11
at 0.5 t chanmask turn
output t 1
output t 2
output t 3
"""
    d = SynthDef("vok")
    mode = d.unit("PlayBuf", [0, 1, 0, 0, 0, 0], 1)
    settings = [5, 0, 1, 0.25, 0.25, 1, 2, 1, 1, 1, 0, 11, 0, 1024, -1, -1]
    levels = [0.5] * 3 + [0.5] * 3 + [1, 0, 1]
    train = d.unit("VokTrain", [75, 3, 620, 1100, 2900, 0] + settings + levels
                   + [(mode, 0), 2, 3, 1], 5)
    d.unit("Out", [0] + [(train, c) for c in range(5)], 0)
    return script, score(d, [os.path.join(folder, "mode.wav")]), 5


def cloud_live_work(folder):
    """A cloud from the live input into a ring of 0.5 s, frozen at 0.5 s, its voice limit
    lowered to 3 at 0.256 s (a new voice takes over the sounding grains), stealing the oldest."""
    t = np.arange(FRAMES) / RATE
    live = (0.5 * np.sin(2 * np.pi * 180 * t) + 0.25 * np.sin(2 * np.pi * 1130 * t)).astype(np.float32)
    write_wav(os.path.join(folder, "live.wav"), [live])
    write_wav(os.path.join(folder, "voices.wav"), [step(64, 3, CHANGE)])
    write_wav(os.path.join(folder, "freeze.wav"), [step(0, 1, FREEZE)])
    script = """samplerate 48000
duration 1
object c vok.cloud~ @voices 64 @chans 3 @live 1 @buffersize 0.5
signal c 1 file live.wav 1
signal c 2 constant 0.125
signal c 3 constant 90
signal c 4 constant -3
signal c 5 constant 60
signal c 6 constant 0.5
signal c 7 constant 0.5
signal c 8 constant 0
at 0 c steal oldest
at 0 c rndpan 1
at 0 c rndlength 20
at 0 c panlayout circle
at 0 c window expodec
at 0 c seed 21
at 0.256 c voices 3
at 0.5 c freeze 1
output c 1
"""
    d = SynthDef("vok")
    live_in, voices, freeze = d.play(0), d.play(1), d.play(2)
    # voices, live, buffersize, freeze, steal, interp, chanmode, channel, panlayout, share,
    # rndposition, rndpitch, rndlength, rndpan, rndamp, jitter, reverse, root
    settings = [(voices, 0), 1, 0.5, (freeze, 0), 1, 1, 0, 1, 1, 0.5, 0, 0, 20, 1, 0, 0, 0, 0]
    cloud = d.unit(
        "VokCloud",
        [(live_in, 0), 0.125, 90, -3, 60, 0.5, 0.5, 0, -1, 4, -1] + settings + [21, 0],
        3,
    )
    d.unit("Out", [0] + [(cloud, c) for c in range(3)], 0)
    buffers = [os.path.join(folder, n) for n in ("live.wav", "voices.wav", "freeze.wav")]
    return script, score(d, buffers), 3


def limits_work(folder):
    """Settings beyond their ranges on both sides: a train's cycles, chance, shares and gains
    limited, its waveform number refused, a cloud's voice count, channel and window share
    refused or limited, NaN refused. The render must equal the Max twin's, which refuses and
    limits the same values (vok render reports its refusals)."""
    t = np.arange(44100) / 44100
    write_wav(os.path.join(folder, "sound.wav"), [np.sin(2 * np.pi * 110 * t).astype(np.float32)],
              44100)
    script = """samplerate 48000
duration 1
buffer snd file sound.wav
object t vok.train~ @formants 2 @chans 2
object c vok.cloud~ snd @chans 2
signal t 1 constant 60
signal t 2 constant 500
signal t 3 constant 1500
signal t 4 constant 0
at 0 t cycles -3
at 0 t waveform 7
at 0 t probability 5
at 0 t shape segments
at 0 t attack 9
at 0 t decay -0.5
at 0 t amps 5000 -0.25
at 0 t pans 2 -1
signal c 1 constant 0
signal c 2 constant 0.5
signal c 3 constant 30
signal c 4 constant 0
signal c 5 constant 50
signal c 6 constant 0.5
signal c 7 constant 0.5
signal c 8 constant 0
at 0 c voices 5000
at 0 c channel 0
at 0 c window tukey
at 0 c share 7
at 0 c jitter -3
at 0 c rndpitch -2
at 0 c reverse nan
at 0 c seed 4
output t 1
output c 1
"""
    nan = float("nan")
    d = SynthDef("vok")
    train_settings = [-3, 7, 5, 9, -0.5, 5, 0, 0, 1, 1, 0, 0, 0, 1024, -1, -1]
    train = d.unit("VokTrain", [60, 2, 500, 1500, 0] + train_settings + [5000, -0.25, 2, -1]
                   + [1, 1, 0, 0], 4)
    # voices, live, buffersize, freeze, steal, interp, chanmode, channel, panlayout, share,
    # rndposition, rndpitch, rndlength, rndpan, rndamp, jitter, reverse, root
    cloud_settings = [5000, 0, 5, 0, 0, 1, 0, 0, 0, 7, 0, -2, 0, 0, 0, -3, nan, 0]
    cloud = d.unit("VokCloud", [0, 0.5, 30, 0, 50, 0.5, 0.5, 0, 0, 1, -1] + cloud_settings + [4, 0],
                   2)
    d.unit("Out", [0, (train, 0), (train, 1), (cloud, 0), (cloud, 1)], 0)
    return script, score(d, [os.path.join(folder, "sound.wav")]), 4


WORKS = {
    "VokTrain": train_work,
    "VokTrain-sync": train_sync_work,
    "VokTrain-buffers": train_buffers_work,
    "VokTrain-masks": train_masks_work,
    "VokCloud": cloud_work,
    "VokCloud-live": cloud_live_work,
    "limits": limits_work,
}
# Works whose Max twin refuses some of their messages: vok render exits with 2 under --strict.
# The units say each refusal once on the server's console, however many blocks it holds for.
REFUSING = {
    "limits": [
        "VokTrain: waveform message: sine, saw, square or triangle",
        "VokCloud: voices: 1 to 4096 grains",
        "VokCloud: channel: 1 to 1024, a buffer channel",
        "VokCloud: reverse: a number, limited to 0 to 1",
    ],
}


def unit_lines(log):
    """The lines of a server's log that the units print."""
    return sorted(line for line in log.splitlines() if line.startswith(("VokTrain:", "VokCloud:")))


def run(command, what, folder, allowed=(0,)):
    env = dict(os.environ, SC_SYNTHDEF_PATH=os.path.join(folder, "synthdefs"))
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)
    if done.returncode not in allowed:
        sys.exit(f"{what} failed ({done.returncode}): {' '.join(command)}\n{done.stdout}{done.stderr}")
    return done.stdout + done.stderr


def compare(name, vok_wav, sc_wav, block, server):
    a, b = read_wav(vok_wav), read_wav(sc_wav)
    if b.shape[0] < FRAMES or a.shape[0] != FRAMES or a.shape[1] != b.shape[1]:
        print(f"{name} ({server}, block {block}): {a.shape} from vok, {b.shape} from {server}")
        return False
    b = b[:FRAMES]
    differs = a.view(np.uint32) != b.view(np.uint32)
    peak = float(np.max(np.abs(a)))
    if not differs.any():
        print(f"{name} ({server}, block {block}): the same bits, {FRAMES} frames x "
              f"{a.shape[1]} channels, peak {peak:.4f}; max difference 0, no differing sample")
        return peak > 0.0
    frame, channel = np.argwhere(differs)[0]
    diff = float(np.max(np.abs(a.astype(np.float64) - b.astype(np.float64))))
    print(f"{name} ({server}, block {block}): max difference {diff:.3g}, first differing sample "
          f"frame {frame} channel {channel}: {a[frame, channel]!r} against {b[frame, channel]!r}")
    return False


def miswired_work():
    """Units whose inputs are not as the class files make them (a formant count beyond the
    formants given, a degree count beyond the degrees), and a cloud of a buffer number beyond
    the server's buffers: each plays silence, the first two with a line, and the server runs
    on."""
    d = SynthDef("vok")
    train = d.unit("VokTrain", [100, 3, 440, 0] + [1, 0, 1, 0.25, 0.25, 1, 0, 0, 1, 1, 0, 0, 0,
                                                    1024, -1, -1] + [0.5, 0.5], 4)
    cloud_settings = [64, 0, 5, 0, 0, 1, 0, 1, 0, 0.5] + [0] * 8
    inputs = [0, 0.5, 40, 0, 50, 0.5, 0.5, 0]
    cloud = d.unit("VokCloud", inputs + [0, 0, -1] + cloud_settings + [0, 5, 0, 2], 2)
    lost = d.unit("VokCloud", inputs + [5000, 0, -1] + cloud_settings + [0, 0], 2)
    d.unit("Out", [0, (train, 0), (train, 1), (cloud, 0), (cloud, 1), (lost, 0), (lost, 1)], 0)
    lines = ["VokTrain: inputs and outputs not as VokTrain.sc makes them",
             "VokCloud: inputs not as VokCloud.sc makes them"]
    return d, lines, 6


def check_miswired(a, folder, server):
    synthdef, lines, channels = miswired_work()
    with open(os.path.join(folder, "miswired.osc"), "wb") as f:
        f.write(score(synthdef, []))
    wav = os.path.join(folder, f"miswired.{server}.wav")
    log = run([a.server, "-N", os.path.join(folder, "miswired.osc"), "_", wav, str(RATE), "WAV",
               "float", "-o", str(channels), "-i", "0", "-z", str(a.block), "-U",
               f"/usr/lib/SuperCollider/plugins:{a.plugins}"]
              + (["-T", "1"] if server == "supernova" else []), server, folder)
    problems = [f"no line \"{line}\"" for line in lines if line not in log]
    out = read_wav(wav)
    if out.shape[0] < FRAMES or np.any(out != 0.0):
        problems.append(f"not {FRAMES} frames of silence")
    print(f"miswired ({server}, block {a.block}): " + ("; ".join(problems) or
          "silence, and the lines: " + "; ".join(lines)))
    return not problems


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--vok", required=True, help="the vok program")
    p.add_argument("--server", required=True, help="scsynth or supernova")
    p.add_argument("--plugins", required=True, help="the folder of VokTrain and VokCloud")
    p.add_argument("--block", type=int, required=True)
    p.add_argument("--folder", required=True, help="where the files go")
    p.add_argument("--units", nargs="*", default=sorted(WORKS))
    a = p.parse_args()
    server = os.path.basename(a.server)
    folder = os.path.join(a.folder, f"{server}-{a.block}")
    os.makedirs(folder, exist_ok=True)
    # The server looks for a synth definition folder even when the score brings its own.
    os.makedirs(os.path.join(folder, "synthdefs"), exist_ok=True)
    ok = True
    for name in a.units:
        script, osc, channels = WORKS[name](folder)
        with open(os.path.join(folder, f"{name}.vok"), "w") as f:
            f.write(script)
        with open(os.path.join(folder, f"{name}.osc"), "wb") as f:
            f.write(osc)
        vok_wav = os.path.join(folder, f"{name}.vok.wav")
        sc_wav = os.path.join(folder, f"{name}.{server}.wav")
        run([a.vok, "render", os.path.join(folder, f"{name}.vok"), "-o", vok_wav, "--vectorsize",
             str(a.block), "--seed", "1", "--strict"], "vok render", folder,
            (0, 2) if name in REFUSING else (0,))
        core = "/usr/lib/SuperCollider/plugins"
        nrt = ["-N", os.path.join(folder, f"{name}.osc"), "_", sc_wav, str(RATE), "WAV", "float"]
        # supernova on one thread: the score's one synth needs no more.
        extra = ["-T", "1"] if server == "supernova" else []
        log = run([a.server] + nrt + ["-o", str(channels), "-i", "0", "-z", str(a.block),
                                      "-U", f"{core}:{a.plugins}"] + extra, server, folder)
        if unit_lines(log) != sorted(REFUSING.get(name, [])) or "not installed" in log:
            print(f"{name} ({server}, block {a.block}): lines not as expected:\n{log}")
            ok = False
        ok = compare(name, vok_wav, sc_wav, a.block, server) and ok
    if a.units == sorted(WORKS):
        ok = check_miswired(a, folder, server) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
