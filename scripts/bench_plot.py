#!/usr/bin/env python3
"""Draws throughput against producers and threads from one run of plinth_bench, as SVG.

Usage: bench_plot.py RESULTS.json OUT.svg

Left: the task loop, tasks per second against producers (task_flood_new solid,
task_flood_reused dashed; the windowed task_handoff when the run has no flood benchmarks).
Right: durable logging (log_durable, records written as hosts write them), records per
second against threads. One line per implementation, median rates;
producers and threads on a log-2 axis. Needs nothing beyond the standard library.
"""
import math
import sys
from xml.sax.saxutils import escape

from bench_results import load

COLOURS = {"plinth": "#d62728", "asio": "#1f77b4", "moodycamel": "#2ca02c",
           "mutex_deque": "#9467bd", "spdlog": "#1f77b4", "poco": "#8c564b", "write": "#7f7f7f"}
EXTRA = ["#e377c2", "#bcbd22", "#17becf", "#ff7f0e"]


def series(results, group):
    """{impl: [(count, median rate)]} for one group."""
    lines = {}
    for result in results.values():
        if result.group == group and result.median is not None and result.count() is not None:
            lines.setdefault(result.impl, []).append((result.count(), result.median))
    return {impl: sorted(points) for impl, points in lines.items()}


def nice_top(value):
    if value <= 0:
        return 1.0
    scale = 10 ** math.floor(math.log10(value))
    for step in (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10):
        if step * scale >= value:
            return step * scale
    return 10 * scale


def scaled(value):
    for scale, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= scale:
            return f"{value / scale:g} {prefix}"
    return f"{value:g} "


def panel(x0, y0, width, height, title, xlabel, ylabel, groups):
    """SVG for one panel; groups: [(name, dashed, {impl: points})]."""
    out = []
    points = [p for _, _, lines in groups for line in lines.values() for p in line]
    if not points:
        out.append(f'<text x="{x0 + width / 2}" y="{y0 + height / 2}" text-anchor="middle">'
                   f'{escape(title)}: no results in this run</text>')
        return out
    counts = sorted({count for count, _ in points})
    top = nice_top(max(rate for _, rate in points))
    low, high = math.log2(counts[0]), math.log2(counts[-1])
    span = high - low or 1.0
    left, right, upper, lower = x0 + 70, x0 + width - 20, y0 + 30, y0 + height - 45

    def px(count):
        return left + (math.log2(count) - low) / span * (right - left)

    def py(rate):
        return lower - rate / top * (lower - upper)

    out.append(f'<text x="{(left + right) / 2}" y="{y0 + 16}" text-anchor="middle" '
               f'font-weight="bold">{escape(title)}</text>')
    out.append(f'<rect x="{left}" y="{upper}" width="{right - left}" height="{lower - upper}" '
               f'fill="none" stroke="#444"/>')
    for k in range(6):
        rate = top * k / 5
        y = py(rate)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{right}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{scaled(rate)}</text>')
    for count in counts:
        x = px(count)
        out.append(f'<line x1="{x:.1f}" y1="{upper}" x2="{x:.1f}" y2="{lower}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{lower + 16}" text-anchor="middle">{count}</text>')
    out.append(f'<text x="{(left + right) / 2}" y="{lower + 34}" text-anchor="middle">'
               f'{escape(xlabel)}</text>')
    out.append(f'<text transform="translate({x0 + 14},{(upper + lower) / 2}) rotate(-90)" '
               f'text-anchor="middle">{escape(ylabel)}</text>')
    legend = []
    spare = iter(EXTRA)
    colours = dict(COLOURS)
    for name, dashed, lines in groups:
        for impl, line in lines.items():
            colour = colours.setdefault(impl, next(spare, "#000"))
            dash = ' stroke-dasharray="6,4"' if dashed else ""
            path = " ".join(f"{px(c):.1f},{py(r):.1f}" for c, r in line)
            out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                       f'stroke-width="2"{dash}/>')
            for c, r in line:
                out.append(f'<circle cx="{px(c):.1f}" cy="{py(r):.1f}" r="3" fill="{colour}"/>')
            legend.append((f"{impl} ({name})", colour, dashed))
    for k, (label, colour, dashed) in enumerate(legend):
        y = upper + 14 + 16 * k
        dash = ' stroke-dasharray="6,4"' if dashed else ""
        out.append(f'<line x1="{right - 200}" y1="{y - 4}" x2="{right - 175}" y2="{y - 4}" '
                   f'stroke="{colour}" stroke-width="2"{dash}/>')
        out.append(f'<text x="{right - 170}" y="{y}">{escape(label)}</text>')
    return out


def main():
    results, context, repetitions = load(sys.argv[1])
    tasks = [(g, dashed, series(results, g)) for g, dashed in
             (("task_flood_new", False), ("task_flood_reused", True))]
    tasks = [t for t in tasks if t[2]]
    if not tasks:
        tasks = [("task_handoff", False, series(results, "task_handoff"))]
    logging = [g for g in [("log_durable", False, series(results, "log_durable"))] if g[2]]

    width, height = 1100, 460
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    svg += panel(0, 0, width / 2, height - 20, "Task loop: tasks done per second",
                 "producers", "tasks / s", tasks)
    svg += panel(width / 2, 0, width / 2, height - 20, "Durable logging: records per second",
                 "threads", "records / s", logging)
    svg.append(f'<text x="10" y="{height - 6}" fill="#666">plinth_bench, '
               f'{context.get("num_cpus", "?")} CPUs, medians of {repetitions} repetitions, '
               f'{escape(str(context.get("date", "")))}</text>')
    svg.append("</svg>")
    with open(sys.argv[2], "w") as file:
        file.write("\n".join(svg) + "\n")


if __name__ == "__main__":
    main()
