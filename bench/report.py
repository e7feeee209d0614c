#!/usr/bin/env python3
"""Compact tables of a vok_bench run (Google Benchmark JSON with aggregates), of a callgrind
profile of the renderers, and of the peers' timings (bench/peers.py time)."""

import argparse
import json
import re
import statistics
import sys
from collections import defaultdict

SAMPLE_RATE = 48000.0
BLOCK = 64


def load_aggregates(path):
    """{benchmark name: {aggregate: entry}} from a Google Benchmark JSON file."""
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        if "error_occurred" in b and b["error_occurred"]:
            continue
        runs[b["run_name"]][b["aggregate_name"]] = b
    return data["context"], runs


def ns_per_item(agg):
    """Median, smallest and largest nanoseconds per item (grain-sample) over the repetitions."""
    rate = lambda a: agg[a].get("items_per_second", 0.0)
    if not rate("min") > 0.0:
        return None
    return 1e9 / rate("median"), 1e9 / rate("max"), 1e9 / rate("min")


def counter(agg, name, which="median"):
    return agg[which][name]


def per_item(agg, digits):
    """Median nanoseconds per grain-sample, or empty without grains."""
    t = ns_per_item(agg)
    return f"{t[0]:.{digits}f}" if t else ""


def ratios(a, b):
    """The ratio of two (median, min, max) triples' medians, then of their minima."""
    return f"{a[0] / b[0]:.2f}; {a[1] / b[1]:.2f}"


def spread(median, low, high, digits=1):
    return f"{median:.{digits}f} [{low:.{digits}f}–{high:.{digits}f}]"


def table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)


def machine(context):
    caches = ", ".join(
        f"L{c['level']} {c['size'] // 1024} KiB" + (f" ×{c['num_sharing']}" if False else "")
        for c in context.get("caches", [])
        if c["type"] in ("Data", "Unified")
    )
    load = context.get("load_avg", [])
    return (
        f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz; caches {caches}; "
        f"load average {', '.join(f'{x:.1f}' for x in load)} at start; {context.get('date')}"
    )


def renderer_table(runs):
    rows = []
    keys = sorted(
        {tuple(n.split("/")[1:2] + n.split("/")[3:5]) for n in runs if n.startswith("render/")},
        key=lambda k: (k[0] != "pulsaret", k[2] != "2048", k[1]),
    )
    for voice, mode, frames in keys:
        cell = {}
        for path in ("fast", "guarded", "floor", "floor-shared"):
            name = f"render/{voice}/{path}/{mode}/{frames}"
            if name in runs:
                cell[path] = ns_per_item(runs[name])
        if not all(p in cell for p in ("fast", "guarded", "floor")):
            continue
        # The tightest floor: the waves located once where the renderer does so.
        floor = min(cell["floor"], cell.get("floor-shared", cell["floor"]), key=lambda t: t[0])
        fits = "fits" if int(frames) <= 4096 else "beyond L3"
        rows.append(
            [
                voice,
                "linear" if mode == "interp" else "lower frame",
                f"{frames} ({fits})",
                spread(*cell["fast"]),
                spread(*cell["guarded"]),
                spread(*cell["floor"]),
                spread(*cell["floor-shared"]) if "floor-shared" in cell else "",
                ratios(cell["fast"], floor),
                ratios(cell["guarded"], cell["fast"]),
            ]
        )
    return table(
        [
            "voice",
            "reading",
            "table frames",
            "fast ns/sample",
            "guarded ns/sample",
            "floor ns/sample",
            "floor, waves located once",
            "fast/lower floor: medians; minima",
            "guarded/fast: medians; minima",
        ],
        rows,
    )


