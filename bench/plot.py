#!/usr/bin/env python3
"""The same plot as plot.gp, for machines with matplotlib and no gnuplot.

    plot.py MEDIANS_TSV OUTPUT_SVG
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    with open(sys.argv[1], newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    commands = [c for c in rows[0] if c not in ("lines", "bytes")]
    sizes = [int(r["bytes"]) for r in rows]
    fig, ax = plt.subplots(figsize=(7.6, 5))
    for c in commands:
        ax.plot(sizes, [float(r[c]) * 1e3 for r in rows], marker="o", label=c)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("config size (bytes)")
    ax.set_ylabel("median wall time per run (ms)")
    ax.set_title("kbcycle against the floor and two scripts")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
