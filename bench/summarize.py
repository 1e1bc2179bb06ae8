#!/usr/bin/env python3
"""Turns the raw tables of bench/run.sh into the Markdown report.

    summarize.py RESULTS_DIR MACHINE_FILE

Reads times.tsv, memory.tsv, sizes.tsv and link.tsv from RESULTS_DIR, writes
medians.tsv there (the plot's data) and prints the report.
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


def main():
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