def render_kernel_table(runs):
    """The render benchmarks' kernel paths beside the fast path and the tightest floor."""
    rows = []
    kernels = ("avx2", "avx512", "neon")
    present = [k for k in kernels if any(n.split("/")[2:3] == [k] for n in runs)]
    keys = sorted(
        {tuple(n.split("/")[1:2] + n.split("/")[3:5]) for n in runs if n.startswith("render/")},
        key=lambda k: (k[0] != "pulsaret", k[2] != "2048", k[1]),
    )
    for voice, mode, frames in keys:
        get = lambda path: runs.get(f"render/{voice}/{path}/{mode}/{frames}")
        if not (get("fast") and get("floor")) or not any(get(k) for k in present):
            continue
        fast = ns_per_item(get("fast"))
        floors = [ns_per_item(get(f)) for f in ("floor", "floor-shared") if get(f)]
        floor = min(floors, key=lambda t: t[0])
        row = [
            voice,
            "linear" if mode == "interp" else "lower frame",
            frames,
            spread(*fast, 2),
            spread(*floor, 2),
        ]
        for k in present:
            row.append(spread(*ns_per_item(get(k)), 2) if get(k) else "")
        for k in present:
            row.append(ratios(fast, ns_per_item(get(k))) if get(k) else "")
        rows.append(row)
    return table(
        ["voice", "reading", "table frames", "scalar fast ns/sample", "floor ns/sample"]
        + [f"{k} ns/sample" for k in present]
        + [f"fast/{k}: medians; minima" for k in present],
        rows,
    )


def kernel_table(runs):
    """ns per grain-sample of each kernel path at a steady grain count, and its speed-up."""
    cells = defaultdict(dict)
    for name in runs:
        if name.startswith("kernel/"):
            _, voice, grains, mode, path = name.split("/")
            cells[(voice, int(grains), mode)][path] = ns_per_item(runs[name])
    paths = [p for p in ("scalar", "avx2", "avx512", "neon") if any(p in c for c in cells.values())]
    rows = []
    for (voice, grains, mode), cell in sorted(
        cells.items(), key=lambda kv: (kv[0][0] != "pulsaret", kv[0][1], kv[0][2])
    ):
        if "scalar" not in cell:
            continue
        row = [voice, str(grains), "linear" if mode == "interp" else "lower frame"]
        for p in paths:
            row.append(spread(*cell[p], 2) if p in cell else "")
        for p in paths[1:]:
            row.append(ratios(cell["scalar"], cell[p]) if p in cell else "")
        rows.append(row)
    return table(
        ["voice", "grains", "reading"]
        + [f"{p} ns/grain-sample" for p in paths]
        + [f"scalar/{p}: medians; minima" for p in paths[1:]],
        rows,
    )


def parse(name):
    kind, voice, grains, mode, block = name.split("/")
    return kind, voice, int(grains), mode, int(block)


def steady_table(runs):
    rows = []
    names = [n for n in runs if n.startswith("engine/") and parse(n)[4] == BLOCK]
    for name in sorted(names, key=lambda n: (parse(n)[1] != "pulsaret", parse(n)[3], parse(n)[2])):
        _, voice, grains, mode, block = parse(name)
        agg = runs[name]
        cpu = counter(agg, "cpu_per_s") * 1000.0
        cpu_lo, cpu_hi = (
            counter(agg, "cpu_per_s", "min") * 1000,
            counter(agg, "cpu_per_s", "max") * 1000,
        )
        digits = 3 if cpu < 1 else (2 if cpu < 10 else 1)
        row = [
            voice,
            "linear" if mode == "interp" else "lower frame",
            str(grains),
            f"{counter(agg, 'grains'):.0f}",
            spread(cpu, cpu_lo, cpu_hi, digits),
            f"{counter(agg, 'rtf'):.1f}",
            f"{agg['median']['cpu_time'] / 1000.0:.2f}",
            per_item(agg, 1),
        ]
        plugin = runs.get(name.replace("engine/", "plugin/", 1))
        if plugin:
            pcpu = counter(plugin, "cpu_per_s") * 1000.0
            row += [
                spread(
                    pcpu,
                    counter(plugin, "cpu_per_s", "min") * 1000,
                    counter(plugin, "cpu_per_s", "max") * 1000,
                    digits,
                ),
                f"{plugin['median']['cpu_time'] / 1000.0:.2f}",
                f"{pcpu / cpu:.2f}",
            ]
        else:
            row += ["", "", ""]
        rows.append(row)
    return table(
        [
            "voice",
            "reading",
            "grains asked",
            "grains sounding",
            "CPU ms per s of audio",
            "real-time factor",
            "µs per block",
            "ns per grain-sample",
            "plug-in CPU ms per s",
            "plug-in µs per block",
            "plug-in/engine",
        ],
        rows,
    )


