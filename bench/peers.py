#!/usr/bin/env python3
"""The steady-N work of bench/peers for four programs: the sound files they all read, a vok
render script, a Csound score with partikkel, a SuperCollider non-real-time score with
GrainBuf and one with vok's own units, VokTrain and VokCloud; the check that every render came out as long as asked and not silent; and the timing
of the renders, the programs taking turns."""

import argparse
import json
import math
import os
import random
import shlex
import struct
import subprocess
import sys
import time

from osc_score import osc_bundle, osc_message

RATE = 48000
BLOCK = 64
GRAIN_MS = 128.0  # 6144 samples at 48 kHz: N grains sound at N × 48000 / 6144 grains per second
WAVE_FRAMES = 2048
WINDOW_FRAMES = 1024
SAMPLE_FRAMES = 1 << 19
CPS = 440.0
MAX_GRAINS = 1100
SWEEP_SECONDS = 4

# The works of the busy-minus-idle method: (kind, grains per second, grain ms, sample, random
# lengths, reads). vok.density~ takes 64 grains at most: 800 grains of 80 ms a second keep its
# pool full. vok.cloud~ reads the sweep as the sample grains do, against GrainBuf reading it with
# the same interpolation (linear or cubic); vok.train~ plays 8000 pulsars a second of one formant
# at 440 Hz and 56.32 periods (128 ms), linear raw reads or its defaults (cubic, band-limited),
# against one GrainBuf per formant pulsaret reading the 440 Hz sine linearly.
BUSY_WORKS = {
    "pulsar1024": ("pulsar", 1024 / 0.128, 128.0, None, False, "linear"),
    "sample64": ("sample", 800.0, 80.0, "sweep.wav", False, "linear"),
    "sample64rnd": ("sample", 800.0, 80.0, "sweep.wav", True, "linear"),
    "cloud64": ("cloud", 800.0, 80.0, "sweep.wav", False, "linear"),
    "cloud64cubic": ("cloud", 800.0, 80.0, "sweep.wav", False, "cubic"),
    "train1024raw": ("train", 1024 / 0.128, 128.0, None, False, "linear"),
    "train1024": ("train", 1024 / 0.128, 128.0, None, False, "defaults"),
}
# The works Csound's partikkel plays too.
CSOUND_WORKS = ("pulsar", "sample", "count")
# GrainBuf's interpolation argument.
GRAINBUF_INTERP = {"linear": 2.0, "defaults": 2.0, "cubic": 4.0}
# Random lengths: 0.5 to 1.5 times the grain length (vok.density~'s setRndLength 1).
RND_LOW, RND_HIGH = 0.5, 1.5


def density(grains):
    return grains * RATE / (GRAIN_MS * RATE / 1000.0)


