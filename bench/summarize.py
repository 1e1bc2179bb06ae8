#!/usr/bin/env python3
"""Turns the raw tables of bench/run.sh into the Markdown report.

    summarize.py RESULTS_DIR MACHINE_FILE
    summarize.py --goals RESULTS_DIR MACHINE_FILE [--into BENCHMARKS.md]

Reads times.tsv, memory.tsv, sizes.tsv and link.tsv from RESULTS_DIR, writes
medians.tsv there (the plot's data) and prints the report.

With --goals, reads goals.tsv and goals-sizes.tsv (the pairs of runs of
bench/run.sh --goals), writes goals.md there and prints it: the table of each
case against its goal, with how it was measured. With --into, that table
also replaces the lines between the two markers of the given file.
"""
import csv
import math
import statistics
import sys
from collections import defaultdict

COMMANDS = ["kbcycle", "floor", "sh+awk", "python3"]


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def ms(seconds):
    return f"{seconds * 1e3:.2f}" if seconds < 0.1 else f"{seconds * 1e3:.0f}"


def size_text(size):
    return f"{size / 1e6:.1f} MB" if size >= 1e6 else f"{size / 1e3:.1f} KB"


def verdict(ok):
    return "met" if ok else "**not met**"


BEGIN_MARK = "<!-- bench/run.sh --goals writes what follows, to its end mark; do not edit it by hand -->"
END_MARK = "<!-- end of what bench/run.sh --goals writes -->"
LE = "\N{LESS-THAN OR EQUAL TO}"
TIMES = "\N{MULTIPLICATION SIGN}"


def read_info(path):
    info = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition(": ")
            info[key] = value
    return info


def goal_rows(goals_tsv, sizes_tsv, least):
    """The cases of one run of bench/run.sh --goals: (case, measured, ratio,
    goal text, goal) for each, ratio None where it could not be measured."""
    sizes = {int(r["lines"]): int(r["bytes"]) for r in read_tsv(sizes_tsv)}
    # (case, lines) -> pair -> command -> (seconds, peak bytes)
    runs = defaultdict(lambda: defaultdict(dict))
    for r in read_tsv(goals_tsv):
        runs[(r["case"], int(r["lines"]))][int(r["pair"])][r["command"]] = (
            float(r["seconds"]), int(r["max_rss_kib"]) * 1024)

    def paired(case, lines, base, other):
        """The median of the ratios within the pairs, the median time and
        peak memory of each command, and the number of pairs."""
        pairs = list(runs.get((case, lines), {}).values())
        if not pairs:
            return None
        return {
            "ratio": statistics.median(p[other][0] / p[base][0] for p in pairs),
            "base": statistics.median(p[base][0] for p in pairs),
            "other": statistics.median(p[other][0] for p in pairs),
            "base_rss": statistics.median(p[base][1] for p in pairs),
            "other_rss": statistics.median(p[other][1] for p in pairs),
            "pairs": len(pairs),
        }

    def timed(r, against=""):
        return (f"{r['ratio']:.2f} {TIMES}{against} ({ms(r['other'])} ms against "
                f"{ms(r['base'])} ms, {r['pairs']} pairs)")

    small, large = sorted(sizes)
    rows = []
    for n, goal in ((small, 1.05), (large, 1.10)):
        name = f"{n:,}-line line-format config ({size_text(sizes[n])}), wall time"
        r = paired("line", n, "least", "kbcycle")
        if r is None:
            rows.append((name, f"least program {least}", None, f"{LE} {goal:.2f} {TIMES}", goal))
            if n == large:
                rows.append((f"{n:,}-line config, peak memory", f"least program {least}", None,
                             f"{LE} 1.10 {TIMES}", 1.10))
            continue
        rows.append((name, timed(r, " the least program"), r["ratio"], f"{LE} {goal:.2f} {TIMES}", goal))
        if n == large:
            m = r["other_rss"] / r["base_rss"]
            rows.append((f"{n:,}-line config, peak memory",
                         f"{m:.2f} {TIMES} ({r['other_rss'] / 2**20:.1f} MiB against "
                         f"{r['base_rss'] / 2**20:.1f} MiB, {r['other_rss'] / sizes[n]:.2f} "
                         "bytes per config byte)", m, f"{LE} 1.10 {TIMES}", 1.10))
    for n in (small, large):
        r = paired("lua", n, "line", "lua")
        rows.append((f"Lua config against a line-format config of the same byte size, {n:,} lines",
                     timed(r), r["ratio"], f"{LE} 1.10 {TIMES}", 1.10))
    for case, long_chain in [key for key in runs if key[0] == "chain"]:
        short, long = sorted({c for p in runs[(case, long_chain)].values() for c in p}, key=int)
        r = paired(case, long_chain, short, long)
        goal = 1.1 * int(long) / int(short)
        rows.append((f"a chain of {int(long):,} `$` definitions against {int(short):,}",
                     timed(r), r["ratio"], f"linear: {LE} {goal:.0f} {TIMES}", goal))
    r = paired("package", small, "release", "package")
    rows.append((f"the package build against the release build, {small:,} lines",
                 f"+{(r['other'] - r['base']) * 1e3:.2f} ms a run: " + timed(r), None,
                 "kept: the shared C++ runtime", None))
    return rows