def block_table(runs):
    rows = []
    names = [
        n for n in runs if n.startswith("engine/") and parse(n)[2] == 64 and parse(n)[3] == "interp"
    ]
    for name in sorted(names, key=lambda n: (parse(n)[1] != "pulsaret", parse(n)[4])):
        _, voice, grains, mode, block = parse(name)
        agg = runs[name]
        per_block = agg["median"]["cpu_time"] / 1000.0  # microseconds (time unit ns)
        rows.append(
            [
                voice,
                str(block),
                f"{per_block:.1f}",
                f"{counter(agg, 'cpu_per_s') * 1000:.1f}",
                per_item(agg, 2),
            ]
        )
    return table(
        ["voice", "block length", "µs per block", "CPU ms per s of audio", "ns per grain-sample"],
        rows,
    )


def grains_table(runs):
    rows = []
    names = [
        n
        for n in runs
        if n.startswith("engine/") and parse(n)[4] == BLOCK and parse(n)[3] == "interp"
    ]
    for name in sorted(names, key=lambda n: (parse(n)[1] != "pulsaret", parse(n)[2])):
        _, voice, grains, mode, block = parse(name)
        agg = runs[name]
        rows.append(
            [
                voice,
                f"{counter(agg, 'grains'):.0f}",
                f"{agg['median']['cpu_time'] / 1000.0:.2f}",
                per_item(agg, 2),
            ]
        )
    return table(
        ["voice", "grains sounding", "µs per 64-sample block", "ns per grain-sample"], rows
    )


def beside_table(runs, prefix, reference, names, with_voices, columns):
    """A new voice beside the voice it grows from, at the same grain counts: rows of
    PREFIX/VOICE/GRAINS/MODE/BLOCK, the reference's row first, each other row with its time over
    the reference's linear one. NAMES maps the voices to their objects; WITH_VOICES adds the
    asked grain count as a column; COLUMNS are the headings."""
    rows = []
    found = [n for n in runs if n.startswith(prefix + "/")]
    for name in sorted(found, key=lambda n: (parse(n)[2], parse(n)[1] != reference, parse(n)[3])):
        _, voice, grains, mode, block = parse(name)
        agg = runs[name]
        base = runs.get(f"{prefix}/{reference}/{grains}/interp/{block}")
        ratio = ""
        if base and voice != reference:
            ratio = f"{agg['median']['cpu_time'] / base['median']['cpu_time']:.2f}"
        rows.append(
            [names[voice], "cubic" if mode == "cubic" else "linear"]
            + ([str(grains)] if with_voices else [])
            + [
                f"{counter(agg, 'grains'):.0f}",
                spread(
                    counter(agg, "cpu_per_s") * 1000,
                    counter(agg, "cpu_per_s", "min") * 1000,
                    counter(agg, "cpu_per_s", "max") * 1000,
                    1,
                ),
                per_item(agg, 2),
                ratio,
            ]
        )
    return table(columns, rows)


def voices_table(runs):
    return beside_table(
        runs,
        "voices",
        "density",
        {"density": "vok.density~", "cloud": "vok.cloud~"},
        True,
        [
            "voice",
            "reading",
            "voices",
            "grains sounding",
            "CPU ms per s of audio",
            "ns per grain-sample",
            "time/vok.density~'s",
        ],
    )


