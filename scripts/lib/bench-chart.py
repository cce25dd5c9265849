#!/usr/bin/env python3
"""Draws the figures that dux-bench --results wrote as an SVG chart.

    bench-chart.py RESULTS.tsv CHART.svg

RESULTS.tsv holds notes and rows, tab-separated:
    #title TEXT          the chart's title
    #x AXIS              the label of the horizontal axis
    #panel NAME Y-AXIS   one panel (side by side, in this order)
    #log PANEL           that panel's vertical axis is logarithmic
    #floor SERIES        that series is a limit: drawn dashed, without dots
    PANEL SERIES X Y     one figure; the same point of several runs: each
                         run a dot, the line through their medians
When every X is a number the panels are line charts against it; otherwise
each X is a group of bars (the median) with the runs as dots.
"""
import statistics
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

matplotlib.rcParams["svg.hashsalt"] = "dux-bench"  # the same run, same file
matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text: small, found


def read(path):
    notes = {"title": "", "x": "", "panels": [], "log": set(), "floor": set()}
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if not line.strip():
                continue
            key = fields[0]
            if key == "#panel" and len(fields) == 3:
                notes["panels"].append((fields[1], fields[2]))
            elif key in ("#title", "#x") and len(fields) == 2:
                notes[key[1:]] = fields[1]
            elif key in ("#log", "#floor") and len(fields) == 2:
                notes[key[1:]].add(fields[1])
            elif not key.startswith("#") and len(fields) == 4:
                try:
                    rows.append((fields[0], fields[1], fields[2],
                                 float(fields[3])))
                except ValueError:
                    sys.exit(f"{path}:{number}: not a number: {fields[3]}")
            else:
                sys.exit(f"{path}:{number}: not a note or a row: {line!r}")
    return notes, rows


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def ordered(items):
    """The distinct items in the order of their first appearance."""
    return list(dict.fromkeys(items))


def draw(notes, rows, out):
    known = [name for name, _ in notes["panels"]]
    panels = notes["panels"] + [(p, p) for p in ordered(r[0] for r in rows)
                                if p not in known]
    panels = [(p, label) for p, label in panels if any(r[0] == p
                                                       for r in rows)]
    if not panels:
        sys.exit("no figures to draw")
    numeric = all(number(r[2]) is not None for r in rows)
    xs = ordered(r[2] for r in rows)
    if numeric:
        xs.sort(key=float)
    fig, axes = plt.subplots(1, len(panels), figsize=(6.4 * len(panels), 4.8),
                             squeeze=False)
    colours = {}
    for ax, (panel, label) in zip(axes[0], panels):
        mine = [r for r in rows if r[0] == panel]
        series = ordered(r[1] for r in mine)
        width = 0.8 / max(1, len(series))
        for k, name in enumerate(series):
            colour = colours.setdefault(name, f"C{len(colours) % 10}")
            floor = name in notes["floor"]
            points = [(x, [r[3] for r in mine if r[1] == name and r[2] == x])
                      for x in xs]
            points = [(x, ys) for x, ys in points if ys]
            medians = [statistics.median(ys) for _, ys in points]
            if numeric:
                at = [float(x) for x, _ in points]
                ax.plot(at, medians, color=colour, label=name, marker=None
                        if floor else "o", linestyle="--" if floor else "-")
                if not floor:
                    dots = [(a, y) for a, (_, ys) in zip(at, points)
                            for y in ys]
                    ax.scatter([a for a, _ in dots], [y for _, y in dots],
                               color=colour, s=10, alpha=0.4)
            else:
                at = [xs.index(x) - 0.4 + width * (k + 0.5)
                      for x, _ in points]
                ax.bar(at, medians, width=width, color=colour, label=name,
                       hatch="//" if floor else None,
                       alpha=0.5 if floor else 1.0)
                dots = [(a, y) for a, (_, ys) in zip(at, points) for y in ys]
                if not floor:
                    ax.scatter([a for a, _ in dots], [y for _, y in dots],
                               color="black", s=8, zorder=3)
        if not numeric:
            ax.set_xticks(range(len(xs)), xs)
        if panel in notes["log"]:
            ax.set_yscale("log")
        elif not numeric or all(r[3] >= 0 for r in mine):
            ax.set_ylim(bottom=0)
        ax.set_xlabel(notes["x"])
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize="small")
    fig.suptitle(notes["title"])
    fig.tight_layout()
    fig.savefig(out, format="svg", metadata={"Date": None})


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench-chart.py RESULTS.tsv CHART.svg")
    notes, rows = read(sys.argv[1])
    if not rows:
        sys.exit(f"{sys.argv[1]}: no figures (did the benchmark run?)")
    draw(notes, rows, sys.argv[2])


if __name__ == "__main__":
    main()