def write_wav(path, samples, rate=RATE):
    """A one-channel 32-bit float WAV file."""
    data = struct.pack(f"<{len(samples)}f", *samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """(channels, rate, frames, peak) of a 16-, 24- or 32-bit PCM or 32-bit float WAV file."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid, size = blob[pos : pos + 4], struct.unpack("<I", blob[pos + 4 : pos + 8])[0]
        body = blob[pos + 8 : pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if (
                fmt[0] == 0xFFFE
            ):  # extensible: the sub-format's first two bytes are the code
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    width = bits // 8
    count = len(data) // width
    if code == 3 and bits == 32:
        values = struct.unpack(f"<{count}f", data[: count * 4])
    elif code == 3 and bits == 64:
        values = struct.unpack(f"<{count}d", data[: count * 8])
    elif code == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{count}h", data[: count * 2])]
    elif code == 1 and bits == 32:
        values = [
            v / 2147483648.0 for v in struct.unpack(f"<{count}i", data[: count * 4])
        ]
    else:
        raise ValueError(f"{path}: WAV format {code}/{bits} bits not read here")
    peak = max((abs(v) for v in values), default=0.0)
    return channels, rate, count // channels, peak


def make_tables(folder):
    """The sound files every program reads."""
    two_pi = 2.0 * math.pi
    write_wav(
        os.path.join(folder, "sine.wav"),
        [math.sin(two_pi * i / WAVE_FRAMES) for i in range(WAVE_FRAMES)],
    )
    hann = [
        0.5 - 0.5 * math.cos(two_pi * i / WINDOW_FRAMES) for i in range(WINDOW_FRAMES)
    ]
    write_wav(os.path.join(folder, "hann.wav"), hann)
    # partikkel takes the window as an attack half and a decay half, each with its end point
    # (an extended guard point): the sustain holds the attack table's last value.
    hann.append(hann[0])
    write_wav(os.path.join(folder, "rise.wav"), hann[: WINDOW_FRAMES // 2 + 1])
    write_wav(os.path.join(folder, "fall.wav"), hann[WINDOW_FRAMES // 2 :])
    # GrainBuf reads a sound, not a period: one second holding 440 periods of the same sine.
    write_wav(
        os.path.join(folder, "sine440.wav"),
        [math.sin(two_pi * CPS * i / RATE) for i in range(RATE)],
    )
    rng = random.Random(1)
    write_wav(
        os.path.join(folder, "sample.wav"),
        [rng.uniform(-1.0, 1.0) for _ in range(SAMPLE_FRAMES)],
    )
    # A 4 s sine sweep from 50 Hz to 12 kHz, the sample of the busy-minus-idle works.
    low, high, frames = 50.0, 12000.0, SWEEP_SECONDS * RATE
    k = math.log(high / low)
    write_wav(
        os.path.join(folder, "sweep.wav"),
        [
            math.sin(two_pi * low * SWEEP_SECONDS / k * (math.exp(k * i / frames) - 1.0))
            for i in range(frames)
        ],
    )
    # A constant "sample": every grain adds its envelope alone, which counts the grains.
    write_wav(os.path.join(folder, "dc.wav"), [1.0] * SAMPLE_FRAMES)


def sample_file(work):
    """The sound a sample work reads: the noise, or the constant of the grain count."""
    return "dc.wav" if work == "count" else "sample.wav"


def vok_script(work, grains, seconds, rate=None, grain_ms=GRAIN_MS, sound=None, rnd=False,
               busy=True, overlap=None):
    """The vok tool's render script: one object, a steady stream, linear reading; not busy: the
    same object that never starts a grain."""
    pulsar = work == "pulsar"
    rate = density(grains) if rate is None else rate
    sound = sound or sample_file(work)
    lines = [
        f"# {work}: {grains} grains of {GRAIN_MS:g} ms, steady.",
        f"samplerate {RATE}",
        f"vectorsize {BLOCK}",
        f"duration {seconds}",
        "buffer hann file hann.wav",
    ]
    if pulsar:
        lines += [
            "buffer sine file sine.wav",
            "object g vok.pulsaret~ sine hann sine",
            f"at 0 g setCps {CPS:.1f}",
        ]
    else:
        lines += [
            f"buffer sample file {sound}",
            "object g vok.density~ sample hann",
            "at 0 g setPhase 0.25",
        ]
        if overlap:
            lines.append(f"at 0 g overlap {overlap}")
    lines += [
        f"at 0 g setLength {grain_ms:.1f}",
        f"at 0 g setDensity {rate:.4f}",
        "at 0 g setLevel 0.05",
        "at 0 g interp 1",
    ]
    if rnd:
        lines.append("at 0 g setRndLength 1")
    if busy:
        lines.append("at 0 g start 1")
    return "\n".join(lines) + "\n"


def voice_script(work, seconds, rate, grain_ms, sound, reads, busy):
    """The vok tool's render script of a vok.cloud~ or vok.train~ work: held signals, linear or
    cubic reads (vok.train~: linear raw or its defaults); not busy: a rate of 0, no grains."""
    rate = rate if busy else 0.0
    lines = [
        f"# {work}: {rate:g} grains a second of {grain_ms:g} ms, {reads} reads.",
        f"samplerate {RATE}",
        f"vectorsize {BLOCK}",
        f"duration {seconds}",
    ]
    if work == "cloud":
        interp = 1 if reads == "cubic" else 0
        lines += [
            f"buffer sample file {sound}",
            f"object c vok.cloud~ sample @voices 128 @interp {interp}",
            "signal c 2 constant 0.25",
            f"signal c 3 constant {rate:.4f}",
            f"signal c 5 constant {grain_ms:.1f}",
            "signal c 7 constant 0.05",
        ]
    else:
        raw = " @interp 0 @antialias 0" if reads == "linear" else ""
        cycles = CPS * grain_ms / 1000.0
        lines += [
            f"object t vok.train~ @voices 1100 @cycles {cycles:g}{raw}",
            f"signal t 1 constant {rate:.4f}",
            f"signal t 2 constant {CPS:.1f}",
        ]
    return "\n".join(lines) + "\n"


def csound_score(work, grains, seconds, rate=None, grain_ms=GRAIN_MS, sound=None, rnd=False,
                 busy=True):
    """partikkel with the same rate, grain length, window halves and linear reading; random
    lengths drawn anew every control period (about a grain's start at 800 a second); not busy:
    no grains."""
    pulsar = work == "pulsar"
    rate = density(grains) if rate is None else rate
    rate = rate if busy else 0.0
    sound = sound or sample_file(work)
    wave = '"sine.wav"' if pulsar else f'"{sound}"'
    frames = WAVE_FRAMES if pulsar else (
        SWEEP_SECONDS * RATE if sound == "sweep.wav" else SAMPLE_FRAMES
    )
    duration = (
        f"random:k({grain_ms * RND_LOW}, {grain_ms * RND_HIGH})" if rnd else f"{grain_ms}"
    )
    # kwavfreq × kwavekey is the number of passes through the table per second.
    wavfreq, wavekey = (CPS, 1.0) if pulsar else (1.0, RATE / frames)
    position = 0.0 if pulsar else 0.25
    return f"""<CsoundSynthesizer>
<CsOptions>
-d -m0 --format=wav:float
</CsOptions>
<CsInstruments>
sr = {RATE}
ksmps = {BLOCK}
nchnls = 2
0dbfs = 1
giwave  ftgen 0, 0, {frames}, -1, {wave}, 0, 0, 1
girise  ftgen 0, 0, {WINDOW_FRAMES // 2 + 1}, -1, "rise.wav", 0, 0, 1
gifall  ftgen 0, 0, {WINDOW_FRAMES // 2 + 1}, -1, "fall.wav", 0, 0, 1
gicos   ftgen 0, 0, 8192, 11, 1
; every grain between the two outputs, as a centred pan
gimask  ftgen 0, 0, 4, -2, 0, 0, 0.5
instr 1
  agrainrate = {rate:.4f}
  asamplepos = {position}
  kduration = {duration}
  a1, a2 partikkel agrainrate, 0, -1, a(0), 0, -1, girise, gifall, 0.75, 0.5, kduration, 0.05, \\
    -1, {wavfreq}, 0.5, -1, -1, a(0), -1, -1, gicos, 1, 1, 1, gimask, 0, giwave, giwave, giwave, \\
    giwave, -1, asamplepos, asamplepos, asamplepos, asamplepos, {wavekey}, {wavekey}, {wavekey}, \\
    {wavekey}, {MAX_GRAINS}
  outs a1, a2
endin
</CsInstruments>
<CsScore>
i 1 0 {seconds}
e
</CsScore>
</CsoundSynthesizer>
"""


def synthdef(pulsar, grains, rate=None, grain_ms=GRAIN_MS, rnd=False, busy=True, interp=2.0,
             position=None):
    """A compiled SynthDef (file format 2) of Out.ar(0, GrainBuf.ar(2, Impulse.ar(rate), dur,
    buffer 0, 1, pos, 2 (linear), 0 (centre), envelope buffer 1, maxGrains)); for pulsars the sum
    of two such GrainBufs on one trigger, reading buffers 0 and 2 (one per wave, as the vok
    pulsar reads two). With random lengths dur is TRand.ar(low, high, trigger); not busy: the
    GrainBufs' trigger is 0, so that the same graph runs without grains. `interp` is GrainBuf's
    (2 linear, 4 cubic); `position` its start, 0 for pulsars and 0.25 else by default."""
    rate = density(grains) if rate is None else rate
    seconds = grain_ms / 1000.0
    position = (0.0 if pulsar else 0.25) if position is None else position
    constants = [rate, 0.0, seconds, 1.0, position, interp, float(MAX_GRAINS)]
    if rnd:
        constants += [seconds * RND_LOW, seconds * RND_HIGH]
    c = {v: i for i, v in reversed(list(enumerate(constants)))}
    const = lambda v: struct.pack(">ii", -1, c[v])
    ugen = lambda name, rate, inputs, outputs, special=0: (
        struct.pack(">B", len(name))
        + name.encode()
        + struct.pack(">bii", rate, len(inputs), len(outputs))
        + struct.pack(">h", special)
        + b"".join(inputs)
        + b"".join(struct.pack(">b", r) for r in outputs)
    )
    audio = 2
    out_of = lambda index, channel=0: struct.pack(">ii", index, channel)
    ugens = [ugen("Impulse", audio, [const(rate), const(0.0)], [audio])]
    trigger = out_of(0) if busy else const(0.0)
    duration = const(seconds)
    if rnd:
        ugens.append(
            ugen("TRand", audio, [const(seconds * RND_LOW), const(seconds * RND_HIGH), out_of(0)],
                 [audio])
        )
        duration = out_of(len(ugens) - 1)
    grain_buf = lambda buffer: ugen(
        "GrainBuf",
        audio,
        [
            trigger,
            duration,
            const(buffer),
            const(1.0),
            const(position),
            const(interp),
            const(0.0),
            const(1.0),
            const(float(MAX_GRAINS)),
        ],
        [audio, audio],
    )
    output = lambda left, right: ugen("Out", audio, [const(0.0), left, right], [])
    first = len(ugens)
    ugens.append(grain_buf(0.0))
    if pulsar:
        # Special index 0 of BinaryOpUGen: addition.
        add = lambda channel: ugen(
            "BinaryOpUGen",
            audio,
            [out_of(first, channel), out_of(first + 1, channel)],
            [audio],
        )
        ugens += [
            grain_buf(2.0),
            add(0),
            add(1),
            output(out_of(first + 2), out_of(first + 3)),
        ]
    else:
        ugens += [output(out_of(first, 0), out_of(first, 1))]
    name = b"vokpeer"
    out = b"SCgf" + struct.pack(">ih", 2, 1) + struct.pack(">B", len(name)) + name
    out += struct.pack(">i", len(constants)) + b"".join(
        struct.pack(">f", v) for v in constants
    )
    out += struct.pack(">ii", 0, 0)  # no parameters, no parameter names
    out += struct.pack(">i", len(ugens)) + b"".join(ugens) + struct.pack(">h", 0)
    return out


def supercollider_score(work, grains, seconds, folder, sound=None, **shape):
    pulsar = work == "pulsar"
    if work == "train":
        # One GrainBuf, reading the sine from its start.
        sound, shape = "sine440.wav", dict(shape, position=0.0)
    sound = os.path.join(folder, "sine440.wav" if pulsar else sound or sample_file(work))
    start = [
        osc_message("/b_allocRead", 0, sound),
        osc_message("/b_allocRead", 1, os.path.join(folder, "hann.wav")),
        # The second wave of a pulsar: the same sound in a buffer of its own.
        osc_message("/b_allocRead", 2, sound),
        osc_message("/d_recv", synthdef(pulsar, grains, **shape)),
        osc_message("/s_new", "vokpeer", 1000, 0, 0),
    ]
    return osc_bundle(0.0, start) + osc_bundle(
        float(seconds), [osc_message("/c_set", 0, 0)]
    )


def vok_unit_synthdef(work, grains):
    """A compiled SynthDef (file format 2) of the same work by vok's own units inside scsynth:
    VokTrain (one formant at CPS, as many periods as last GRAIN_MS, the built-in sine and hann,
    linear reading) for pulsars, VokCloud (the sample at 0.25, GRAIN_MS grains, hann, linear
    reading) for sample grains, each at level 0.05 into two channels."""
    pulsar = work == "pulsar"
    constants = []

    def const(v):
        v = struct.unpack(">f", struct.pack(">f", v))[0]
        if v not in constants:
            constants.append(v)
        return struct.pack(">ii", -1, constants.index(v))

    audio = 2
    if pulsar:
        # fundamental, 1 formant, CPS, sync, cycles, waveform, shape, attack, decay,
        # probability, burst, antialias, interp (linear), pan layout, seed, reset, voices, no
        # waveform or envelope buffer, amp, pan, formant on, no channel masking
        cycles = CPS * GRAIN_MS / 1000.0
        inputs = [density(grains), 1, CPS, 0, cycles, 0, 1, 0.25, 0.25, 1, 0, 0, 1, 0, 0, 1, 0]
        inputs += [MAX_GRAINS, -1, -1, 0.05, 0.5, 1, 0, 0]
        name, outputs = "VokTrain", 4
    else:
        # live input, position, rate, pitch, length, pan, amp, trigger, buffer 0, window hann,
        # no window buffer, voices, buffer (not live), ring, freeze, steal, interp (linear),
        # chanmode, channel, pan layout, share, random ranges, jitter, reverse, root, seed, scale
        inputs = [0, 0.25, density(grains), 0, GRAIN_MS, 0.5, 0.05, 0, 0, 0, -1, MAX_GRAINS]
        inputs += [0, 5, 0, 0, 0, 0, 1, 0, 0.5] + [0] * 9 + [0]
        name, outputs = "VokCloud", 2
    ins = b"".join(const(float(v)) for v in inputs)
    unit = struct.pack(">B", len(name)) + name.encode()
    unit += struct.pack(">biih", audio, len(inputs), outputs, 0) + ins + bytes([audio] * outputs)
    out_inputs = const(0.0) + struct.pack(">ii", 0, 0) + struct.pack(">ii", 0, 1)
    out_unit = b"\x03Out" + struct.pack(">biih", audio, 3, 0, 0) + out_inputs
    sd = b"SCgf" + struct.pack(">ih", 2, 1) + struct.pack(">B", 7) + b"vokpeer"
    sd += struct.pack(">i", len(constants)) + b"".join(struct.pack(">f", c) for c in constants)
    sd += struct.pack(">ii", 0, 0) + struct.pack(">i", 2) + unit + out_unit + struct.pack(">h", 0)
    return sd


def vok_unit_score(work, grains, seconds, folder):
    start = [
        osc_message("/b_allocRead", 0, os.path.join(folder, sample_file(work))),
        osc_message("/d_recv", vok_unit_synthdef(work, grains)),
        osc_message("/s_new", "vokpeer", 1000, 0, 0),
    ]
    return osc_bundle(0.0, start) + osc_bundle(
        float(seconds), [osc_message("/c_set", 0, 0)]
    )


def make(folder, work, grains, seconds, tag=None):
    tag = tag or f"{work}{grains}"
    with open(os.path.join(folder, f"{tag}.vok"), "w") as f:
        f.write(vok_script(work, grains, seconds))
    with open(os.path.join(folder, f"{tag}.csd"), "w") as f:
        f.write(csound_score(work, grains, seconds))
    with open(os.path.join(folder, f"{tag}.osc"), "wb") as f:
        f.write(supercollider_score(work, grains, seconds, folder))
    with open(os.path.join(folder, f"{tag}.scvok.osc"), "wb") as f:
        f.write(vok_unit_score(work, grains, seconds, folder))


def make_busy(folder, name, seconds, count=False):
    """A busy-minus-idle work's renders: NAME.busy and NAME.idle for each program; with count,
    NAME.count, the busy work on the constant sample, whose level counts the grains."""
    kind, rate, grain_ms, sound, rnd, reads = BUSY_WORKS[name]
    variants = (
        [("count", True, "dc.wav")] if count else [("busy", True, sound), ("idle", False, sound)]
    )
    for variant, busy, source in variants:
        tag = f"{name}.{variant}"
        shape = dict(rate=rate, grain_ms=grain_ms, rnd=rnd, busy=busy)
        with open(os.path.join(folder, f"{tag}.vok"), "w") as f:
            if kind in CSOUND_WORKS:
                f.write(vok_script(kind, 0, seconds, sound=source, overlap=64, **shape))
            else:
                f.write(voice_script(kind, seconds, rate, grain_ms, source, reads, busy))
        if kind in CSOUND_WORKS:
            with open(os.path.join(folder, f"{tag}.csd"), "w") as f:
                f.write(csound_score(kind, 0, seconds, sound=source, **shape))
        with open(os.path.join(folder, f"{tag}.osc"), "wb") as f:
            f.write(
                supercollider_score(
                    kind, 0, seconds, folder, sound=source, interp=GRAINBUF_INTERP[reads], **shape
                )
            )


def check(path, seconds):
    channels, rate, frames, peak = read_wav(path)
    problems = []
    if channels != 2 or rate != RATE:
        problems.append(f"{channels} channels at {rate} Hz, not 2 at {RATE}")
    if abs(frames - seconds * RATE) > RATE // 10:
        problems.append(f"{frames} frames, not about {int(seconds * RATE)}")
    if not peak > 0.0:
        problems.append("silent")
    if problems:
        print(f"peers: {path}: " + "; ".join(problems), file=sys.stderr)
        return 1
    return 0


# What one grain adds to the left output of a "count" render, on average over its life: level or
# amplitude, times the envelope's mean, times the left gain.
GRAIN_MEAN = {
    "vok": 0.05
    * 0.5
    * 1.0,  # level; Hann window over the whole life; random pan of width 0
    "csound": 0.05
    * (0.75 + 0.25 * 0.5)
    * 1.0,  # kamp; Hann halves around a 0.75 sustain; mask
    "scsynth": 1.0 * 0.5 * math.sqrt(0.5),  # no gain; Hann envelope; centred pan
    "scvok": 0.05 * 0.5 * math.sqrt(0.5),  # amplitude; Hann window; centred equal-power pan
}


def count_grains(path, program):
    """The number of grains sounding in a "count" render, from its mean level after the first
    half second."""
    with open(path, "rb") as f:
        blob = f.read()
    start = blob.index(b"data") + 8
    size = struct.unpack("<I", blob[start - 4 : start])[0]
    values = struct.unpack(f"<{size // 4}f", blob[start : start + size // 4 * 4])
    left = values[0::2][RATE // 2 :]
    return sum(left) / len(left) / GRAIN_MEAN[program]


def run_once(command):
    """Wall and CPU seconds (user and system, of the program and its threads) of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(
        shlex.split(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"failed: {command}")
    return wall, usage.ru_utime + usage.ru_stime


def time_programs(out, runs, warmup, programs):
    """Runs every program once a round, in an order that turns round by round, so that a slow
    spell of a shared machine falls on all of them alike; writes each one's times as JSON."""
    names = [name for name, _ in programs]
    times = {name: {"times": [], "cpu": []} for name in names}
    for round_ in range(warmup + runs):
        turn = round_ % len(programs)
        for name, command in programs[turn:] + programs[:turn]:
            wall, cpu = run_once(command)
            if round_ >= warmup:
                times[name]["times"].append(wall)
                times[name]["cpu"].append(cpu)
    with open(out, "w") as f:
        json.dump({"results": [dict(command=n, **times[n]) for n in names]}, f)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="what", required=True)
    t = sub.add_parser("tables")
    t.add_argument("folder")
    m = sub.add_parser("make")
    m.add_argument("folder")
    m.add_argument("work", choices=["pulsar", "sample", "count"])
    m.add_argument("grains", type=int)
    m.add_argument("seconds", type=float)
    m.add_argument("--tag", help="the files' name, WORKGRAINS by default")
    b = sub.add_parser("make-busy", help="the busy and idle renders of a busy-minus-idle work")
    b.add_argument("folder")
    b.add_argument("work", choices=sorted(BUSY_WORKS))
    b.add_argument("seconds", type=float)
    b.add_argument("--count", action="store_true", help="the busy work on the constant sample")
    g = sub.add_parser("count", help="the grain count of a count render, checked")
    g.add_argument("wav")
    g.add_argument("program", choices=sorted(GRAIN_MEAN))
    g.add_argument("grains", type=int)
    g.add_argument("--tolerance", type=float, default=0.05, help="relative, 0.05 by default")
    r = sub.add_parser("time", help="the programs' wall and CPU times, taking turns")
    r.add_argument("json")
    r.add_argument("--runs", type=int, default=5)
    r.add_argument("--warmup", type=int, default=1)
    r.add_argument("programs", nargs="+", help="NAME=COMMAND")
    c = sub.add_parser("check")
    c.add_argument("wav")
    c.add_argument("seconds", type=float)
    a = p.parse_args()
    if a.what == "tables":
        make_tables(a.folder)
        return 0
    if a.what == "make":
        make(a.folder, a.work, a.grains, a.seconds, a.tag)
        return 0
    if a.what == "make-busy":
        make_busy(a.folder, a.work, a.seconds, a.count)
        return 0
    if a.what == "time":
        programs = [tuple(p.split("=", 1)) for p in a.programs]
        try:
            time_programs(a.json, a.runs, a.warmup, programs)
        except RuntimeError as e:
            print(f"peers: {e}", file=sys.stderr)
            return 1
        return 0
    if a.what == "count":
        n = count_grains(a.wav, a.program)
        print(f"{a.program} {n:.1f}")
        if abs(n - a.grains) > a.tolerance * a.grains:
            print(
                f"peers: {a.program} sounds {n:.1f} grains, not {a.grains}",
                file=sys.stderr,
            )
            return 1
        return 0
    return check(a.wav, a.seconds)


if __name__ == "__main__":
    sys.exit(main())