def trains_table(runs):
    return beside_table(
        runs,
        "trains",
        "pulsaret",
        {"pulsaret": "vok.pulsaret~", "train": "vok.train~"},
        False,
        [
            "voice",
            "reading",
            "pulsarets sounding",
            "CPU ms per s of audio",
            "ns per pulsaret-sample",
            "time/vok.pulsaret~'s",
        ],
    )


def bench_report(path):
    context, runs = load_aggregates(path)
    reps = next(iter(next(iter(runs.values())).values())).get("repetitions", "?") if runs else "?"
    print(f"Machine: {machine(context)}")
    print(f"Medians of {reps} repetitions, [smallest–largest] repetition; CPU time.\n")
    sections = [
        ("Renderer alone, 64 grains × 4096 samples in 64-sample calls", renderer_table),
        (
            "The vector kernels through the engine's grain loop, 64 grains × 4096 samples in "
            "64-sample blocks, beside the scalar fast path and the floor",
            render_kernel_table,
        ),
        ("Each kernel path at a steady grain count, 48 kHz, 64-sample blocks", kernel_table),
        (
            "Whole engine and plug-in at a steady grain count, 48 kHz, 64-sample blocks",
            steady_table,
        ),
        ("Cost per block against the grain count (linear reading, 64-sample blocks)", grains_table),
        ("Cost per block against the block length (64 grains, linear reading)", block_table),
        (
            "The cloud voice beside the density voice at large voice counts (64-sample blocks)",
            voices_table,
        ),
        (
            "The train voice beside the pulsaret voice at the same pulsaret count (64-sample blocks)",
            trains_table,
        ),
    ]
    for title, make in sections:
        text = make(runs)
        if text.count("\n") > 1:
            print(f"\n{title}:\n\n{text}")


def callgrind_costs(path):
    """{function name: (inclusive Ir of its calls, calls)} from a callgrind output file."""
    names = {}
    calls = defaultdict(int)
    cost = defaultdict(int)
    pending = None
    expect_cost = False
    with open(path) as f:
        for line in f:
            m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2).strip()
                pending = m.group(1) if line.startswith("cfn=") else None
                continue
            m = re.match(r"calls=(\d+)", line)
            if m and pending:
                calls[pending] += int(m.group(1))
                expect_cost = True
                continue
            if expect_cost:
                parts = line.split()
                if len(parts) >= 2:
                    cost[pending] += int(parts[1])
                expect_cost = False
    return {names.get(k, k): (cost[k], calls[k]) for k in calls}


def profile_report(entries):
    """entries: LABEL=FILE:SAMPLES_PER_CALL:FUNCTION-REGEX ..."""
    rows = []
    for entry in entries:
        label, rest = entry.split("=", 1)
        path, per_call, pattern = rest.split(":", 2)
        found = [(n, c) for n, c in callgrind_costs(path).items() if re.search(pattern, n)]
        ir = sum(c[0] for _, c in found)
        calls = sum(c[1] for _, c in found)
        if calls:
            rows.append([label, f"{ir / (calls * float(per_call)):.1f}"])
    print(table(["case", "instructions per grain-sample"], rows))


def peers_report(path, label, startup_path=None, seconds=None):
    """Wall and CPU times of each program and, given the start-up render, the CPU time per
    second of audio once start-up is taken off, each with its ratio to vok's."""

    def load(p):
        with open(p) as f:
            return {r["command"]: r for r in json.load(f)["results"]}

    runs = load(path)
    startup = load(startup_path) if startup_path else {}
    median = lambda program, kind: statistics.median(runs[program][kind])
    net = {}
    for program in runs:
        if program in startup and seconds:
            before = statistics.median(startup[program]["cpu"])
            net[program] = (median(program, "cpu") - before) / seconds
    rows = []
    for program, r in runs.items():
        row = [
            program,
            spread(median(program, "times"), min(r["times"]), max(r["times"]), 3),
            spread(median(program, "cpu"), min(r["cpu"]), max(r["cpu"]), 3),
            f"{median(program, 'cpu') / median('vok', 'cpu'):.2f}",
        ]
        if net:
            row += [f"{net[program] * 1000:.1f}", f"{net[program] / net['vok']:.2f}"]
        rows.append(row)
    header = ["program", "wall s, median [min–max]", "CPU s, median [min–max]", "CPU ÷ vok"]
    if net:
        header += ["CPU ms per s of audio, less start-up", "÷ vok"]
    print(f"{label}:\n")
    print(table(header, rows))


