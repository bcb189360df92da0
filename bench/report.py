#!/usr/bin/env python3
"""Usage: bench/report.py RESULTS_JSON OUT_DIR [--compiler TEXT]

Reads collector_bench's JSON output and writes to OUT_DIR:
  results.md           ratios of the library over its limits per size, with the
                       targets (fastest and median repetitions), instruction
                       counts and their ratios, the times behind them, memory
                       per record and the peak of a Load by file shape
  machine.md           the machine and tools the run used
  cost_per_record.png  cost per record over the number of records (gnuplot)
The ratio table is also printed. Python standard library only.
"""

import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (row label, benchmark family, library side, limit side, {records: max ratio})
#
# Why the targets are what they are:
# - Load and Save, 1.25 at 100,000 records: jsoncpp's parse or write is the
#   floor any loader or saver on it pays; the library adds one record (one
#   allocation) per element, the identity switch and the durable replace. A
#   quarter over the floor keeps the library's own work well below jsoncpp's;
#   100,000 records is a large appliance's registry, past the sizes where the
#   switch's fixed cost dominates.
# - RecordQuery, 1.5 at 10 records and 1.2 from 1,000: a search is counted on
#   every query the service runs, so the registry's scan must stay close to a
#   plain loop over the same shared records. At 10 records the whole scan is
#   a few nanoseconds and the call into the shared library (an exported
#   member, never inlined into the caller) is a large share of it; from 1,000
#   records the scan dominates and only 20 % is allowed for anything else.
PAIRS = [
    ("Load: registry / jsoncpp read, parse, free", "Load", "registry", "jsoncpp",
     {100000: 1.25}),
    ("Load: registry / jsoncpp read, parse (tree kept)", "Load", "registry", "jsoncpp_kept", {}),
    ("Load and destroy: registry / jsoncpp read, parse, free", "Load", "registry_destroyed",
     "jsoncpp", {}),
    ("Save: registry / Dump, jsoncpp write", "Save", "registry", "jsoncpp", {100000: 1.25}),
    ("RecordQuery: registry / bare scan", "RecordQuery", "registry", "bare_scan",
     {10: 1.5, 1000: 1.2, 100000: 1.2, 1000000: 1.2}),
]
# Instructions executed, counted by callgrind: (row label, family, library
# side, limit side, {records: max ratio}). The machine's load does not move
# them, so they are the figures a change is held to; the targets are the time
# targets above, for the same reasons.
INSTRUCTION_PAIRS = [
    ("Load: registry / jsoncpp read, parse, free", "LoadInstructions", "registry", "jsoncpp",
     {100000: 1.25}),
    ("Save: registry / Dump, jsoncpp write", "SaveInstructions", "registry", "jsoncpp",
     {100000: 1.25}),
]
# Every timed benchmark once, in table and chart order: (family, side).
TIMED = [(family, side) for _, family, lib, limit, _ in PAIRS for side in (lib, limit)]
TIMED = [key for i, key in enumerate(TIMED) if key not in TIMED[:i]]
# Bytes per record, the registry's. A record and its ownership count are one
# allocation (std::make_shared: a 16-byte control block and the 8-byte record,
# a 32-byte malloc chunk on 64-bit), and the list holds a 16-byte shared
# pointer per record with up to twice that in spare capacity: 48 to 64 bytes.
MEMORY_TARGET = 64.0
MEMORY_JUDGED_FROM = 100000  # below this a page (4096 bytes) blurs the figure

NAME = re.compile(r"^(?P<family>[A-Za-z]+)/(?P<side>[a-z_]+)/(?P<records>\d+)(/|$)")
SHAPE = re.compile(r"^MemoryShape/(?P<shape>[a-z0-9_]+)(/|$)")
# What a Load of a shape ended in, by the counter "code".
OUTCOMES = {0: "loaded", 120: "parsed, not records (120)", 504: "refused unparsed (504)"}