def goals(out, machine, into):
    info = read_info(machine)
    least = info.get("least program", "")
    rows = goal_rows(f"{out}/goals.tsv", f"{out}/goals-sizes.tsv", least)
    # The figures of the code before the work on the cost of a run, kept by
    # bench/run.sh --goals --baseline, in a column of their own.
    before = {}
    baseline = f"{out}/goals-baseline.tsv"
    base_info = {}
    try:
        base_info = read_info(f"{out}/goals-baseline.txt")
        if base_info.get("commit") != info.get("commit"):
            base_rows = goal_rows(baseline, f"{out}/goals-baseline-sizes.tsv", least)
            before = {row[0]: row[1] for row in base_rows}
    except FileNotFoundError:
        pass

    lines = [f"Measured {info.get('date', '')}, commit `{info.get('commit', '')}`: "
             f"{info.get('cpu', '')}, {info.get('nproc', '')} cores, {info.get('kernel', '')}, "
             f"configs on {info.get('temp dir file system', '')}, {info.get('compiler', '')}, "
             f"load average {info.get('load', '')}; "
             f"the least program {least}."]
    if before:
        lines[0] += f" Before: commit `{base_info.get('commit', '')}`, {base_info.get('date', '')}."
    lines.append("")
    header = ["Case"] + (["Before"] if before else []) + ["Measured", "Goal", "Met"]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for name, measured, value, goal_text, goal in rows:
        met = "" if value is None or goal is None else verdict(value <= goal)
        cells = [name] + ([before.get(name, "")] if before else []) + [measured, goal_text, met]
        lines.append("| " + " | ".join(cells) + " |")
    text = "\n".join(lines) + "\n"
    with open(f"{out}/goals.md", "w") as f:
        f.write(text)
    print(text, end="")
    if into:
        with open(into) as f:
            document = f.read()
        begin, end = document.find(BEGIN_MARK), document.find(END_MARK)
        if begin < 0 or end < begin:
            sys.exit(f"summarize.py: {into} has no pair of marks for the table")
        begin += len(BEGIN_MARK)
        with open(into, "w") as f:
            f.write(document[:begin] + "\n" + text + document[end:])