def busy_idle_report(path, label, seconds, grains, counts):
    """The busy-minus-idle method: each program's CPU time (user and system) of the busy render
    less that of the idle one in the same round, its median over the rounds, per grain-sample
    (the grains the program was counted sounding, else `grains`, over `seconds` at 48 kHz); and
    the ratios of vok's to SuperCollider's and of Csound's to vok's."""
    with open(path) as f:
        runs = {r["command"]: r for r in json.load(f)["results"]}
    programs = [c[: -len(":busy")] for c in runs if c.endswith(":busy")]
    ns = {}
    rows = []
    for program in programs:
        busy, idle = runs[f"{program}:busy"]["cpu"], runs[f"{program}:idle"]["cpu"]
        sounding = counts.get(program, grains)
        per = SAMPLE_RATE * seconds * sounding
        net = [(b - i) / per * 1e9 for b, i in zip(busy, idle)]
        ns[program] = statistics.median(net)
        rows.append(
            [
                program,
                f"{statistics.median(busy):.3f}",
                f"{statistics.median(idle):.3f}",
                f"{sounding:.1f}",
                spread(ns[program], min(net), max(net), 2),
            ]
        )
    print(f"{label}:\n")
    header = ["program", "busy CPU s", "idle CPU s", "grains", "ns per grain-sample [min–max]"]
    print(table(header, rows))
    ratios = []
    for program in programs:
        if program.startswith("vok") and "scsynth" in ns:
            ratios.append(f"{program} ÷ SuperCollider {ns[program] / ns['scsynth']:.2f}")
        if program.startswith("vok") and "csound" in ns:
            ratios.append(f"Csound ÷ {program} {ns['csound'] / ns[program]:.2f}")
    for program in programs:
        if program.startswith("vok") and program != "vok" and "vok" in ns:
            ratios.append(f"vok ÷ {program} {ns['vok'] / ns[program]:.2f}")
    print("\n" + "; ".join(ratios))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="what", required=True)
    b = sub.add_parser("bench", help="tables of a vok_bench JSON file")
    b.add_argument("json")
    c = sub.add_parser("callgrind", help="instructions per grain-sample from callgrind files")
    c.add_argument("entries", nargs="+", help="LABEL=FILE:SAMPLES_PER_CALL:FUNCTION-REGEX")
    h = sub.add_parser("peers", help="a table of one bench/peers.py time JSON file")
    h.add_argument("json")
    h.add_argument("label")
    h.add_argument("--startup", help="times of the start-up render")
    h.add_argument("--seconds", type=float, help="seconds of audio of the timed render")
    i = sub.add_parser("busy-idle", help="the busy-minus-idle table of one time JSON file")
    i.add_argument("json")
    i.add_argument("label")
    i.add_argument("--seconds", type=float, required=True, help="seconds of audio rendered")
    i.add_argument("--grains", type=float, required=True, help="grains the work keeps sounding")
    i.add_argument("--count", action="append", default=[], help="PROGRAM=GRAINS as counted")
    a = p.parse_args()
    if a.what == "busy-idle":
        counts = {k: float(v) for k, v in (c.split("=", 1) for c in a.count)}
        busy_idle_report(a.json, a.label, a.seconds, a.grains, counts)
    elif a.what == "bench":
        bench_report(a.json)
    elif a.what == "callgrind":
        profile_report(a.entries)
    else:
        peers_report(a.json, a.label, a.startup, a.seconds)


if __name__ == "__main__":
    sys.exit(main())