def load_runs(path):
    """(context, {(family, side, records): run}, the same for medians, shapes).

    The first holds the fastest of repeated runs (or the one run), the second
    their medians; shapes is [(shape, run)] in the order the benchmark lists
    them, whatever order the interleaved runs took."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    fastest, medians, shapes = {}, {}, []
    for b in data.get("benchmarks", []):
        shape = SHAPE.match(b.get("run_name", b["name"]))
        if shape and not b.get("error_occurred"):
            shapes.append((shape["shape"], b))
            continue
        match = NAME.match(b.get("run_name", b["name"]))
        if not match or b.get("error_occurred"):
            continue
        key = (match["family"], match["side"], int(match["records"]))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "min":
                fastest[key] = b
            elif b.get("aggregate_name") == "median":
                medians[key] = b
        elif b.get("repetitions", 1) <= 1:
            fastest[key] = b
    shapes.sort(key=lambda item: item[1].get("family_index", 0))
    return data.get("context", {}), fastest, medians, shapes


def ns(run):
    return run["real_time"] * TO_NS[run.get("time_unit", "ns")]


def sizes_of(runs):
    timed = {family for _, family, _, _, _ in PAIRS}
    return sorted({records for (family, _, records) in runs if family in timed})


def fmt_per_record(value_ns):
    return f"{value_ns:,.0f}" if value_ns >= 100 else f"{value_ns:.3g}"


def fmt_time(value_ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if value_ns >= scale:
            return f"{value_ns / scale:.3g} {unit}"
    return f"{value_ns:.3g} ns"


def ratio_rows(runs, medians, sizes, pairs=PAIRS, measure=ns):
    """Rows of (label, [(ratio or None, median ratio or None, target or None)])."""
    def ratio(table, family, lib, limit, records):
        a = table.get((family, lib, records))
        b = table.get((family, limit, records))
        return measure(a) / measure(b) if a and b else None

    rows = []
    for label, family, lib, limit, targets in pairs:
        cells = []
        for records in sizes:
            cells.append((ratio(runs, family, lib, limit, records),
                          ratio(medians, family, lib, limit, records), targets.get(records)))
        rows.append((label, cells))
    return rows


def ratio_table(rows, sizes):
    head = "| library / limit | " + " | ".join(f"{n:,}" for n in sizes) + " |"
    lines = [head, "|---" * (len(sizes) + 1) + "|"]
    for label, cells in rows:
        out = []
        for ratio, median, target in cells:
            if ratio is None:
                out.append("—")
                continue
            if target is None:
                cell = f"{ratio:.2f}x"
            else:
                mark = "met" if ratio <= target else "MISSED"
                cell = f"**{ratio:.2f}x** (≤ {target}x: {mark})"
            if median is not None:
                cell += f", median {median:.2f}x"
            out.append(cell)
        lines.append(f"| {label} | " + " | ".join(out) + " |")
    return "\n".join(lines)


def instruction_table(runs):
    sizes = sorted({records for (family, _, records) in runs
                    if family in {f for _, f, _, _, _ in INSTRUCTION_PAIRS}})
    if not sizes:
        return None
    rows = ratio_rows(runs, {}, sizes, INSTRUCTION_PAIRS,
                      lambda run: run.get("instructions") or float("nan"))
    lines = [ratio_table(rows, sizes), "", "| benchmark | " +
             " | ".join(f"{n:,}" for n in sizes) + " |", "|---" * (len(sizes) + 1) + "|"]
    for _, family, lib, limit, _ in INSTRUCTION_PAIRS:
        for side in (lib, limit):
            cells = []
            for records in sizes:
                run = runs.get((family, side, records))
                cells.append(f"{run['instructions'] / 1e6:,.1f} M" if run and "instructions" in run
                             else "—")
            lines.append(f"| {family}/{side} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def shape_table(shapes):
    lines = ["| file | elements | text | Load | peak resident growth |", "|---|---|---|---|---|"]
    for shape, run in shapes:
        code = int(run.get("code", -1))
        lines.append(f"| {shape.replace('_', ' ')} | {run.get('elements', 0):,.0f} | "
                     f"{run.get('text_bytes', 0) / 1e6:.1f} MB | {OUTCOMES.get(code, code)} | "
                     f"{run.get('peak_bytes', 0) / 1e6:,.0f} MB |")
    return "\n".join(lines)


def time_table(runs, medians, sizes):
    lines = ["| benchmark | " + " | ".join(f"{n:,}" for n in sizes) + " |",
             "|---" * (len(sizes) + 1) + "|"]
    for family, side in TIMED:
        cells = []
        for records in sizes:
            run = runs.get((family, side, records))
            if run is None:
                cells.append("—")
                continue
            cell = f"{fmt_time(ns(run))}, {fmt_per_record(ns(run) / records)} ns/record"
            median = medians.get((family, side, records))
            if median is not None:
                cell += f" (median {fmt_time(ns(median))})"
            cells.append(cell)
        lines.append(f"| {family}/{side} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def memory_table(runs, sizes):
    counters = [("bytes_per_record", "resident, freed memory returned"),
                ("retained_per_record", "resident as the build left it"),
                ("heap_per_record", "allocator bytes in use")]
    lines = ["| bytes per record | " + " | ".join(f"{n:,}" for n in sizes) + " |",
             "|---" * (len(sizes) + 1) + "|"]
    for side in ("registry", "bare_records"):
        for counter, label in counters:
            cells = []
            for records in sizes:
                run = runs.get(("Memory", side, records))
                if run is None or counter not in run:
                    cells.append("—")
                    continue
                value = run[counter]
                judged = (side == "registry" and counter == "bytes_per_record"
                          and records >= MEMORY_JUDGED_FROM)
                if judged:
                    mark = "met" if value < MEMORY_TARGET else "MISSED"
                    cells.append(f"**{value:.1f}** (< {MEMORY_TARGET:.0f}: {mark})")
                else:
                    cells.append(f"{value:.1f}")
            lines.append(f"| {side}: {label} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def command_output(args):
    try:
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return ""


def machine_description(context, compiler, commit):
    lscpu = {}
    for line in command_output(["lscpu"]).splitlines():
        key, _, value = line.partition(":")
        lscpu[key.strip()] = value.strip()
    memory = "unknown"
    try:
        with open("/proc/meminfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    memory = f"{int(line.split()[1]) / 1024 / 1024:.1f} GiB"
    except OSError:
        pass
    versions = command_output(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n",
                               "libjsoncpp-dev", "libbenchmark-dev"]).strip()
    lines = [
        "# Machine of the benchmark run",
        "",
        f"- CPU: {lscpu.get('Model name', 'unknown')}",
        f"- cores: {lscpu.get('CPU(s)', os.cpu_count())}"
        f" ({lscpu.get('Thread(s) per core', '?')} thread(s) per core)",
        f"- memory: {memory}",
        f"- kernel: {platform.system()} {platform.release()} ({platform.machine()})",
        f"- code measured: {commit or 'unknown'}",
        f"- compiler: {compiler or 'unknown'}",
        f"- libraries: {', '.join(versions.splitlines()) or 'unknown'}",
        f"- run: {context.get('date', '?')}, load average "
        f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', [])) or '?'}",
        "",
        "The benchmark ran as root in the test sandbox: the record file lives on the",
        "sandbox's tmpfs over /var, so fsync costs little. Debian's Google Benchmark",
        "reports itself as a debug build; that affects only its own bookkeeping",
        "between timed iterations.",
    ]
    return "\n".join(lines) + "\n"


def render_chart(runs, sizes, out_png):
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        print("gnuplot not found: no chart", file=sys.stderr)
        return False
    series = []
    for family, side in TIMED:
        points = [(n, ns(runs[(family, side, n)]) / n) for n in sizes
                  if (family, side, n) in runs]
        if points:
            series.append((family, side, points))
    if not series:
        return False
    script = []
    for i, (_, _, points) in enumerate(series):
        script.append(f"$d{i} << EOD")
        script.extend(f"{n} {value}" for n, value in points)
        script.append("EOD")
    script += [
        "set terminal pngcairo size 1000,640 font ',11'",
        f"set output '{out_png}'",
        "set title 'Cost per record over the number of records'",
        "set xlabel 'records'",
        "set ylabel 'ns per record'",
        "set logscale xy",
        "set grid",
        "set key outside right",
        "set format x '%.0s%c'",
    ]
    families = [family for family, _ in TIMED]
    families = [f for i, f in enumerate(families) if f not in families[:i]]
    plots = []
    for i, (family, side, _) in enumerate(series):
        colour = families.index(family) + 1
        if side == "registry":
            dash = "dt 1 pt 7"  # the library: solid
        elif side.startswith("registry"):
            dash = "dt 1 pt 5"  # the library, another measure: solid too
        elif side.endswith("_kept"):
            dash = "dt 3 pt 4"
        else:
            dash = "dt 2 pt 6"
        title = f"{family} {side.replace('_', ' ')}"
        plots.append(f"$d{i} using 1:2 with linespoints lw 2 lc {colour} {dash} title '{title}'")
    script.append("plot " + ", ".join(plots))
    subprocess.run([gnuplot], input="\n".join(script) + "\n", text=True, check=True)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("out_dir")
    parser.add_argument("--compiler", default="")
    parser.add_argument("--commit", default="",
                        help="the commit measured, with a note if the tree differed from it")
    args = parser.parse_args()

    context, runs, medians, shapes = load_runs(args.results)
    if not runs:
        sys.exit(f"{args.results}: no benchmark results")
    sizes = sizes_of(runs)
    os.makedirs(args.out_dir, exist_ok=True)

    rows = ratio_rows(runs, medians, sizes)
    ratios = ratio_table(rows, sizes)
    print(ratios)
    print()
    instructions = instruction_table(runs)
    if instructions:
        print(instructions)
        print()
    memory = memory_table(runs, sizes)
    print(memory)

    chart = os.path.join(args.out_dir, "cost_per_record.png")
    has_chart = render_chart(runs, sizes, chart)
    report = [
        "# Benchmark results",
        "",
        "Nine interleaved repetitions of each benchmark. A ratio is the library's",
        "time over its limit's at the same number of records, of the fastest",
        "repetitions (other work on the machine only ever adds time), then of the",
        "medians; bold cells carry a target, judged on the fastest. Time ratios",
        "move with the machine's load; the instruction counts below do not, and",
        "are the figures to hold a change to. The machine is described in",
        "machine.md.",
        "",
        "- Load: constructing a Collector, which reads, parses and converts the",
        "  usage record file and frees what it parsed (the registry is destroyed",
        "  outside the timing); limit: reading the same file, parsing it with",
        "  jsoncpp and freeing the parsed value, the work any loader on jsoncpp",
        "  does. The second Load row keeps the parsed value out of the timing: the",
        "  registry then also pays for freeing jsoncpp's tree, which the limit",
        "  skips. The third times the registry's destruction too, as a caller",
        "  pays for both.",
        "- Save: Collector::Save; limit: Dump() and a compact jsoncpp write of it to",
        "  a new file with fsync, rename and a folder fsync.",
        "- RecordQuery: one search counted for the last user; limit: the same scan",
        "  and increment over a plain vector of shared records of the same shape.",
        "",
        ratios,
        "",
    ]
    if instructions:
        report += [
            "## Instructions",
            "",
            "Instructions executed by one operation, counted by valgrind's callgrind",
            "in a fresh process (the second of two calls, so that first-use work is",
            "left out), against the same limits as the times.",
            "",
            instructions,
            "",
        ]
    report += [
        "## Times",
        "",
        time_table(runs, medians, sizes),
        "",
        "## Memory",
        "",
        "Growth of the resident size over a load, per record. \"Freed memory",
        "returned\" is read after malloc_trim(0) has given the allocator's free",
        "pages back: what the records themselves keep. \"As the build left it\" also",
        "counts the parsed file's memory, freed but kept by the allocator for reuse.",
        "Each figure comes from a fresh process that loads once. Below 100,000",
        "records fixed costs (the identity switch's lookups, first-use buffers, whole",
        "pages) outweigh the records, so the target is read from 100,000 up.",
        "",
        memory,
        "",
    ]
    if shapes:
        report += [
            "## Memory by file shape",
            "",
            "A Load of files within the 64 MiB cap, in a fresh process: the growth of",
            "its resident size at its peak over the load (this machine's 64-bit",
            "layout; README.md gives the appliance's). A file of more JSON values than",
            "the largest one Save writes is refused before it is parsed.",
            "",
            shape_table(shapes),
            "",
        ]
    if has_chart:
        report += ["## Cost per record", "", "![cost per record](cost_per_record.png)", ""]
    with open(os.path.join(args.out_dir, "results.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(report))
    with open(os.path.join(args.out_dir, "machine.md"), "w", encoding="utf-8") as f:
        f.write(machine_description(context, args.compiler, args.commit))


if __name__ == "__main__":
    main()