def main():
    if sys.argv[1] == "--goals":
        into = sys.argv[5] if len(sys.argv) == 6 and sys.argv[4] == "--into" else None
        goals(sys.argv[2], sys.argv[3], into)
        return
    out, machine = sys.argv[1], sys.argv[2]
    sizes = {int(r["lines"]): int(r["bytes"]) for r in read_tsv(f"{out}/sizes.tsv")}
    times = defaultdict(list)
    for r in read_tsv(f"{out}/times.tsv"):
        times[(r["command"], int(r["lines"]))].append(float(r["seconds"]))
    memory = defaultdict(list)
    for r in read_tsv(f"{out}/memory.tsv"):
        memory[(r["command"], int(r["lines"]))].append(int(r["max_rss_kib"]) * 1024)
    link = defaultdict(list)
    for r in read_tsv(f"{out}/link.tsv"):
        link[r["link"]].append(float(r["seconds"]))

    median = {key: statistics.median(v) for key, v in times.items()}
    rss = {key: statistics.median(v) for key, v in memory.items()}
    lines_list = sorted(sizes)

    with open(f"{out}/medians.tsv", "w") as f:
        f.write("lines\tbytes\t" + "\t".join(COMMANDS) + "\n")
        for lines in lines_list:
            f.write(f"{lines}\t{sizes[lines]}\t"
                    + "\t".join(f"{median[(c, lines)]:.9f}" for c in COMMANDS) + "\n")

    print("## Machine\n")
    with open(machine) as f:
        for line in f:
            print(f"- {line.strip()}")
    runs = min(len(v) for v in times.values())
    print(f"\n## Whole-process time\n\nMedian, minimum and maximum wall time in milliseconds "
          f"of {runs} runs per command and size (after a warm-up), and the peak resident "
          f"set (median of 3 runs).\n")
    print("| Lines | Config | Command | Median ms | Min ms | Max ms | Peak memory | Memory / config |")
    print("|---:|---:|---|---:|---:|---:|---:|---:|")
    for lines in lines_list:
        for c in COMMANDS:
            t = times[(c, lines)]
            m = rss[(c, lines)]
            print(f"| {lines:,} | {size_text(sizes[lines])} | {c} | {ms(median[(c, lines)])} | "
                  f"{ms(min(t))} | {ms(max(t))} | {m / 2**20:.1f} MiB | {m / sizes[lines]:.2f} |")

    print("\n## Ratios of the medians\n")
    print("| Lines | kbcycle / floor | sh+awk / kbcycle | python3 / kbcycle |")
    print("|---:|---:|---:|---:|")
    for lines in lines_list:
        k = median[("kbcycle", lines)]
        print(f"| {lines:,} | {k / median[('floor', lines)]:.2f} | "
              f"{median[('sh+awk', lines)] / k:.1f} | {median[('python3', lines)] / k:.1f} |")

    print("\n## Growth with the config\n")
    print("Cost of each further megabyte between two sizes: the difference of the medians "
          "(time) and of the peak resident sets (memory), divided by the difference of the "
          "config sizes. Constant columns mean linear growth.\n")
    print("| From lines | To lines | kbcycle ms per MB | floor ms per MB | kbcycle memory bytes per config byte |")
    print("|---:|---:|---:|---:|---:|")
    for small, large in zip(lines_list, lines_list[1:]):
        grown = (sizes[large] - sizes[small]) / 1e6
        per_mb = {c: (median[(c, large)] - median[(c, small)]) * 1e3 / grown for c in ("kbcycle", "floor")}
        per_byte = (rss[("kbcycle", large)] - rss[("kbcycle", small)]) / (sizes[large] - sizes[small])
        print(f"| {small:,} | {large:,} | {per_mb['kbcycle']:.2f} | {per_mb['floor']:.2f} | {per_byte:.2f} |")

    if link:
        print("\n## How the binary is linked\n")
        print(f"kbcycle at {lines_list[0]:,} lines, built three ways, same run, interleaved.\n")
        print("| Link | Median ms | Min ms | Max ms |")
        print("|---|---:|---:|---:|")
        for mode, t in link.items():
            print(f"| {mode} | {ms(statistics.median(t))} | {ms(min(t))} | {ms(max(t))} |")

    print("\n## Targets\n")
    rows = []
    if 300 in sizes:
        r = median[("kbcycle", 300)] / median[("floor", 300)]
        rows.append(("300 lines: kbcycle / floor at most 1.3", f"{r:.2f}", verdict(r <= 1.3)))
        r = median[("sh+awk", 300)] / median[("kbcycle", 300)]
        rows.append(("300 lines: sh+awk / kbcycle at least 2", f"{r:.1f}", verdict(r >= 2)))
    if 1000000 in sizes:
        r = median[("kbcycle", 1000000)] / median[("floor", 1000000)]
        rows.append(("1,000,000 lines: kbcycle / floor at most 2", f"{r:.2f}", verdict(r <= 2)))
        r = rss[("kbcycle", 1000000)] / sizes[1000000]
        rows.append(("1,000,000 lines: peak memory at most 2.5 x config", f"{r:.2f}", verdict(r <= 2.5)))
    big = [n for n in lines_list if n >= 10000]
    if len(big) >= 2:
        a, b = big[-2], big[-1]
        base = lines_list[0]
        # Exponent of the part of the time that grows with the size: 1 is linear.
        grown_t = [median[("kbcycle", n)] - median[("kbcycle", base)] for n in (a, b)]
        grown_s = [sizes[n] - sizes[base] for n in (a, b)]
        if min(grown_t) > 0:
            k = math.log(grown_t[1] / grown_t[0]) / math.log(grown_s[1] / grown_s[0])
            rows.append((f"time grows linearly ({a:,} to {b:,} lines: exponent near 1)",
                         f"{k:.2f}", verdict(0.8 <= k <= 1.2)))
        grown_m = [rss[("kbcycle", n)] - rss[("kbcycle", base)] for n in (a, b)]
        if min(grown_m) > 0:
            k = math.log(grown_m[1] / grown_m[0]) / math.log(grown_s[1] / grown_s[0])
            rows.append((f"memory grows linearly ({a:,} to {b:,} lines: exponent near 1)",
                         f"{k:.2f}", verdict(0.8 <= k <= 1.2)))
    print("| Target | Measured | |")
    print("|---|---:|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
